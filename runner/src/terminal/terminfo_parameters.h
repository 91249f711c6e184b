// The small stack language in which terminfo capabilities take parameters ("%p1%d",
// "%?...%t...%;"), and the padding marks ("$<5>") that may follow a capability's text. Expansion
// never fails: a malformed capability expands as far as it can be read and the rest is dropped, so
// a broken entry can at worst garble one escape sequence, never stop the run. Numbers are 32-bit
// and wrap around; division by zero gives 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace runner {

// A parameter, a stack cell or a variable: a number or a string. Each stands in for the other
// where the other is wanted: a string counts as the number 0, a number as its decimal text.
class TerminfoValue {
  public:
    TerminfoValue() = default;
    TerminfoValue(std::int32_t number) : number_(number) {}
    TerminfoValue(std::string text) : text_(std::move(text)), is_text_(true) {}
    TerminfoValue(const char* text) : TerminfoValue(std::string(text)) {}

    std::int32_t number() const { return is_text_ ? 0 : number_; }
    std::string text() const { return is_text_ ? text_ : std::to_string(number_); }
    bool is_text() const { return is_text_; }

  private:
    std::int32_t number_ = 0;
    std::string text_;
    bool is_text_ = false;
};

// The variables %PA..%PZ and %gA..%gZ, which keep their values from one expansion to the next for
// the same terminal. The lower-case variables live for one expansion only.
struct TerminfoStaticVariables {
    std::array<TerminfoValue, 26> values{};
};

// Expands `capability` with up to nine parameters (missing ones are 0). A capability that never
// names a parameter with %p finds them on the stack instead, the first on top.
std::string expand_terminfo_parameters(std::string_view capability,
                                       std::span<const TerminfoValue> parameters,
                                       TerminfoStaticVariables& statics);

// Drops the padding marks "$<digits[.digits][*][/]>". They ask for a delay that only slow serial
// terminals needed; a mark that does not have that form is ordinary text and stays.
std::string remove_terminfo_padding(std::string_view text);

}  // namespace runner
