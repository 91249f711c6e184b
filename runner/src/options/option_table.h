// The runner's options: their names, whether they take a value, and the help shown for them. The
// argument reader, the builder of RunOptions and the help text all read this one table, so an
// option's name and help text live in exactly one place.
#pragma once

#include <span>
#include <string_view>

namespace runner {

enum class OptionKind {
    flag,        // takes no value
    value,       // takes one value and may be given once
    repeatable,  // takes a value and may be given any number of times
};

struct OptionDefinition {
    std::string_view short_name;  // one character, or empty
    std::string_view long_name;   // without the dashes, or empty
    OptionKind kind;
    std::string_view value_hint;  // shown after the names in the help
    std::string_view help;        // may hold several lines
    bool hidden = false;          // accepted, but left out of the help

    bool takes_value() const { return kind != OptionKind::flag; }
    // The name the errors use: the long name when there is one.
    std::string_view name() const { return long_name.empty() ? short_name : long_name; }
};

// Every option, in the order of the help output.
std::span<const OptionDefinition> option_table();

const OptionDefinition* find_long_option(std::string_view long_name);
const OptionDefinition* find_short_option(char short_name);

}  // namespace runner
