// The whole life of one short-lived child, with each failure tagged by the stage it happened in.
#include "process/child_process.h"

namespace process {

ProcessOutput run_to_end(const Command& command, std::string_view input,
                         std::optional<Clock::duration> time_limit,
                         const std::function<void()>& before_kill) {
    ProcessStage stage = ProcessStage::start;
    try {
        ChildProcess child = ChildProcess::start(command);
        stage = ProcessStage::wait;
        return child.wait(input, time_limit, before_kill);
    } catch (const InputWriteError& error) {
        throw ProcessError(ProcessStage::write_input, error);
    } catch (const std::system_error& error) {
        throw ProcessError(stage, error);
    }
}

}  // namespace process
