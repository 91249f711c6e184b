// Agent and sender names. A name becomes a directory under zibery and is written into the
// spool, so it is held to a small alphabet that can never climb out of that directory or hide
// a separator: letters, digits, '.', '_' and '-', not starting with a dot, 1 to 64 bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace zib {

inline constexpr std::size_t kMaxNameBytes = 64;

bool is_valid_name(std::string_view name);

}  // namespace zib
