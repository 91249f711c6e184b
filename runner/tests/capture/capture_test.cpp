// A test's captured output as the runner hands it on: what the test wrote, the note of a call
// still in flight when it is given up on, then what the runner found as it stopped the test.
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

TEST(CaptureBuffer, TheStopReportEndsTheOutputWhateverTheTestWritesAfterIt) {
    CaptureBuffer buffer;
    buffer.append("call head\n");
    EXPECT_FALSE(buffer.has_stop_report());
    buffer.set_stop_report("\nprocesses\n");
    EXPECT_TRUE(buffer.has_stop_report());
    buffer.append("call end\n");
    EXPECT_EQ(buffer.take(), "call head\ncall end\n\nprocesses\n");
}

TEST(CaptureBuffer, AGivenUpTestShowsItsStopNoteBeforeTheStopReport) {
    CaptureBuffer buffer;
    buffer.append("call head\n");
    buffer.set_stop_note([] { return std::string("  ended:   still running\n"); });
    buffer.set_stop_report("\nprocesses\n");
    EXPECT_EQ(buffer.copy_as_stopped(), "call head\n  ended:   still running\n\nprocesses\n");
}

TEST(CaptureBuffer, OnlyTheFirstStopReportStays) {
    // A test stopped at its limit and then interrupted: the processes as they were before any
    // signal are the ones that explain the hang.
    CaptureBuffer buffer;
    buffer.set_stop_report("");
    EXPECT_FALSE(buffer.has_stop_report());
    buffer.set_stop_report("first\n");
    buffer.set_stop_report("second\n");
    EXPECT_EQ(buffer.copy_as_stopped(), "first\n");
    EXPECT_EQ(buffer.take(), "first\n");
}

}  // namespace
}  // namespace runner
