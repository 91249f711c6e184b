// The worker is started from /proc/self/exe rather than by fork: a fork of a process with threads
// copies one thread and whatever locks the others held, and the parent must be able to start a
// new worker at any time, with its own threads running.
#include "process/worker_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "spawn_setup.h"

extern char** environ;

namespace process {

pid_t start_worker(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   const std::vector<std::pair<int, int>>& fds) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // An inherited copy of a setting given here would come first and be the one read.
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (std::none_of(env.begin(), env.end(),
                         [name](const auto& setting) { return setting.first == name; })) {
            environment.emplace_back(text);
        }
    }
    for (const auto& [name, value] : env) {
        environment.push_back(name + "=" + value);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    SpawnSetup setup;
    // A test that signals its own process group (kill(0, ...)) reaches the worker, not the
    // process that reports.
    setup.own_process_group();
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        setup.share(stream);
    }
    for (const auto& [from, to] : fds) {
        setup.pass(from, to);
    }
    // Its parent-death signal ties it to the calling thread, as for every child.
    return setup.start("/proc/self/exe", argv.data(), envp.data());
}

void die_with_parent(pid_t parent) noexcept {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // The parent may have died before the call: then this process was re-parented already.
    if (::getppid() != parent) {
        ::_exit(137);
    }
}

}  // namespace process
