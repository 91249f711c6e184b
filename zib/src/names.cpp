// Validation of agent and sender names.
#include "names.h"

namespace zib {

namespace {

bool is_name_character(char c) {
    // Explicit ASCII ranges ignore the locale and refuse every byte of a multi-byte UTF-8
    // character.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

bool is_valid_name(std::string_view name) {
    // Emptiness is tested first because front() on an empty view is undefined; the dot test
    // refuses "..", and .session-misses too.
    if (name.empty() || name.size() > kMaxNameBytes || name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        if (!is_name_character(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace zib
