// Trimming the JSON library's exception text for a one-line message.
#include "json_error.h"

#include <string_view>

namespace zib {

std::string json_error_text(const char* what) {
    std::string_view text(what);
    if (!text.empty() && text.front() == '[') {
        if (const auto close = text.find("] "); close != std::string_view::npos) {
            text.remove_prefix(close + 2);
        }
    }
    return std::string(text);
}

}  // namespace zib
