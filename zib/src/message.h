// One message on its way to the agent, whichever store it came from.
#pragma once

#include <string>

namespace zib {

struct Message {
    std::string sender;  // may be empty: an inbox file without a reply-to header
    std::string body;
};

}  // namespace zib
