// The wording of a JSON parse error, without the library's bracketed exception id in front.
#pragma once

#include <string>

namespace zib {

std::string json_error_text(const char* what);

}  // namespace zib
