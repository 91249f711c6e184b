// The runner's entry: reads the command line, then lists or runs the tests, and turns every way a
// run can end into exit status 0 or 101.
#include "runner/test_main.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <system_error>

#include "base/console.h"
#include "base/environment.h"
#include "base/exit_status.h"
#include "base/watching_tool.h"
#include "capture/capture.h"
#include "capture/failure_text.h"
#include "job/job.h"
#include "job/thread_start.h"
#include "launcher/launcher_settings.h"
#include "launcher/premature_exit_file.h"
#include "listing.h"
#include "options/command_line.h"
#include "options/option_or_setting.h"
#include "options/thread_count.h"
#include "process/live_children.h"
#include "process/process_end.h"
#include "process/process_start.h"
#include "process/worker_process.h"
#include "report/report_format.h"
#include "report/report_forwarder.h"
#include "report/run_reports.h"
#include "run/repeated_run.h"
#include "run/run.h"
#include "run/selection.h"
#include "run/signal_handover.h"
#include "runner/assertions.h"
#include "stack/stack_text.h"
#include "stack/thread_stack.h"
#include "terminal/open_output_sink.h"
#include "worker/worker_executor.h"
#include "worker/worker_link.h"
#include "worker/worker_main.h"
#include "worker/worker_protocol.h"

namespace runner {
namespace {

void write_stderr(std::string_view text) {
    try {
        write_all(STDERR_FILENO, text);
    } catch (const std::system_error&) {
        // Standard error is gone too; the exit status still tells.
    }
}

// Commits the process to ending with a status of its own rather than by a signal; only then is the
// premature-exit marker removed, since the launcher is to get a whole report.
void commit_normal_end() {
    process::commit_normal_end();
    disarm_premature_exit_marker();
}

// Ends the process without running static destructors or atexit handlers, which could race test
// threads that are still running. The exit cleanups run first.
[[noreturn]] void end_now(int status) {
    commit_normal_end();
    process::quick_exit(status);
}

// As end_now(), for a run whose reports did not all reach their end: the premature-exit marker
// stays, so that a launcher does not take what it got for a whole report.
[[noreturn]] void end_short(int status) {
    process::commit_normal_end();
    process::quick_exit(status);
}

// The one prefix every output error of a run carries; what failed is its description.
void write_report_error(const ReportOutputError& error) {
    write_stderr(std::string("error: io error when listing tests: ") + error.what() + "\n");
}

[[noreturn]] void fail_in_main(const Failure& failure) {
    write_stderr(failure_report(failure.message(), format_location(failure.where()), true));
    end_now(kFailureStatus);
}

[[noreturn]] void fail_on_output_error(const std::system_error& error) {
    write_stderr(std::string("error: io error when listing tests: ") + error.what() + "\n");
    end_now(kFailureStatus);
}

// Calls `work` with standard output and standard error sent nowhere.
template <typename Work>
auto silently(Work work) {
    std::fflush(stdout);
    // Saved above the standard numbers, one of which may be closed.
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
    const int err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
        ::dup2(nowhere, STDOUT_FILENO);
        ::dup2(nowhere, STDERR_FILENO);
        ::close(nowhere);
    }
    auto result = work();
    std::fflush(stdout);
    for (const auto& [saved, standard] : {std::pair{out, STDOUT_FILENO}, {err, STDERR_FILENO}}) {
        if (saved >= 0) {
            ::dup2(saved, standard);
            ::close(saved);
        } else {
            ::close(standard);
        }
    }
    return result;
}

// A start of this program as the worker of another: it runs the tests that process asks for, and
// ends when that process closes its end, or dies with it. Ending signals are the runner's
// process's to act on: the worker holds them, and its tools get them as the runner sends them.
[[noreturn]] void run_as_worker(const WorkerLaunch& launch,
                                const std::vector<std::string>& arguments,
                                const std::vector<TestDescriptor>& tests) {
    process::die_with_parent(launch.parent);
    // Not for the tools and test executables the tests start, which would take themselves for
    // workers too; no other thread runs yet to read the environment meanwhile.
    ::unsetenv(worker::kWorkerSetting);
    process::block_ending_signals();
    std::signal(SIGPIPE, SIG_IGN);
    // What a test writes below the captured streams (or everything, without capture) reaches
    // the terminal at once, as it would in the runner's process, whose reports flush every line.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const Environment environment = process_environment();
    enable_backtraces(switched_on(environment(kBacktraceSetting)));
    // The runner's process has said whatever the command line calls for (warnings included).
    ParseResult parsed = silently([&] { return parse_command_line(arguments, environment); });
    const auto* options = std::get_if<RunOptions>(&parsed);
    if (options == nullptr) {
        ::_exit(kFailureStatus);  // cannot be: the runner's process read the same command line
    }
    worker_main(launch, *options, test_stack_size(environment(kMinStackSetting)), tests);
}

// Every report's output failed: the run stopped at the last one.
[[noreturn]] void fail_on_report_error(const ReportOutputError& error) {
    write_report_error(error);
    end_short(kFailureStatus);
}

struct RunEnd {
    RunResult result;
    // A report's output failed, and the run went on for the others.
    bool report_failed = false;
};

RunEnd run_with_options(const RunOptions& options, std::vector<TestDescriptor> table,
                        const Environment& environment, const LauncherSettings& launcher,
                        const std::vector<std::string>& arguments) {
    std::unique_ptr<OutputSink> sink = open_output_sink(environment);

    RunSettings settings;
    settings.options = options;
    settings.threads = resolve_thread_count(options.test_threads, environment);
    settings.stack_size = test_stack_size(environment(kMinStackSetting));

    bool color = false;
    switch (options.color) {
        case ColorChoice::always:
            color = true;
            break;
        case ColorChoice::never:
            color = false;
            break;
        case ColorChoice::automatic: {
            // The common convention that a user sets once for every program: NO_COLOR set and
            // not empty asks for no colour unless colour is asked for by name.
            const std::optional<std::string> no_color = environment(kNoColorSetting);
            color = settings.capture() && ::isatty(STDOUT_FILENO) == 1 &&
                    (!no_color || no_color->empty());
            break;
        }
    }
    const FormatContext context{*sink, color, settings.threads > 1, options.time_options,
                                options.show_output};
    const std::unique_ptr<ReportForwarder> reports =
        make_run_reports(options, context, launcher.xml_output_file);

    const std::size_t table_size = table.size();
    std::vector<TestDescriptor> tests = select_tests(options, std::move(table));
    keep_shard(launcher.shard, tests);
    const std::size_t filtered_out = table_size - tests.size();
    const std::optional<std::uint64_t> seed = shuffle_seed(options);
    // Each iteration of a repeated run shuffles a copy of the selection in its own order.
    if (seed && !options.repeat.repeating()) {
        shuffle(*seed, tests);
    }

    if (settings.capture()) {
        install_capture();
    }
    // Tests run in a worker process unless asked to run in this one: a crash then fails its test
    // and the run goes on.
    std::unique_ptr<WorkerLink> worker;
    std::unique_ptr<WorkerExecutor> in_worker;
    // A debugger or valgrind follows this process and not a worker: the tests run where it looks.
    const std::optional<std::string> watched =
        options.force_run_in_process ? std::nullopt : watching_tool();
    if (watched) {
        write_stderr("note: running the tests in this process, not in a worker: " + *watched +
                     "\n");
    }
    if (options.force_run_in_process || watched) {
        // What a test's descendants leave behind when their parent dies comes here, not to init,
        // to be ended with the run as a worker's leftovers are.
        try {
            process::adopt_orphaned_descendants();
        } catch (const std::system_error&) {
            // Not a subreaper: such orphans go to init, as before.
        }
    } else {
        worker = std::make_unique<WorkerLink>(arguments, worker_slot_count(settings.threads));
        in_worker = std::make_unique<WorkerExecutor>(*worker);
        settings.executor = in_worker.get();
        remove_worker_leftovers_at_exit(worker.get());
    }
    RunResult result = options.repeat.repeating()
                           ? run_repeatedly(tests, filtered_out, seed, *reports, settings)
                           : run_tests(std::move(tests), filtered_out, seed, *reports, settings);
    if (worker) {
        // Its exit cleanups end what its abandoned tests left running.
        worker->shut_down();
    } else if (!result.abandoned_threads) {
        // The descendants of this run's tests that nobody records any more (their parent died).
        process::kill_adopted_orphans(0);
    }
    // Said before an ending signal taken meanwhile ends the process, so that it is said either way.
    if (reports->output_error()) {
        write_report_error(*reports->output_error());
    }
    // Every report is written: an ending signal taken during the run ends the process now.
    take_back_ending_signals();
    if (!result.abandoned_threads) {
        uninstall_capture();
    }
    return {result, reports->output_error().has_value()};
}

}  // namespace

void test_main(int argc, char** argv, std::vector<TestDescriptor> tests) {
    // A launcher's limit counts from the exec, not from here.
    const auto process_started = process::process_start_time();
    // Stacks in reports begin at the test body; a running test's stack can be asked for.
    set_stack_root(reinterpret_cast<const void*>(&run_test_body));
    install_thread_stack_signal();
    if (const std::optional<std::string> setting = process_environment()(worker::kWorkerSetting)) {
        if (const std::optional<WorkerLaunch> launch = worker_launch(setting);
            launch && proves_itself(*launch)) {
            run_as_worker(*launch, std::vector<std::string>(argv, argv + argc), tests);
        }
        // Not a start by a runner: the setting came from the user's environment, or from a run
        // this one runs inside. It is none of this run's business, nor of what it starts.
        ::unsetenv(worker::kWorkerSetting);
    }
    try {
        process::take_ending_signals();
    } catch (const std::system_error& error) {
        write_stderr(std::string("error: failed to set up the clean-up on exit: ") + error.what() +
                     "\n");
        ::_exit(kFailureStatus);
    }
    // A write to a closed pipe must come back as EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    const Environment environment = process_environment();
    const std::vector<std::string> arguments(argv, argv + argc);

    enable_backtraces(switched_on(environment(kBacktraceSetting)));
    LauncherSettings launcher;
    try {
        arm_premature_exit_marker(environment);
        launcher = read_launcher_settings(environment);
        prepare_launcher_files(launcher);
    } catch (const SettingError& error) {
        write_stderr("error: " + error.message + "\n");
        end_now(kFailureStatus);
    } catch (const std::system_error& error) {
        write_stderr(std::string("error: ") + error.what() + "\n");
        end_now(kFailureStatus);
    }

    ParseResult parsed;
    try {
        parsed = parse_command_line(arguments, environment);
    } catch (const Failure& failure) {
        fail_in_main(failure);
    }
    if (const auto* help = std::get_if<HelpRequested>(&parsed)) {
        try {
            write_all(STDOUT_FILENO, help->text);
        } catch (const std::system_error& error) {
            fail_on_output_error(error);
        }
        commit_normal_end();
        return;
    }
    if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
        write_stderr("error: " + error->message + "\n");
        end_now(kFailureStatus);
    }
    RunOptions options = std::get<RunOptions>(std::move(parsed));
    apply_launcher_settings(launcher, options);
    options.process_started = process_started;

    RunResult result;
    try {
        if (options.list) {
            list_tests(options, tests, environment);
            commit_normal_end();
            return;
        }
        const RunEnd end =
            run_with_options(options, std::move(tests), environment, launcher, arguments);
        if (end.report_failed) {
            end_short(kFailureStatus);
        }
        result = end.result;
    } catch (const Failure& failure) {
        // The reports did not reach their end: the premature-exit marker stays.
        write_stderr(failure_report(failure.message(), format_location(failure.where()), true));
        end_short(kFailureStatus);
    } catch (const ReportOutputError& error) {
        fail_on_report_error(error);
    } catch (const std::system_error& error) {
        fail_on_output_error(error);
    }
    if (result.success) {
        commit_normal_end();
        return;
    }
    if (result.abandoned_threads) {
        end_now(kFailureStatus);
    }
    commit_normal_end();
    std::exit(kFailureStatus);
}

}  // namespace runner
