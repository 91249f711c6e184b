// Reading and writing the lines of the session cache.
#include "session_cache_text.h"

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
    while (!text.empty()) {
        const std::string_view line = next_line(text);
        // Cheap prefix test first: a warm hook reads a cache of many agents on every prompt.
        if (line.size() <= session_id.size() || line.substr(0, session_id.size()) != session_id ||
            line[session_id.size()] != '\t') {
            continue;
        }
        if (auto entry = parse_line(line)) {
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
