// The argument reader. Error texts here name an option by its name without dashes.
#include "options/argument_reader.h"

#include <optional>

#include "runner/utf8.h"

namespace runner {
namespace {

// The name comes from the user's command line and may hold any bytes; the error line stays text.
std::string unrecognized(std::string_view name) {
    return "Unrecognized option: '" + decode_utf8_lossy(name) + "'";
}

// The length of the character that starts `text`: a whole UTF-8 sequence when one starts there,
// else a single byte. Short options are read character by character, not byte by byte, so that an
// unknown "-é" is named whole.
std::size_t character_length(std::string_view text) {
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        if (is_valid_utf8(text.substr(0, length))) {
            return length;
        }
    }
    return 1;
}

std::string missing_value(const OptionDefinition& option) {
    return "Argument to option '" + std::string(option.name()) + "' missing";
}

// One pass over the arguments. Each read_* step returns an error message, or nothing when its
// argument (and the value it took from the next argument, if any) was read.
class Reader {
  public:
    explicit Reader(std::span<const std::string> arguments) : arguments_(arguments) {}

    std::variant<ReadArguments, ReadError> run() {
        bool options_ended = false;
        while (position_ < arguments_.size()) {
            const std::string& argument = arguments_[position_++];
            std::optional<std::string> error;
            if (options_ended || argument == "-" || !argument.starts_with("-")) {
                result_.free.push_back(argument);
            } else if (argument == "--") {
                options_ended = true;
            } else if (argument.starts_with("--")) {
                error = read_long(std::string_view(argument).substr(2));
            } else {
                error = read_short_group(std::string_view(argument).substr(1));
            }
            if (error) {
                return ReadError{std::move(*error)};
            }
        }
        for (const OptionDefinition& option : option_table()) {
            if (option.kind != OptionKind::repeatable && result_.values(option.name()).size() > 1) {
                return ReadError{"Option '" + std::string(option.name()) +
                                 "' given more than once"};
            }
        }
        return std::move(result_);
    }

  private:
    std::optional<std::string> read_long(std::string_view text) {
        const auto equals = text.find('=');
        const std::string_view name = text.substr(0, equals);
        const OptionDefinition* option = find_long_option(name);
        if (option == nullptr) {
            return unrecognized(name);
        }
        if (equals != std::string_view::npos) {
            if (!option->takes_value()) {
                return "Option '" + std::string(option->name()) + "' does not take an argument";
            }
            result_.record(*option, std::string(text.substr(equals + 1)));
            return std::nullopt;
        }
        return record_with_next_value(*option);
    }

    std::optional<std::string> read_short_group(std::string_view group) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            const OptionDefinition* option = find_short_option(group[i]);
            if (option == nullptr) {
                return unrecognized(group.substr(i, character_length(group.substr(i))));
            }
            if (!option->takes_value()) {
                result_.record(*option, "");
                continue;
            }
            // A value-taking option ends the group: the rest of the argument is its value.
            if (i + 1 < group.size()) {
                result_.record(*option, std::string(group.substr(i + 1)));
                return std::nullopt;
            }
            return record_with_next_value(*option);
        }
        return std::nullopt;
    }

    // A flag is recorded as it is; an option with a value takes the next argument, whatever it
    // looks like.
    std::optional<std::string> record_with_next_value(const OptionDefinition& option) {
        if (!option.takes_value()) {
            result_.record(option, "");
            return std::nullopt;
        }
        if (position_ >= arguments_.size()) {
            return missing_value(option);
        }
        result_.record(option, arguments_[position_++]);
        return std::nullopt;
    }

    std::span<const std::string> arguments_;
    std::size_t position_ = 0;
    ReadArguments result_;
};

}  // namespace

const std::string* ReadArguments::value(std::string_view name) const {
    const auto found = occurrences_.find(name);
    return found == occurrences_.end() ? nullptr : &found->second.front();
}

std::vector<std::string> ReadArguments::values(std::string_view name) const {
    const auto found = occurrences_.find(name);
    return found == occurrences_.end() ? std::vector<std::string>{} : found->second;
}

void ReadArguments::record(const OptionDefinition& option, std::string value) {
    occurrences_[option.name()].push_back(std::move(value));
}

std::variant<ReadArguments, ReadError> read_arguments(std::span<const std::string> arguments) {
    return Reader(arguments).run();
}

}  // namespace runner
