/*
 * Carries the caller's `enforce` choice into otherwise default time options.
 */
#include "time_thresholds.h"

namespace runner {

TimeOptions read_time_options(bool enforce, const Environment&) {
    TimeOptions options;
    options.enforce = enforce;
    return options;
}

}  // namespace runner
