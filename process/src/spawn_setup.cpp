// Each set-up call is checked: a failure here would otherwise start a child with the wrong
// streams or signals, which shows much later as a hang or a lost error.
#include "spawn_setup.h"

#include <signal.h>
#include <unistd.h>

#include <system_error>

namespace process {
namespace {

void check(int error, const char* call) {
    if (error != 0) {
        throw std::system_error(error, std::system_category(), call);
    }
}

}  // namespace

SpawnSetup::SpawnSetup() {
    check(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init");
    int error = posix_spawnattr_init(&attributes_);
    if (error != 0) {
        posix_spawn_file_actions_destroy(&actions_);
        check(error, "posix_spawnattr_init");
    }
}

SpawnSetup::~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
}

void SpawnSetup::connect(int from, int standard_stream) {
    check(posix_spawn_file_actions_adddup2(&actions_, from, standard_stream),
          "posix_spawn_file_actions_adddup2");
}

void SpawnSetup::close(int standard_stream) {
    check(posix_spawn_file_actions_addclose(&actions_, standard_stream),
          "posix_spawn_file_actions_addclose");
}

void SpawnSetup::close_all_others() {
    check(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");
}

void SpawnSetup::reset_signals() {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    check(posix_spawnattr_setsigdefault(&attributes_, &defaults), "posix_spawnattr_setsigdefault");
    sigset_t none;
    sigemptyset(&none);
    check(posix_spawnattr_setsigmask(&attributes_, &none), "posix_spawnattr_setsigmask");
    flags_ |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    check(posix_spawnattr_setflags(&attributes_, flags_), "posix_spawnattr_setflags");
}

void SpawnSetup::own_process_group() {
    check(posix_spawnattr_setpgroup(&attributes_, 0), "posix_spawnattr_setpgroup");
    flags_ |= POSIX_SPAWN_SETPGROUP;
    check(posix_spawnattr_setflags(&attributes_, flags_), "posix_spawnattr_setflags");
}

}  // namespace process
