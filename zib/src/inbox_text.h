// Inbox message files, <perch>/inbox/<stamp>-<number>.msg. The stamp is the time of writing in
// nanoseconds since the Unix epoch, the number tells apart files written in the same
// nanosecond; together they give the delivery order. The content is a header line
// "__REPLY_TO__:<sender>" and the body after its line feed, unchanged.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zib {

struct InboxName {
    std::string stamp;   // decimal digits
    std::string number;  // decimal digits
};

// The parts of a message file's name, or nothing for any other name (temporary files that a
// writer will rename into place, stray files) which the inbox leaves alone.
std::optional<InboxName> parse_inbox_name(std::string_view file_name);

// Delivery order: by stamp, then by number, both compared as numbers.
bool inbox_order_less(const InboxName& a, const InboxName& b);

// The name of deliver's draft on a file system that cannot make an unnamed file:
// .deliver-<pid>-<stamp>.draft, with the writer's process id, so that a draft whose writer is
// gone can be told from one still being written.
std::string format_draft_name(pid_t pid, std::string_view stamp);

// The writer's process id in a draft's name (a positive number), or nothing for any other name.
std::optional<pid_t> parse_draft_writer(std::string_view file_name);

struct InboxContent {
    std::string sender;  // empty when the file has no reply-to header
    std::string body;
};

// The content of a message file from sender (a valid name, so it holds no line feed).
std::string format_inbox_content(std::string_view sender, std::string_view body);

// Splits a message file into sender and body. A file without the header is delivered whole,
// as a body without a sender, rather than dropped.
InboxContent parse_inbox_content(std::string_view content);

}  // namespace zib
