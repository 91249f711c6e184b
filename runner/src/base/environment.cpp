// The process environment as the runner sees it: a setting that is not valid UTF-8 text is
// treated as absent, so no report ever shows undecodable bytes from the environment.
#include "base/environment.h"

#include <cstdlib>

#include "runner/utf8.h"

namespace runner {

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr || !is_valid_utf8(value)) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

}  // namespace runner
