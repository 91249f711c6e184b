// Expansion of terminfo parameter strings. The interpreter reads the capability once from left to
// right; the only jumps are forward, to the matching %e or %; of a conditional, so the output is
// bounded by the capability's length times the widest field.
#include "terminal/terminfo_parameters.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace runner {

namespace {

constexpr std::size_t kParameterCount = 9;
// A field wider than this is clamped: no terminal needs it, and a hostile entry could otherwise ask
// for gigabytes of spaces.
constexpr int kMaxFieldWidth = 1024;

std::int32_t wrap(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

int letter_index(char c, char first) {
    return c - first;
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the capability names a parameter anywhere with %p.
bool names_parameters(std::string_view capability) {
    for (std::size_t i = 0; i + 1 < capability.size(); ++i) {
        if (capability[i] == '%') {
            if (capability[i + 1] == 'p') {
                return true;
            }
            ++i;  // the code letter, so that "%%p" is not taken for "%p"
        }
    }
    return false;
}

// A printf field: "%[[:]flags][width[.precision]]conversion".
struct FieldFormat {
    std::string flags;
    int width = 0;
    std::optional<int> precision;
};

class Expansion {
  public:
    Expansion(std::string_view capability, std::span<const TerminfoValue> parameters,
              TerminfoStaticVariables& statics)
        : text_(capability), statics_(statics) {
        for (std::size_t i = 0; i < parameters.size() && i < kParameterCount; ++i) {
            parameters_[i] = parameters[i];
        }
        if (!names_parameters(capability)) {
            for (std::size_t i = kParameterCount; i-- > 0;) {
                stack_.push_back(parameters_[i]);
            }
        }
    }

    std::string run() {
        while (position_ < text_.size()) {
            char c = text_[position_++];
            if (c != '%') {
                output_ += c;
                continue;
            }
            if (position_ >= text_.size()) {
                break;
            }
            if (!run_code(text_[position_++])) {
                break;
            }
        }
        return std::move(output_);
    }

  private:
    // Runs the code that follows a '%'. Returns false when the rest of the capability is dropped.
    bool run_code(char code) {
        switch (code) {
            case '%':
                output_ += '%';
                return true;
            case 'c': {
                auto byte = static_cast<unsigned char>(pop().number());
                // A NUL cannot travel in a terminal string; it is sent as 0200 instead.
                output_ += static_cast<char>(byte == 0 ? 0200 : byte);
                return true;
            }
            case 'd':
            case 'o':
            case 'x':
            case 'X':
            case 's':
                format_field(FieldFormat{}, code);
                return true;
            case ':':
            case '#':
            case ' ':
            case '.':
                return run_field(code);
            case 'p':
                return push_parameter();
            case 'P':
                return store_variable();
            case 'g':
                return load_variable();
            case '\'':
                return push_character();
            case '{':
                push_integer_constant();
                return true;
            case 'l':
                stack_.push_back(static_cast<std::int32_t>(pop().text().size()));
                return true;
            case '+':
            case '-':
            case '*':
            case '/':
            case 'm':
            case '&':
            case '|':
            case '^':
            case '=':
            case '>':
            case '<':
            case 'A':
            case 'O':
                binary(code);
                return true;
            case '!':
                stack_.push_back(pop().number() == 0 ? 1 : 0);
                return true;
            case '~':
                stack_.push_back(~pop().number());
                return true;
            case 'i':
                for (std::size_t i = 0; i < 2; ++i) {
                    if (!parameters_[i].is_text()) {
                        parameters_[i] = wrap(std::int64_t{parameters_[i].number()} + 1);
                    }
                }
                return true;
            case '?':
            case ';':
                return true;
            case 't':
                if (pop().number() == 0) {
                    skip_to_branch_end(true);
                }
                return true;
            case 'e':
                // Reached only after a taken branch: the other branches are skipped.
                skip_to_branch_end(false);
                return true;
            default:
                if (is_digit(code)) {
                    return run_field(code);
                }
                return true;  // an unknown code is ignored
        }
    }

    // Reads a field format whose first character `first` has already been taken, then formats the
    // top of the stack. A format that is not closed by a conversion letter ends where it stops, and
    // the character that stopped it is run as a code of its own ("%:+" is the addition).
    bool run_field(char first) {
        FieldFormat format;
        std::size_t at = position_ - 1;
        if (first == ':') {
            ++at;
        }
        while (at < text_.size() &&
               (text_[at] == '-' || text_[at] == '#' || text_[at] == ' ' ||
                (text_[at] == '0' && format.flags.find('0') == std::string::npos))) {
            format.flags += text_[at++];
        }
        format.width = read_field_number(at);
        if (at < text_.size() && text_[at] == '.') {
            ++at;
            format.precision = read_field_number(at);
        }
        if (at >= text_.size()) {
            position_ = at;
            return false;
        }
        char conversion = text_[at++];
        position_ = at;
        switch (conversion) {
            case 'd':
            case 'o':
            case 'x':
            case 'X':
            case 's':
                format_field(format, conversion);
                return true;
            case ':':
            case '#':
            case ' ':
            case '.':
                // Not the start of another field: a run of them must not nest calls without end.
                return true;
            default:
                return is_digit(conversion) ? true : run_code(conversion);
        }
    }

    int read_field_number(std::size_t& at) const {
        int value = 0;
        while (at < text_.size() && is_digit(text_[at])) {
            value = std::min(kMaxFieldWidth, value * 10 + (text_[at++] - '0'));
        }
        return value;
    }

    void format_field(const FieldFormat& format, char conversion) {
        std::string printf_format = "%" + format.flags;
        if (format.width > 0) {
            printf_format += std::to_string(format.width);
        }
        if (format.precision) {
            printf_format += "." + std::to_string(*format.precision);
        }
        TerminfoValue value = pop();
        std::string text;
        if (conversion == 's') {
            text = value.text();
            if (format.precision && text.size() > static_cast<std::size_t>(*format.precision)) {
                text.resize(static_cast<std::size_t>(*format.precision));
            }
            if (text.size() < static_cast<std::size_t>(format.width)) {
                std::string fill(static_cast<std::size_t>(format.width) - text.size(), ' ');
                bool left = format.flags.find('-') != std::string::npos;
                text = left ? text + fill : fill + text;
            }
        } else if (conversion == 'd') {
            printf_format += 'd';
            text = print(printf_format, value.number());
        } else {
            printf_format += conversion;
            text = print(printf_format, static_cast<unsigned>(value.number()));
        }
        output_ += text;
    }

    template <typename T>
    static std::string print(const std::string& printf_format, T value) {
        // Width and precision are clamped, so a number's field fits in a small fixed buffer.
        char buffer[2 * kMaxFieldWidth + 64];
        int length = std::snprintf(buffer, sizeof buffer, printf_format.c_str(), value);
        if (length < 0) {
            return {};
        }
        return std::string(
            buffer, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1));
    }

    bool push_parameter() {
        if (position_ >= text_.size()) {
            return false;
        }
        char digit = text_[position_++];
        if (digit >= '1' && digit <= '9') {
            stack_.push_back(parameters_[static_cast<std::size_t>(digit - '1')]);
        }
        return true;
    }

    bool store_variable() {
        if (position_ >= text_.size()) {
            return false;
        }
        char name = text_[position_++];
        if (is_lower(name)) {
            dynamic_[letter_index(name, 'a')] = pop();
        } else if (is_upper(name)) {
            statics_.values[letter_index(name, 'A')] = pop();
        }
        return true;
    }

    bool load_variable() {
        if (position_ >= text_.size()) {
            return false;
        }
        char name = text_[position_++];
        if (is_lower(name)) {
            stack_.push_back(dynamic_[letter_index(name, 'a')]);
        } else if (is_upper(name)) {
            stack_.push_back(statics_.values[letter_index(name, 'A')]);
        }
        return true;
    }

    // "%'c'": the character's code; the closing quote is taken on trust.
    bool push_character() {
        if (position_ >= text_.size()) {
            return false;
        }
        stack_.push_back(static_cast<std::int32_t>(static_cast<unsigned char>(text_[position_++])));
        ++position_;
        return true;
    }

    // "%{nn}": a decimal constant; the closing brace is taken on trust.
    void push_integer_constant() {
        std::uint32_t value = 0;
        while (position_ < text_.size() && is_digit(text_[position_])) {
            value = value * 10 + static_cast<std::uint32_t>(text_[position_++] - '0');
        }
        ++position_;
        stack_.push_back(static_cast<std::int32_t>(value));
    }

    void binary(char op) {
        std::int64_t right = pop().number();
        std::int64_t left = pop().number();
        std::int64_t result = 0;
        switch (op) {
            case '+':
                result = left + right;
                break;
            case '-':
                result = left - right;
                break;
            case '*':
                result = left * right;
                break;
            case '/':
                result = right == 0 ? 0 : left / right;
                break;
            case 'm':
                result = right == 0 ? 0 : left % right;
                break;
            case '&':
                result = left & right;
                break;
            case '|':
                result = left | right;
                break;
            case '^':
                result = left ^ right;
                break;
            case '=':
                result = left == right;
                break;
            case '>':
                result = left > right;
                break;
            case '<':
                result = left < right;
                break;
            case 'A':
                result = left != 0 && right != 0;
                break;
            case 'O':
                result = left != 0 || right != 0;
                break;
        }
        stack_.push_back(wrap(result));
    }

    // Moves past the end of the current branch: to just after the matching %e when `stop_at_else`
    // (a condition was false), else to just after the matching %;. Nested conditionals are skipped
    // whole. Without a matching mark the rest of the capability is skipped.
    void skip_to_branch_end(bool stop_at_else) {
        int depth = 0;
        while (position_ < text_.size()) {
            if (text_[position_++] != '%' || position_ >= text_.size()) {
                continue;
            }
            char code = text_[position_++];
            if (code == '?') {
                ++depth;
            } else if (code == ';') {
                if (depth == 0) {
                    return;
                }
                --depth;
            } else if (code == 'e' && depth == 0 && stop_at_else) {
                return;
            }
        }
    }

    TerminfoValue pop() {
        if (stack_.empty()) {
            return TerminfoValue{};
        }
        TerminfoValue top = std::move(stack_.back());
        stack_.pop_back();
        return top;
    }

    std::string_view text_;
    std::size_t position_ = 0;
    std::array<TerminfoValue, kParameterCount> parameters_{};
    std::array<TerminfoValue, 26> dynamic_{};
    TerminfoStaticVariables& statics_;
    std::vector<TerminfoValue> stack_;
    std::string output_;
};

}  // namespace

std::string expand_terminfo_parameters(std::string_view capability,
                                       std::span<const TerminfoValue> parameters,
                                       TerminfoStaticVariables& statics) {
    return Expansion(capability, parameters, statics).run();
}

std::string remove_terminfo_padding(std::string_view text) {
    std::string result;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '<') {
            std::size_t at = i + 2;
            bool has_digit = false;
            while (at < text.size() && is_digit(text[at])) {
                has_digit = true;
                ++at;
            }
            if (at < text.size() && text[at] == '.') {
                ++at;
                while (at < text.size() && is_digit(text[at])) {
                    has_digit = true;
                    ++at;
                }
            }
            while (at < text.size() && (text[at] == '*' || text[at] == '/')) {
                ++at;
            }
            if (has_digit && at < text.size() && text[at] == '>') {
                i = at + 1;
                continue;
            }
        }
        result += text[i++];
    }
    return result;
}

}  // namespace runner
