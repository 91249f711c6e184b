// Reading the argument list against the option table, before any option is interpreted. It knows
// the syntax only: free arguments, "--", long options with "=" or a following value, and groups
// of short options. What a value means is the builder's business (command_line.cpp).
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "options/option_table.h"

namespace runner {

class ReadArguments {
  public:
    // The free arguments (the name filters), in order.
    std::vector<std::string> free;

    // `name` is an option's error name (OptionDefinition::name()).
    bool given(std::string_view name) const { return occurrences_.contains(name); }
    // The value of the option's first occurrence, or null when it was not given.
    const std::string* value(std::string_view name) const;
    // Every value of the option, in command-line order.
    std::vector<std::string> values(std::string_view name) const;

    void record(const OptionDefinition& option, std::string value);
    const std::map<std::string_view, std::vector<std::string>>& occurrences() const {
        return occurrences_;
    }

  private:
    // Keyed by the option's error name; a flag records an empty value per occurrence.
    std::map<std::string_view, std::vector<std::string>> occurrences_;
};

struct ReadError {
    std::string message;
};

// `arguments` excludes the executable's name. Reports the first problem met, reading left to
// right; an option given more than once is only found after everything has been read.
std::variant<ReadArguments, ReadError> read_arguments(std::span<const std::string> arguments);

}  // namespace runner
