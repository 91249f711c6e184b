// Each parser accepts exactly the text the kernel writes and says nothing, rather than guessing,
// for anything else: a process that ends while it is read leaves an empty or cut-short text.
#include "proc_text.h"

#include <fcntl.h>

#include <charconv>
#include <cstdio>

namespace process {
namespace {

std::string_view skip_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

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
            return std::string("state ") + state;
    }
}

std::string command_line_text(std::string_view cmdline, std::size_t limit) {
    // The arguments end each in a NUL; the last one's is not a separator.
    if (!cmdline.empty() && cmdline.back() == '\0') {
        cmdline.remove_suffix(1);
    }
    std::string text;
    const std::size_t shown = std::min(cmdline.size(), limit);
    for (std::size_t at = 0; at < shown; ++at) {
        const unsigned char c = static_cast<unsigned char>(cmdline[at]);
        if (c == '\0') {
            text += ' ';
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    if (shown < cmdline.size()) {
        text += "...";
    }
    return text;
}

FdTarget parse_fd_link(std::string_view link) {
    FdTarget target;
    constexpr std::string_view pipe = "pipe:[";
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
    if (!read_number(next_word(text), line.number) || line.number < 0) {
        return std::nullopt;
    }
    std::string_view argument = next_word(text);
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
            if (read_number(next_word(line), flags, 8)) {
                return flags;
            }
            return std::nullopt;
        }
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace process
