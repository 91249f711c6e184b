// The path of the tool under test: ZIB_BIN from the environment when it is set, else the path set
// by the build (ZIB_BIN_PATH). It stands alone in this file so that the same suite can be linked
// against another tool by swapping this one object.
#include "hook_driver.h"
#include "suite_settings.h"

namespace hook_chain {

std::filesystem::path zib_bin() {
    return suite_settings().zib_bin.value_or(ZIB_BIN_PATH);
}

}  // namespace hook_chain
