// The sink a run writes its report to: a terminal's only when a terminal was chosen.
#include "terminal/open_output_sink.h"

#include <gtest/gtest.h>

#include "terminal_test_support.h"

namespace runner {
namespace {

using terminal_test::fake_environment;

TEST(OpenOutputSink, IsATerminalOnlyWhenATerminalWasChosen) {
    EXPECT_TRUE(open_output_sink(
                    fake_environment({{"TERM", "runner-eight"}, {"TERMINFO", TERMINFO_FIXTURES}}))
                    ->is_terminal());
    EXPECT_TRUE(open_output_sink(fake_environment({{"TERM", "x"}, {"MSYSCON", "mintty.exe"}}))
                    ->is_terminal());
    EXPECT_FALSE(open_output_sink(fake_environment({}))->is_terminal());
    EXPECT_FALSE(open_output_sink(fake_environment({{"TERM", "no-such-terminal"}}))->is_terminal());
}

}  // namespace
}  // namespace runner
