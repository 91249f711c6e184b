// Parsing inbox message file names and contents.
#include "inbox_text.h"

#include <algorithm>
#include <charconv>

namespace zib {

namespace {

constexpr std::string_view kExtension = ".msg";
constexpr std::string_view kDraftPrefix = ".deliver-";
// This ending differs from kExtension, so parse_inbox_name returns nothing for a draft and a
// reader of the inbox passes it by.
constexpr std::string_view kDraftExtension = ".draft";
constexpr std::string_view kReplyToHeader = "__REPLY_TO__:";
// 2^128 has 39 digits; a stamp is an unsigned 128-bit count of nanoseconds.
constexpr std::size_t kMaxStampDigits = 39;
// The largest unsigned 64-bit number, 18446744073709551615, has 20 digits. The limit counts
// digits, so leading zeros use it up too.
constexpr std::size_t kMaxNumberDigits = 20;

// Empty text is refused, so names such as "-5.msg" and "5-.msg" are not message files.
bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Compares two digit strings by value, whatever their leading zeros.
int compare_numbers(std::string_view a, std::string_view b) {
    // For a string of zeros the search returns npos, and min turns that into the full length:
    // "000" becomes empty and equals "0". Removing more than the length would be undefined.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer number is the larger, so "9" sorts before "10"; at equal
    // length, text order is numeric order. Nothing is converted, since a 39-digit stamp does not
    // fit a built-in 64-bit type.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

}  // namespace

std::optional<InboxName> parse_inbox_name(std::string_view file_name) {
    if (file_name.size() <= kExtension.size() || !file_name.ends_with(kExtension)) {
        return std::nullopt;
    }
    file_name.remove_suffix(kExtension.size());
    // The first hyphen splits the name. A second one lands in the number and fails the digit
    // check, as "3-4" does in "12-3-4.msg".
    const auto hyphen = file_name.find('-');
    if (hyphen == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view stamp = file_name.substr(0, hyphen);
    const std::string_view number = file_name.substr(hyphen + 1);
    if (!all_digits(stamp) || !all_digits(number) || stamp.size() > kMaxStampDigits ||
        number.size() > kMaxNumberDigits) {
        return std::nullopt;
    }
    return InboxName{std::string(stamp), std::string(number)};
}

bool inbox_order_less(const InboxName& a, const InboxName& b) {
    if (const int order = compare_numbers(a.stamp, b.stamp); order != 0) {
        return order < 0;
    }
    return compare_numbers(a.number, b.number) < 0;
}

std::string format_draft_name(pid_t pid, std::string_view stamp) {
    std::string name(kDraftPrefix);
    name.append(std::to_string(pid)).append(1, '-').append(stamp).append(kDraftExtension);
    return name;
}

std::optional<pid_t> parse_draft_writer(std::string_view file_name) {
    if (!file_name.starts_with(kDraftPrefix) || !file_name.ends_with(kDraftExtension)) {
        return std::nullopt;
    }
    file_name.remove_prefix(kDraftPrefix.size());
    if (file_name.size() < kDraftExtension.size()) {
        return std::nullopt;  // the prefix and the extension overlap
    }
    file_name.remove_suffix(kDraftExtension.size());
    const auto hyphen = file_name.find('-');
    if (hyphen == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view pid = file_name.substr(0, hyphen);
    const std::string_view stamp = file_name.substr(hyphen + 1);
    if (!all_digits(pid) || !all_digits(stamp) || stamp.size() > kMaxStampDigits) {
        return std::nullopt;
    }
    pid_t value = 0;
    // from_chars reports a number too large for pid_t as an error instead of wrapping it. The
    // digit check has already refused a sign, so the test for value <= 0 catches zero.
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    if (error != std::errc() || end != pid.data() + pid.size() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

std::string format_inbox_content(std::string_view sender, std::string_view body) {
    std::string content;
    content.reserve(kReplyToHeader.size() + sender.size() + 1 + body.size());
    content.append(kReplyToHeader).append(sender).append(1, '\n').append(body);
    return content;
}

// Only the first line feed after the header splits, so "__REPLY_TO__:ann\nhi\nyou" gives sender
// "ann" and body "hi\nyou". A body that itself begins with the header text comes back unchanged,
// because one header is taken off.
InboxContent parse_inbox_content(std::string_view content) {
    if (!content.starts_with(kReplyToHeader)) {
        return InboxContent{"", std::string(content)};
    }
    content.remove_prefix(kReplyToHeader.size());
    const auto end = content.find('\n');
    if (end == std::string_view::npos) {
        // A header without a line feed: a message with a sender and no body.
        return InboxContent{std::string(content), ""};
    }
    return InboxContent{std::string(content.substr(0, end)), std::string(content.substr(end + 1))};
}

}  // namespace zib
