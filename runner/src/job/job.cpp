// A test body runs inside one try block that turns every way it can end (return, failure, skip,
// any other exception) into a TestEnd; the completion goes on the queue just before the thread
// ends.
#include "job/job.h"

#include <cxxabi.h>

#include <chrono>
#include <memory>
#include <typeinfo>

#include "capture/capture.h"
#include "capture/failure_text.h"
#include "job/bench_summary.h"
#include "process/live_children.h"
#include "runner/assertions.h"
#include "runner/bencher.h"
#include "stack/stack_text.h"
#include "stack/thread_stack.h"

namespace runner {
namespace {

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

std::string current_exception_type_name() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? demangled(type->name()) : "unknown";
}

// Where a failure without a source location of its own is reported: the test function.
std::string test_location(const TestDescriptor& test) {
    if (test.source_path.empty()) {
        return "<unknown>";
    }
    return format_location(test.source_path, test.start_line, test.start_col);
}

}  // namespace

TestEnd run_test_body(const std::function<void()>& body, const TestDescriptor& test) {
    try {
        body();
        return {};
    } catch (const Skipped& skipped) {
        return {TestEnd::Kind::skipped, skipped.reason(), {}};
    } catch (const Failure& failure) {
        report_failure(failure.message(), format_location(failure.where()), true);
        return {TestEnd::Kind::failed, failure.message(), {}};
    } catch (const std::exception& error) {
        report_failure(error.what(), test_location(test), false);
        return {TestEnd::Kind::failed, error.what(), {}};
    } catch (...) {
        if (abi::__cxa_current_exception_type() == nullptr) {
            throw;  // not a C++ exception: pthread_exit or cancellation, which must go on
        }
        const std::string type = current_exception_type_name();
        report_failure("test threw a value of type `" + type + "`, which is not a std::exception",
                       test_location(test), false);
        return {TestEnd::Kind::failed_without_text, {}, type};
    }
}

std::string output_as_given_up(TestJob& job, bool with_stack) {
    std::string output = job.output.copy_as_stopped();
    std::optional<CapturedStack> stack;
    if (with_stack) {
        // Held while the thread is asked: a body that returns meanwhile waits here to say so.
        std::lock_guard lock(job.body_lock);
        if (job.body_running) {
            stack = take_stack_of_thread(job.body_thread);
        }
    }
    if (stack) {
        output += stack_block(output, "stack of the test's thread when it was given up", *stack);
    }
    return output;
}

void execute_test(TestJob& job) {
    const TestDescriptor& test = job.test;
    set_thread_display_name(&test.name);
    process::set_thread_child_tag(job.child_tag);
    CaptureBuffer& buffer = job.output;
    if (job.capture) {
        begin_capture(&buffer);
    }
    // The descriptor joins the completion only when it is sent: nothing needs the job's copy after
    // that, and a copy per test costs as much as the rest of a trivial test's bookkeeping.
    TestCompletion completion{job.id, {}, outcome::Passed{}, std::nullopt, {}, std::nullopt};
    // Sends the completion however the body is left; a thread that exits inside the test
    // (pthread_exit, cancellation) unwinds through here without returning.
    struct Sender {
        TestJob& job;
        CaptureBuffer& buffer;
        bool capture;
        TestCompletion& completion;
        bool returned = false;
        ~Sender() {
            {
                std::lock_guard lock(job.body_lock);
                job.body_running = false;
            }
            // Before the completion goes: once the test is seen ended, nothing of it runs.
            process::end_thread_child_tag();
            if (!returned) {
                completion.outcome =
                    outcome::FailedWithMessage{"the test's thread exited before the test returned"};
            }
            end_capture();
            set_thread_display_name(nullptr);
            if (capture) {
                completion.output = buffer.take();
            }
            if (job.deliver) {
                job.deliver(std::move(completion));
                return;
            }
            completion.descriptor = std::move(job.test);
            job.queue->push(std::move(completion));
        }
    } sender{job, buffer, job.capture, completion};
    {
        std::lock_guard lock(job.body_lock);
        job.body_thread = ::pthread_self();
        job.body_running = true;
    }
    if (test.is_benchmark() && job.measure_benchmark) {
        Bencher bencher(Bencher::Mode::measure);
        const TestEnd end = run_test_body([&] { test.bench(bencher); }, test);
        completion.outcome = end.kind == TestEnd::Kind::returned
                                 ? TestOutcome(outcome::BenchResult{summarize(bencher)})
                                 : work_out_outcome(test, end);
    } else {
        const auto start = std::chrono::steady_clock::now();
        const TestEnd end = test.is_benchmark() ? run_test_body(
                                                      [&] {
                                                          Bencher once(Bencher::Mode::run_once);
                                                          test.bench(once);
                                                      },
                                                      test)
                                                : run_test_body(test.run, test);
        if (job.time_options) {
            completion.exec_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - start);
        }
        completion.outcome = apply_critical_time(work_out_outcome(test, end), test,
                                                 completion.exec_time, job.time_options);
        if (job.attempt) {
            completion.attempt = std::move(job.attempt);
            completion.attempt->failure_message =
                end.kind == TestEnd::Kind::failed_without_text
                    ? "a value of type `" + end.type_name + "` was thrown"
                    : end.message;
        }
    }
    sender.returned = true;
}

}  // namespace runner
