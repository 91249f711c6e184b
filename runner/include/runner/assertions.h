// How a test fails: by throwing runner::Failure, which carries the message and the place of the
// failure. The runner catches it at the test's boundary and turns it into the test's outcome.
#pragma once

#include <concepts>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace runner {

class Failure : public std::exception {
  public:
    Failure(std::string message, std::source_location where);

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& where() const noexcept { return where_; }

  private:
    std::string message_;
    std::source_location where_;
};

[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

// What skip() throws. It is not a std::exception, so that a test's own
// `catch (const std::exception&)` lets it pass through to the runner.
class Skipped {
  public:
    explicit Skipped(std::string reason) : reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

  private:
    std::string reason_;
};

// Ends the test as skipped: it is reported and counted as ignored, with `reason` as its message.
// For a test that finds its environment unfit to run in (no tmpfs, no second user), which should
// neither pass nor fail.
[[noreturn]] void skip(std::string reason);

// The debug form of a value in an equality report: integers plain, strings quoted with escapes.
std::string debug_form(std::string_view text);
std::string debug_form(bool value);
std::string debug_form(long long value);
std::string debug_form(unsigned long long value);
inline std::string debug_form(const char* text) {
    return debug_form(std::string_view(text));
}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string debug_form(T value) {
    if constexpr (std::is_signed_v<T>) {
        return debug_form(static_cast<long long>(value));
    } else {
        return debug_form(static_cast<unsigned long long>(value));
    }
}

namespace detail {
[[noreturn]] void fail_comparison(std::string_view op, std::string_view message,
                                  const std::string& left, const std::string& right,
                                  std::source_location where);
}

// Fails with "assertion `left == right` failed", the two values in their debug form and, when
// given, the test's own message.
template <class L, class R>
void assert_eq(const L& left, const R& right,
               std::source_location where = std::source_location::current()) {
    if (!(left == right)) {
        detail::fail_comparison("==", {}, debug_form(left), debug_form(right), where);
    }
}

template <class L, class R>
void assert_eq(const L& left, const R& right, std::string_view message,
               std::source_location where = std::source_location::current()) {
    if (!(left == right)) {
        detail::fail_comparison("==", message, debug_form(left), debug_form(right), where);
    }
}

}  // namespace runner

// TEST_ASSERT(condition) fails with "assertion failed: " and the condition's source text;
// TEST_ASSERT(condition, message) fails with the message.
#define TEST_ASSERT(...) \
    RUNNER_ASSERT_PICK(__VA_ARGS__, RUNNER_ASSERT_MSG, RUNNER_ASSERT_COND)(__VA_ARGS__)
#define RUNNER_ASSERT_PICK(_1, _2, NAME, ...) NAME
#define RUNNER_ASSERT_COND(condition)                        \
    do {                                                     \
        if (!(condition)) {                                  \
            ::runner::fail("assertion failed: " #condition); \
        }                                                    \
    } while (false)
#define RUNNER_ASSERT_MSG(condition, message) \
    do {                                      \
        if (!(condition)) {                   \
            ::runner::fail(message);          \
        }                                     \
    } while (false)
