// The path of the tool under test that this suite executable was built for (ZIB_BIN_PATH). It
// stands alone in this file so that the same suite can be linked against another tool by swapping
// this one object; zib_bin() lets ZIB_BIN from the environment override it.
#include "built_in_tool_path.h"

namespace hook_chain {

const char* built_in_tool_path() noexcept {
    return ZIB_BIN_PATH;
}

}  // namespace hook_chain
