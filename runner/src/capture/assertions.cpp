// Failures and the texts of failed assertions. A Failure also remembers, on its own thread, the
// call stack at the point where it was raised when backtraces are switched on, so the failure
// report can show where the test failed rather than where the runner caught it.
#include "runner/assertions.h"

#include <cstdio>

#include "capture/failure_text.h"

namespace runner {

Failure::Failure(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {
    remember_failure_stack();
}

void fail(std::string message, std::source_location where) {
    throw Failure(std::move(message), where);
}

void skip(std::string reason) {
    throw Skipped(std::move(reason));
}

std::string debug_form(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[16];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string debug_form(bool value) {
    return value ? "true" : "false";
}
std::string debug_form(long long value) {
    return std::to_string(value);
}
std::string debug_form(unsigned long long value) {
    return std::to_string(value);
}

namespace detail {

void fail_comparison(std::string_view op, std::string_view message, const std::string& left,
                     const std::string& right, std::source_location where) {
    std::string text = "assertion `left ";
    text += op;
    text += " right` failed";
    if (!message.empty()) {
        text += ": ";
        text += message;
    }
    text += "\n  left: ";
    text += left;
    text += "\n right: ";
    text += right;
    throw Failure(std::move(text), where);
}

}  // namespace detail
}  // namespace runner
