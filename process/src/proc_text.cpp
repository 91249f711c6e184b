// Each parser accepts exactly the text the kernel writes and says nothing, rather than guessing,
// for anything else: a process that ends while it is read leaves an empty or cut-short text.
#include "proc_text.h"

#include <fcntl.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace process {
namespace {

// The length is the number of bytes the character took, which is how far visible_text moves on
// after it.
struct Decoded {
    std::uint32_t code_point = 0;
    std::size_t length = 0;
};

// The character at the front of `text` when it starts with a well-formed UTF-8 sequence (no
// overlong form, no surrogate, nothing past U+10FFFF); nothing otherwise.
std::optional<Decoded> decode_utf8(std::string_view text) {
    // The text must not be empty, since front() has nothing to read then; visible_text calls only
    // while bytes remain.
    const unsigned char lead = static_cast<unsigned char>(text.front());
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    // The smallest code point that needs this many bytes. A smaller result means the sequence was
    // longer than necessary, which the check after the loop refuses.
    std::uint32_t least = 0;
    if (lead < 0x80) {
        return Decoded{lead, 1};
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code_point = lead & 0x1fu;
        least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code_point = lead & 0x0fu;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code_point = lead & 0x07u;
        least = 0x10000;
    } else {
        // Bytes 0x80 to 0xbf only continue a character, 0xc0 and 0xc1 could only begin an overlong
        // form, and 0xf5 upwards would lead past U+10FFFF.
        return std::nullopt;
    }
    // Has to come before the loop, which reads text[i] up to length without looking at the size
    // again.
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: e2 80 ae starts as 0x2, becomes 0x80, then 0x202e.
        code_point = (code_point << 6) | (next & 0x3fu);
    }
    // The lead byte alone does not settle these: e0 80 80 yields 0, below 0x800; ed a0 80 yields
    // the surrogate 0xd800; f4 90 80 80 yields 0x110000.
    if (code_point < least || code_point > 0x10ffff ||
        (code_point >= 0xd800 && code_point <= 0xdfff)) {
        return std::nullopt;
    }
    return Decoded{code_point, length};
}

// Characters that change how a terminal or an editor shows what follows them.
bool is_hidden_control(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// A newline is not skipped, so next_word gives an empty word at a line's end, and again on each
// further call, instead of running on into the next line.
std::string_view skip_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

// The word is a view into the caller's buffer and lives no longer than it. The separator after the
// word stays at the front of the text until the next call skips it.
std::string_view next_word(std::string_view& text) {
    text = skip_spaces(text);
    std::size_t end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n') {
        ++end;
    }
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

std::optional<StatFields> parse_stat(std::string_view text) {
    const std::size_t open = text.find('(');
    // Searching from the back keeps a name such as "a) (b" whole: in "7 (a) (b) S 1" the first "("
    // and the last ")" enclose it.
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    StatFields fields;
    fields.name = std::string(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);
    // After the name: state (3), ppid (4), pgrp (5), session (6), ..., starttime (22).
    const std::string_view state = next_word(rest);
    if (state.size() != 1) {
        return std::nullopt;
    }
    fields.state = state.front();
    // Words are counted by position, so the unused fields must be stepped over too. A text that
    // ends before field 22 yields an empty word, which fails either branch and rejects the whole
    // line; what follows field 22 is not looked at.
    for (int field = 4; field <= 22; ++field) {
        const std::string_view word = next_word(rest);
        bool read = true;
        if (field == 4) {
            read = read_number(word, fields.parent);
        } else if (field == 6) {
            read = read_number(word, fields.session);
        } else if (field == 22) {
            read = read_number(word, fields.start_ticks);
        } else {
            read = !word.empty();
        }
        if (!read) {
            return std::nullopt;
        }
    }
    return fields;
}

std::string state_words(char state) {
    switch (state) {
        case 'R':
            return "running";
        case 'S':
            return "sleeping";
        case 'D':
            return "disk wait";
        case 'T':
            return "stopped";
        case 't':
            return "stopped by a tracer";
        case 'Z':
            return "zombie";
        case 'X':
            return "dead";
        case 'I':
            return "idle";
        case 'P':
            return "parked";
        default:
            // An unknown letter goes through visible_text because it comes from outside as well:
            // 'W' gives "state W", while an escape byte gives "state \x1b".
            return "state " + visible_text(std::string_view(&state, 1));
    }
}

std::string visible_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    char escaped[16];
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        if (lead >= 0x20 && lead < 0x7f) {
            shown += static_cast<char>(lead);
            ++at;
            continue;
        }
        // Only bytes outside printable ASCII get here, so the decoder is not run for ordinary
        // text.
        const std::optional<Decoded> decoded = decode_utf8(text.substr(at));
        if (!decoded || is_hidden_control(decoded->code_point)) {
            // C0 and DEL as the bytes they are, a character of more bytes as its code point; a
            // byte that starts no valid sequence is shown alone, and the next looked at afresh.
            if (decoded && decoded->length > 1) {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", decoded->code_point);
            } else {
                std::snprintf(escaped, sizeof escaped, "\\x%02x", lead);
            }
            shown += escaped;
            // Always moves at least one byte, so the loop ends on any input.
            at += decoded ? decoded->length : 1;
            continue;
        }
        shown.append(text.substr(at, decoded->length));
        at += decoded->length;
    }
    return shown;
}

std::string command_line_text(std::string_view cmdline, std::size_t limit) {
    // The arguments end each in a NUL; the last one's is not a separator.
    if (!cmdline.empty() && cmdline.back() == '\0') {
        cmdline.remove_suffix(1);
    }
    // The limit counts bytes before escaping, so the returned text can be longer than it, by the
    // escapes and the "...".
    std::size_t shown = std::min(cmdline.size(), limit);
    // Not inside a character: its bytes would show as escapes of an invalid sequence.
    for (int back = 0; back < 3 && shown > 0 && shown < cmdline.size() &&
                       (static_cast<unsigned char>(cmdline[shown]) & 0xc0) == 0x80;
         ++back) {
        // With the bytes 61 c3 a9 and a limit of 2, the first byte left out is a9, a continuation,
        // so the cut moves back to 1 and the result is "a...". Three steps suffice, as a character
        // has at most three continuation bytes.
        --shown;
    }
    std::string joined(cmdline.substr(0, shown));
    // Must precede visible_text, which would turn each NUL into \x00.
    for (char& c : joined) {
        if (c == '\0') {
            c = ' ';
        }
    }
    std::string text = visible_text(joined);
    if (shown < cmdline.size()) {
        text += "...";
    }
    return text;
}

FdTarget parse_fd_link(std::string_view link) {
    FdTarget target;
    constexpr std::string_view pipe = "pipe:[";
    // The size test demands at least one character between the brackets. For "pipe:[123]" the
    // number is 10 - 6 - 1 = 3 characters long. A pipe link whose number does not read stays of
    // kind other.
    if (link.substr(0, pipe.size()) == pipe && link.size() > pipe.size() + 1 &&
        link.back() == ']') {
        std::uint64_t inode = 0;
        if (read_number(link.substr(pipe.size(), link.size() - pipe.size() - 1), inode)) {
            target.kind = FdTarget::Kind::pipe;
            target.inode = inode;
        }
        return target;
    }
    if (!link.empty() && link.front() == '/') {
        target.kind = FdTarget::Kind::path;
        target.path = std::string(link);
    }
    return target;
}

std::optional<SyscallLine> parse_syscall(std::string_view text) {
    SyscallLine line;
    // "running" fails to read as a number, and the -1 of a process outside a call reads but is
    // negative.
    if (!read_number(next_word(text), line.number) || line.number < 0) {
        return std::nullopt;
    }
    std::string_view argument = next_word(text);
    // read_number takes no "0x" even in base 16, so the prefix is checked and cut off here. The
    // check comes first because substr(2) throws on a word shorter than two characters.
    if (argument.substr(0, 2) != "0x" ||
        !read_number(argument.substr(2), line.first_argument, 16)) {
        return std::nullopt;
    }
    return line;
}

std::optional<int> parse_fdinfo_flags(std::string_view text) {
    constexpr std::string_view label = "flags:";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        if (line.substr(0, label.size()) == label) {
            line.remove_prefix(label.size());
            int flags = 0;
            // "flags:\t0100001" is read in base 8 and gives 32769. The first line with the label
            // decides: if its number does not read, no later line is tried.
            if (read_number(next_word(line), flags, 8)) {
                return flags;
            }
            return std::nullopt;
        }
        // After a last line without a newline this is one past the size, which the loop condition
        // stops before any use.
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace process
