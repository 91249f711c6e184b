// The path of the tool under test, set by the build (ZIB_BIN_PATH). It stands alone in this file
// so that the same suite can be linked against another tool by swapping this one object.
#include "hook_driver.h"

namespace hook_chain {

std::filesystem::path zib_bin() {
    return ZIB_BIN_PATH;
}

}  // namespace hook_chain
