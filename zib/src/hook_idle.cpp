// hook-idle: the agent finished its turn. It only sets the idle marker; messages that wait are
// left for the next hook-check, which is where they are delivered.
#include "commands.h"
#include "failure.h"
#include "hook_session.h"

namespace zib {

int hook_idle(const EnvironmentLookup& environment) {
    const auto session = open_hook_session(environment);
    if (!session) {
        return kExitOk;
    }
    session->perch.create_marker(kIdleReadyMarker);
    return kExitOk;
}

}  // namespace zib
