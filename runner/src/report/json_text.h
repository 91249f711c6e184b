// Text values of the json report: the escaping that keeps every record on one line and leaves
// every other byte as it is.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// `text` with a double quote and a backslash escaped, \b \t \n \f \r for those five control
// bytes, \u00xx (lower-case hex) for the other bytes below 0x20 and for 0x7F, and nothing else
// changed. Bytes from 0x80 up pass through, so the caller hands in valid UTF-8 where the
// record must be valid JSON.
std::string json_escape(std::string_view text);

// Appends the escape of `byte` as json_escape() writes it when it is a backslash or a control byte
// (below 0x20, or 0x7F); returns false, appending nothing, for any other byte. Text that must stay
// on one line escapes the same way.
bool append_escaped_control(std::string& out, unsigned char byte);

}  // namespace runner
