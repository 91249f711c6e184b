// The layout is made for reading in a failure report: a header line naming the call, then one
// labelled field per line, values starting in one column. A text field's lines each start with
// "|", so that leading spaces, empty lines and the end of the text stay visible; each line break
// of the text shows as \n at the end of its line.
#include "call_transcript.h"

#include <string.h>

#include <cstdio>

#include "runner/utf8.h"

namespace hook_chain {
namespace {

constexpr std::string_view kIndent = "  ";
constexpr std::string_view kValueColumn = "           ";  // under the values, 11 columns in

// Characters that print as nothing or change how the rest of the line looks.
bool is_invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

void append_hex(std::string& out, const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

// Where to cut `bytes` so that at most kShownBytes stay and no well-formed sequence is split.
std::size_t cut_point(std::string_view bytes) {
    if (bytes.size() <= kShownBytes) {
        return bytes.size();
    }
    std::size_t at = 0;
    while (at < kShownBytes) {
        std::optional<runner::Utf8Sequence> sequence = runner::decode_utf8_first(bytes.substr(at));
        const std::size_t length = sequence ? sequence->length : 1;
        if (at + length > kShownBytes) {
            break;
        }
        at += length;
    }
    return at;
}

void add_field(std::string& out, std::string_view label, std::string_view value) {
    out += kIndent;
    out += label;
    out += ':';
    out.append(kValueColumn.size() - kIndent.size() - label.size() - 1, ' ');
    out += value;
    out += '\n';
}

// A text field: "(empty)", or its lines each behind "|", and the count of bytes not shown.
void add_text_field(std::string& out, std::string_view label, std::string_view bytes) {
    if (bytes.empty()) {
        add_field(out, label, "(empty)");
        return;
    }
    const std::size_t shown = cut_point(bytes);
    std::string_view rest = bytes.substr(0, shown);
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
        const std::string line = "|" + visible_text(rest.substr(0, length));
        if (first) {
            add_field(out, label, line);
            first = false;
        } else {
            out += kValueColumn;
            out += line;
            out += '\n';
        }
        rest.remove_prefix(length);
    }
    if (shown < bytes.size()) {
        const std::size_t left_out = bytes.size() - shown;
        out += kValueColumn;
        out += "... " + std::to_string(left_out) + (left_out == 1 ? " more byte" : " more bytes") +
               " not shown\n";
    }
}

std::string seconds_text(std::chrono::nanoseconds took) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(took.count()) / 1e9);
    return text;
}

}  // namespace

std::string visible_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::optional<runner::Utf8Sequence> sequence = runner::decode_utf8_first(bytes.substr(at));
        if (!sequence) {
            append_hex(out, "\\x%02x", static_cast<unsigned char>(bytes[at]));
            ++at;
            continue;
        }
        switch (sequence->code_point) {
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            case U'\\':
                out += "\\\\";
                break;
            default:
                if (is_invisible(sequence->code_point)) {
                    append_hex(out, "\\u{%x}", static_cast<unsigned>(sequence->code_point));
                } else {
                    out += bytes.substr(at, sequence->length);
                }
        }
        at += sequence->length;
    }
    return out;
}

std::string visible_word(std::string_view word) {
    constexpr std::string_view plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./:=,+@%";
    if (!word.empty() && word.find_first_not_of(plain) == std::string_view::npos) {
        return std::string(word);
    }
    std::string out = "\"";
    for (char c : visible_text(word)) {
        // The shell gives these a meaning inside double quotes.
        if (c == '"' || c == '$' || c == '`') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

std::string describe_end(const CallEnd& end) {
    if (const auto* exited = std::get_if<call_end::Exited>(&end)) {
        return "exit code " + std::to_string(exited->code);
    }
    if (const auto* signalled = std::get_if<call_end::Signalled>(&end)) {
        std::string text = "ended by signal " + std::to_string(signalled->signal);
        if (const char* name = sigabbrev_np(signalled->signal)) {
            text += std::string(" (SIG") + name + ")";
        }
        return text;
    }
    if (const auto* timed_out = std::get_if<call_end::TimedOut>(&end)) {
        return "did not finish within " + std::to_string(timed_out->limit.count()) +
               " s, killed with all it started";
    }
    return std::get<call_end::Broken>(end).what;
}

std::string format_call(const CallRecord& call) {
    std::string out = "call " + visible_word(call.label) + "\n";
    std::string command;
    for (const std::string& word : call.command_line) {
        command += (command.empty() ? "" : " ") + visible_word(word);
    }
    add_field(out, "command", command);
    if (call.added_environment.empty()) {
        add_field(out, "env", "(nothing added)");
    }
    bool first = true;
    for (const auto& [name, value] : call.added_environment) {
        std::string assignment = visible_text(name) + "=" + visible_word(value);
        if (first) {
            add_field(out, "env", assignment);
            first = false;
        } else {
            out += kValueColumn;
            out += assignment;
            out += '\n';
        }
    }
    add_text_field(out, "stdin", call.input);
    add_field(out, "ended", describe_end(call.end));
    add_field(out, "took", seconds_text(call.took));
    if (!std::holds_alternative<call_end::Broken>(call.end)) {
        add_text_field(out, "stdout", call.stdout_bytes);
        add_text_field(out, "stderr", call.stderr_bytes);
    }
    return out;
}

}  // namespace hook_chain
