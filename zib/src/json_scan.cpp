// The JSON grammar, checked byte by byte without building a document.
#include "json_scan.h"

#include <cstdint>
#include <vector>

namespace zib {

namespace {

// The most bytes of the input that an error message quotes.
constexpr std::size_t kExcerptBytes = 24;

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for a byte that is no hexadecimal digit, which hex4 takes as a failure.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Each continuation byte carries six bits: U+00E9 becomes c3 a9, and U+20AC becomes e2 82 ac. The
// caller, escape, has refused lone surrogates and joined pairs, so no surrogate arrives here and
// four bytes are enough for the largest value, U+10FFFF.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xc0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xe0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    }
}

// One pass over text_, with pos_ as the cursor that all the methods share. A method that reads a
// token starts on its first byte and, on success, leaves pos_ just after its last; on failure it
// returns false with error_ set. run() neither resets pos_ nor keeps error_, so a Scanner serves
// for one run.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    JsonScan run(std::span<JsonField> fields);

  private:
    // What run() expects next: a value, the comma or closing bracket after one, or the quoted name
    // of an object member.
    enum class Step { value, after_value, member_name };

    bool at_end() const { return pos_ >= text_.size(); }
    // The NUL returned at the end matches nothing in the grammar, so callers can test for a byte
    // without checking the length first. A real NUL in the text looks the same here; at_end()
    // tells the two apart.
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    void skip_white_space() {
        while (!at_end() && is_white_space(text_[pos_])) {
            ++pos_;
        }
    }
    bool fail(const char* what);
    // Moves the cursor back first, so that the message points at the start of the broken token and
    // not at the byte where reading stopped.
    bool fail_at(std::size_t pos, const char* what) {
        pos_ = pos;
        return fail(what);
    }
    // A string at pos_ (on its opening quote); its decoded text goes to out when out is set.
    bool string(std::string* out);
    bool utf8_sequence(std::string* out);
    bool escape(std::string* out);
    bool hex4(std::uint32_t& value);
    bool number();
    bool literal(std::string_view word);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

// Always returns false, so that a caller can report and give up in one statement. The first error
// stays, since it names the place where the scan broke.
bool Scanner::fail(const char* what) {
    if (!error_.empty()) {
        return false;
    }
    error_ = what;
    if (at_end()) {
        error_ += " at the end of the input";
        return false;
    }
    // Positions in messages count from 1, while pos_ counts from 0.
    error_ += " at byte " + std::to_string(pos_ + 1) + ", near '";
    const std::string_view excerpt = text_.substr(pos_, kExcerptBytes);
    for (const char c : excerpt) {
        const auto byte = static_cast<unsigned char>(c);
        // Only printable ASCII is quoted as it is, so the excerpt cannot break the line or
        // carry a broken character.
        error_ += byte >= 0x20 && byte < 0x7f ? c : '?';
    }
    // The dots show that the text goes on after the excerpt.
    error_ += pos_ + excerpt.size() < text_.size() ? "'..." : "'";
    return false;
}

bool Scanner::hex4(std::uint32_t& value) {
    value = 0;
    for (int n = 0; n < 4; ++n) {
        const int digit = at_end() ? -1 : hex_value(text_[pos_]);
        if (digit < 0) {
            return fail("a \\u escape needs four hexadecimal digits");
        }
        // Each digit shifts the earlier ones up by four bits: "20ac" goes through 0x2, 0x20 and
        // 0x20a to 0x20ac.
        value = value * 16 + static_cast<std::uint32_t>(digit);
        ++pos_;
    }
    return true;
}

bool Scanner::escape(std::string* out) {
    const std::size_t start = pos_;
    ++pos_;  // the backslash
    const char c = peek();
    // When the backslash is the last byte, peek() gives NUL and this step puts pos_ one past the
    // end. The default case then fails through fail_at, which brings pos_ back to the backslash.
    ++pos_;
    char plain = '\0';
    switch (c) {
        case '"':
        case '\\':
        case '/':
            plain = c;
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            std::uint32_t code_point = 0;
            if (!hex4(code_point)) {
                return false;
            }
            if (code_point >= 0xdc00 && code_point <= 0xdfff) {
                return fail_at(start, "a low surrogate without a high one");
            }
            if (code_point >= 0xd800 && code_point <= 0xdbff) {
                std::uint32_t low = 0;
                if (peek() != '\\' || pos_ + 1 >= text_.size() || text_[pos_ + 1] != 'u') {
                    return fail_at(start, "a high surrogate without a low one");
                }
                pos_ += 2;
                if (!hex4(low)) {
                    return false;
                }
                if (low < 0xdc00 || low > 0xdfff) {
                    return fail_at(start, "a high surrogate without a low one");
                }
                code_point = 0x10000 + ((code_point - 0xd800) << 10) + (low - 0xdc00);
            }
            if (out != nullptr) {
                append_utf8(*out, code_point);
            }
            return true;
        }
        default:
            return fail_at(start, "an invalid escape in a string");
    }
    if (out != nullptr) {
        *out += plain;
    }
    return true;
}

// Called for a byte of 0x80 or more. The lead byte gives the length; a stray continuation byte,
// c0, c1 and anything from f5 up cannot start a sequence and are refused.
bool Scanner::utf8_sequence(std::string* out) {
    const std::size_t start = pos_;
    const auto lead = static_cast<unsigned char>(text_[pos_]);
    std::size_t length = 0;
    std::uint32_t low = 0x80;   // the bounds of the second byte rule out overlong forms,
    std::uint32_t high = 0xbf;  // surrogates and code points past U+10FFFF
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        // For example ed a0 80 would encode the surrogate U+D800; with lead ed the second byte may
        // go no higher than 9f, so it fails.
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return fail("a byte that is not UTF-8 text");
    }
    for (std::size_t n = 1; n < length; ++n) {
        const std::size_t at = start + n;
        // A sequence cut off by the end of the text reads as a zero byte, which lies outside both
        // ranges and fails like a wrong byte.
        const auto byte = at < text_.size() ? static_cast<unsigned char>(text_[at]) : 0u;
        const bool fits = n == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xbf;
        if (!fits) {
            return fail_at(start, "a byte that is not UTF-8 text");
        }
    }
    if (out != nullptr) {
        out->append(text_.substr(start, length));
    }
    pos_ = start + length;
    return true;
}

// With out null the string is checked just as strictly but not stored. Text is appended, so run()
// clears the target first; after a failure the target may hold part of the string, which run()
// also clears when it belongs to a field.
bool Scanner::string(std::string* out) {
    ++pos_;  // the opening quote
    for (;;) {
        if (at_end()) {
            return fail("a string without its closing quote");
        }
        const char c = text_[pos_];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (!escape(out)) {
                return false;
            }
        } else if (byte < 0x20) {
            // A raw line feed or tab inside a string is an error; JSON allows these only as
            // escapes.
            return fail("a control character in a string");
        } else if (byte >= 0x80) {
            if (!utf8_sequence(out)) {
                return false;
            }
        } else {
            if (out != nullptr) {
                *out += c;
            }
            ++pos_;
        }
    }
}

// Checks the form without computing a value, so no number is too long or too large. It stops at
// the first byte that cannot continue the number: for "012" it accepts the 0, and run() then
// refuses the 1 as a byte that may not follow a value.
bool Scanner::number() {
    const std::size_t start = pos_;
    if (peek() == '-') {
        ++pos_;
    }
    if (peek() == '0') {
        ++pos_;
    } else if (is_digit(peek())) {
        while (is_digit(peek())) {
            ++pos_;
        }
    } else {
        return fail_at(start, "an invalid number");
    }
    if (peek() == '.') {
        ++pos_;
        if (!is_digit(peek())) {
            return fail_at(start, "an invalid number");
        }
        while (is_digit(peek())) {
            ++pos_;
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        if (peek() == '+' || peek() == '-') {
            ++pos_;
        }
        if (!is_digit(peek())) {
            return fail_at(start, "an invalid number");
        }
        while (is_digit(peek())) {
            ++pos_;
        }
    }
    return true;
}

// Compares just the length of the word. For "nullx" it succeeds, and the x is refused in the next
// step of run().
bool Scanner::literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
        return fail("an invalid value");
    }
    pos_ += word.size();
    return true;
}

// A loop with an explicit stack of open brackets in place of recursion, so deep nesting uses heap
// memory, one char per bracket, and cannot exhaust the call stack. The fields are filled while the
// text is still being checked, and are only to be relied on once the whole text has passed.
JsonScan Scanner::run(std::span<JsonField> fields) {
    JsonScan result;
    std::vector<char> open;      // '{' or '[' for each bracket not yet closed
    JsonField* field = nullptr;  // the asked-for member whose value comes next
    std::string name;
    Step step = Step::value;
    bool ok = true;
    skip_white_space();
    // Judged by the first byte alone; the end of the function takes it back if the text turns out
    // not to be valid.
    result.is_object = peek() == '{';
    while (ok) {
        skip_white_space();
        if (step == Step::value) {
            // The field is taken and reset before the value is read, so it applies to this value
            // and not to one nested inside. When "a" is asked for in {"a":{"b":"x"}}, its kind
            // becomes other and "x" is not stored.
            JsonField* const target = field;
            field = nullptr;
            const char c = peek();
            if (target != nullptr) {
                target->kind = c == '"'   ? JsonKind::string
                               : c == 'n' ? JsonKind::null
                                          : JsonKind::other;
                // Drops the text of an earlier member with the same name: {"a":"x","a":1} leaves
                // "a" as other with an empty value.
                target->value.clear();
            }
            step = Step::after_value;
            if (c == '{' || c == '[') {
                open.push_back(c);
                ++pos_;
                skip_white_space();
                // An empty object or array is closed here and nowhere else. After a comma the next
                // step demands a member name or a value, so "[1,]" and "{"a":1,}" are refused.
                if (peek() == (c == '{' ? '}' : ']')) {
                    ++pos_;
                    open.pop_back();
                } else {
                    step = c == '{' ? Step::member_name : Step::value;
                }
            } else if (c == '"') {
                ok = string(target != nullptr ? &target->value : nullptr);
            } else if (c == '-' || is_digit(c)) {
                ok = number();
            } else if (c == 't') {
                ok = literal("true");
            } else if (c == 'f') {
                ok = literal("false");
            } else if (c == 'n') {
                ok = literal("null");
            } else {
                ok = fail(at_end() ? "a value is missing"
                                   : "an unexpected byte where a value belongs");
            }
        } else if (step == Step::member_name) {
            if (peek() != '"') {
                ok = fail("an object member needs a quoted name");
                break;
            }
            // A name is read only directly inside an object, so one open bracket means the
            // outermost object. In [{"a":1}] two are open at "a", and no field is matched.
            const bool top_level = open.size() == 1;
            name.clear();
            ok = string(top_level ? &name : nullptr);
            skip_white_space();
            if (ok && peek() != ':') {
                ok = fail("a ':' is missing after a member name");
            }
            // Steps over the colon. After a failure this may pass the end of the text, which does
            // no harm because the loop stops before reading again.
            ++pos_;
            if (ok && top_level) {
                // The search runs to the end of the fields, so if two of them ask for the same
                // name, the later one gets the value.
                for (auto& wanted : fields) {
                    if (wanted.name == name) {
                        field = &wanted;
                    }
                }
            }
            step = Step::value;
        } else if (open.empty()) {
            // The outermost value is complete here, and only the end of the text may follow the
            // white space already skipped.
            if (!at_end()) {
                ok = fail("unexpected bytes after the JSON value");
            }
            break;
        } else {
            const char close = open.back() == '{' ? '}' : ']';
            const char c = peek();
            if (c == ',') {
                ++pos_;
                step = open.back() == '{' ? Step::member_name : Step::value;
            } else if (c == close) {
                ++pos_;
                // The step stays after_value, because the closed object or array is itself a
                // finished value of the bracket around it, or of the whole text.
                open.pop_back();
            } else {
                ok = fail(open.back() == '{' ? "a ',' or '}' is missing in an object"
                                             : "a ',' or ']' is missing in an array");
            }
        }
    }
    result.valid = ok;
    result.error = std::move(error_);
    // An error can come after fields have been filled, as in {"a":"x"} followed by a stray byte,
    // so all of them are emptied and a caller never gets members from a text that failed.
    if (!ok || !result.is_object) {
        result.is_object = result.is_object && ok;
        for (auto& wanted : fields) {
            wanted.kind = JsonKind::absent;
            wanted.value.clear();
        }
    }
    return result;
}

}  // namespace

// Each call gets its own Scanner, so calls share no state. A member missing from a valid object
// leaves its field untouched; pass newly made fields, whose kind starts as absent, or a result
// from an earlier call would remain.
JsonScan scan_json_object(std::string_view text, std::span<JsonField> fields) {
    return Scanner(text).run(fields);
}

}  // namespace zib
