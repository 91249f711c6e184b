// Reading and writing the lines of the session cache.
#include "session_cache_text.h"

#include <string.h>

#include "names.h"
#include "utf8.h"

namespace zib {

namespace {

// Splits off the next line; the last line needs no line feed.
std::string_view next_line(std::string_view& text) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

std::optional<SessionEntry> parse_line(std::string_view line) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) {
        return std::nullopt;
    }
    SessionEntry entry{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))};
    if (!is_cacheable_session_id(entry.session_id) || !is_valid_name(entry.agent)) {
        return std::nullopt;
    }
    return entry;
}

}  // namespace

bool is_cacheable_session_id(std::string_view session_id) {
    if (session_id.empty() || !is_valid_utf8(session_id)) {
        return false;
    }
    for (const char c : session_id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> find_cached_agent(std::string_view text, std::string_view session_id) {
    // A search for "<session>\t" at the start of a line rather than a split into lines: a hook
    // reads a cache of many agents on every prompt, mostly to find nothing.
    std::string needle(session_id);
    needle += '\t';
    for (std::size_t from = 0; from < text.size();) {
        const void* hit =
            ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
        if (hit == nullptr) {
            break;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        from = at + 1;
        if (at != 0 && text[at - 1] != '\n') {
            continue;
        }
        std::string_view rest = text.substr(at);
        if (auto entry = parse_line(next_line(rest))) {
            return std::move(entry->agent);
        }
    }
    return std::nullopt;
}

std::vector<SessionEntry> parse_session_cache(std::string_view text) {
    std::vector<SessionEntry> entries;
    while (!text.empty()) {
        if (auto entry = parse_line(next_line(text))) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::string format_session_cache(const std::vector<SessionEntry>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        if (is_cacheable_session_id(entry.session_id) && is_valid_name(entry.agent)) {
            text += entry.session_id;
            text += '\t';
            text += entry.agent;
            text += '\n';
        }
    }
    return text;
}

}  // namespace zib
