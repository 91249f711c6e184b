// The terminal sink: which colours a terminal shows and how, what resets it, and the bytes of a
// coloured word compared with what tput prints for real and compiled entries.
#include "terminal/terminal_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "process/child_process.h"
#include "terminal/output_sink.h"
#include "terminal/terminal_choice.h"
#include "terminal/terminfo_entry.h"
#include "terminal_test_support.h"

namespace runner {
namespace {

using terminal_test::fake_environment;
using terminal_test::fixture;

// Stands in for the output beneath a terminal sink and keeps the bytes that reach it. It says it
// is no terminal, so a true is_terminal() must come from the sink around it, and a colour call
// passed down instead of being turned into bytes leaves a marker that breaks the comparison.
class RecordingSink final : public OutputSink {
  public:
    explicit RecordingSink(std::string& record) : record_(record) {}
    void write(std::string_view text) override { record_ += text; }
    bool is_terminal() const override { return false; }
    void set_color(int) override { record_ += "<unexpected set_color>"; }
    void reset_color() override { record_ += "<unexpected reset_color>"; }

  private:
    // A reference, because the sink itself is given away to make_terminal_sink() while the test
    // goes on reading its own string. That string must outlive the sink.
    std::string& record_;
};

// What a terminal sends for colours 0 to 15, one character each: the hexadecimal digit of the
// colour whose sequence is sent, or '-' for nothing.
std::string shown_colors(TerminalColors colors) {
    std::string shown;
    for (int color = 0; color < 16; ++color) {
        std::string sequence = colors.foreground(color);
        if (sequence.empty()) {
            shown += '-';
        } else {
            // Expects sequences of the form "<N>", as the tests' "<%p1%d>" makes them: "<12>"
            // loses its first and last character, and 12 picks 'c'. N must be 0 to 15 to stay
            // within the digits.
            int sent = std::stoi(sequence.substr(1, sequence.size() - 2));
            shown += "0123456789abcdef"[sent];
        }
    }
    return shown;
}

TEST(TerminalColors, ShowsColoursBelowTheCountAndLowersBrightOnesThatAreNot) {
    struct Case {
        int colors;
        std::optional<std::string> set_foreground;
        const char* shown;
    };
    // A colour below the count is shown as it is; a bright one that is not is lowered by 8 and
    // tried again. With 12 colours, 11 stays 'b' and 12 becomes 4. With 4 colours, 9 becomes 1,
    // but 13 becomes 5, which is still too high, so nothing is sent. Without a foreground sequence
    // the count does not matter.
    for (const auto& c : std::vector<Case>{
             {256, "<%p1%d>", "0123456789abcdef"},
             {16, "<%p1%d>", "0123456789abcdef"},
             {12, "<%p1%d>", "0123456789ab4567"},
             {8, "<%p1%d>", "0123456701234567"},
             {4, "<%p1%d>", "0123----0123----"},
             {0, "<%p1%d>", "----------------"},
             {-1, "<%p1%d>", "----------------"},
             {256, std::nullopt, "----------------"},
         }) {
        EXPECT_EQ(shown_colors(TerminalColors(c.colors, c.set_foreground, "")), c.shown)
            << c.colors << " colours";
    }
    // Colours outside 0 to 15 give nothing even on a terminal that has 256 of them.
    TerminalColors many(256, "<%p1%d>", "");
    for (int outside : {-1, 16, 100}) {
        EXPECT_EQ(many.foreground(outside), "") << outside;
    }
}

TEST(TerminalColors, TakesColoursAndResetFromTheEntry) {
    struct Case {
        const char* name;
        int colors;
        std::string red;
        std::string reset;
    };
    // An entry that ends up with no colours still keeps its reset. In "runner-wide" the same red
    // takes the longer 38;5;1 form, since the sequence is the entry's own and not built from a
    // fixed pattern.
    for (const auto& c : std::vector<Case>{
             {"runner-eight", 8, "\x1b[31m", "\x1b[0m"},  // padding removed from the reset
             {"runner-sixteen", 16, "\x1b[31m", "\x1b[m"},
             {"runner-nosetab", 0, "", "\x1b[0m"},
             {"runner-nocount", 0, "", "\x1b[0m"},
             {"runner-sgr-reset", 8, "\x1b[31m", "\x1b[0m\x0f"},  // sgr with all nine off
             {"runner-op-reset", 8, "\x1b[31m", "\x1b[39;49m"},
             {"runner-wide", 256, "\x1b[38;5;1m", "\x1b(B\x1b[m"},
         }) {
        // The checks are shared by all entries, so a failure needs the entry's name to be told
        // apart.
        SCOPED_TRACE(c.name);
        TerminalColors colors = TerminalColors::from_entry(read_terminfo_entry(fixture(c.name)));
        EXPECT_EQ(colors.colors(), c.colors);
        EXPECT_EQ(colors.foreground(kRed), c.red);
        EXPECT_EQ(colors.reset(), c.reset);
    }
    // An entry with no capabilities at all is accepted and has an empty reset.
    EXPECT_EQ(TerminalColors::from_entry(TerminfoEntry{}).reset(), "");
}

// An entry of thousands of wide fields would otherwise make each coloured word cost megabytes.
TEST(TerminalColors, SendsNothingLongerThanAnyTerminalNeeds) {
    namespace cap = terminfo_capability;
    // Each field prints the colour padded to 1024 characters, so a format of 3600 * 9 = 32400
    // bytes would expand to 3600 * 1024 = 3686400.
    std::string wide;
    for (int i = 0; i < 3600; ++i) {
        wide += "%p1%1024d";
    }
    TerminfoEntry entry;
    // The tables are indexed by capability number, so each must reach past the highest index used
    // below. The count of 8 and the ordinary background are there so that the length alone can be
    // why the foreground is empty.
    entry.numbers.assign(cap::kColors + 1, -1);
    entry.numbers[cap::kColors] = 8;
    entry.strings.resize(cap::kSetBackground + 1);
    entry.strings[cap::kSetForeground] = wide;
    entry.strings[cap::kSetBackground] = "\x1b[4%p1%dm";
    entry.strings[cap::kExitAttributes] = std::string(kMaxTerminfoSequence + 1, 'x');
    TerminalColors colors = TerminalColors::from_entry(entry);
    // A sequence that is too long is dropped whole. One cut short could leave the terminal in the
    // middle of an escape, taking the text after it as part of the sequence.
    EXPECT_EQ(colors.foreground(kRed), "");
    EXPECT_EQ(colors.reset(), "");

    // Without exit attributes the reset comes from the original pair, so the limit has to hold on
    // that path too. One byte over it gives nothing, while exactly kMaxTerminfoSequence bytes are
    // kept.
    entry.strings[cap::kExitAttributes] = std::nullopt;
    entry.strings[cap::kOriginalPair] = std::string(kMaxTerminfoSequence + 1, 'x');
    EXPECT_EQ(TerminalColors::from_entry(entry).reset(), "");
    entry.strings[cap::kOriginalPair] = std::string(kMaxTerminfoSequence, 'x');
    EXPECT_EQ(TerminalColors::from_entry(entry).reset().size(), kMaxTerminfoSequence);
}

TEST(TerminalSink, WritesColouredWordsThroughItsOutput) {
    struct Case {
        const char* name;
        bool color_on;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {"runner-eight", true, "test a ... \x1b[32mok\x1b[0m\n"},
             {"runner-eight", false, "test a ... ok\n"},
             // No colour, but the reset is still sent: it is harmless and the terminal's own.
             {"runner-nosetab", true, "test a ... ok\x1b[0m\n"},
         }) {
        // Declared before the sink, which writes into it, so that it is destroyed after it.
        std::string record;
        auto sink =
            make_terminal_sink(std::make_unique<RecordingSink>(record),
                               TerminalColors::from_entry(read_terminfo_entry(fixture(c.name))));
        EXPECT_TRUE(sink->is_terminal());
        sink->write("test a ... ");
        // With colour off just the word may be written, without even the reset; the second case
        // checks this.
        write_colored(*sink, c.color_on, kGreen, "ok");
        sink->write("\n");
        EXPECT_EQ(record, c.expected) << c.name;
    }
}

TEST(TerminalSink, MinttyHasEightColoursOfItsOwn) {
    std::string record;
    auto sink = make_terminal_sink(std::make_unique<RecordingSink>(record),
                                   TerminalColors::builtin_mintty());
    sink->set_color(kCyan);
    // Colour 9 is bright red, which eight colours do not reach, so it is lowered to 1 and sent as
    // 31.
    sink->set_color(9);
    sink->reset_color();
    EXPECT_EQ(record, "\x1b[36m\x1b[31m\x1b[0m");
}

// Returns the raw bytes tput prints for one capability of the named terminal. The exit status is
// not looked at, so callers must judge the output itself.
std::string run_tput(const std::string& name, std::vector<std::string> arguments) {
    process::Command command;
    command.program = TPUT_PROGRAM;
    command.args = {"-T", name};
    command.args.insert(command.args.end(), arguments.begin(), arguments.end());
    // Points tput at the same fixtures that choose_terminal() is given, so both sides read the
    // same entries.
    command.env = {{"TERMINFO", TERMINFO_FIXTURES}};
    process::ProcessOutput output = process::run_to_end(command, "", std::chrono::seconds(60));
    // Throwing ends the test with the real cause; partial output would look like a wrong sequence
    // instead.
    if (output.timed_out) {
        throw std::runtime_error(std::string("tput did not finish: ") + TPUT_PROGRAM);
    }
    return output.stdout_bytes;
}

// The bytes of "word" in each colour, on each terminal, are tput's "setaf" for the colour the
// terminal shows, the word, and tput's "sgr0".
TEST(TerminalSink, ColouredWordsMatchTput) {
    // The position in `shown` is the colour asked for and the character there is the colour sent,
    // in the notation of shown_colors().
    struct Case {
        const char* name;
        const char* shown;
    };
    for (const auto& c : std::vector<Case>{
             {"xterm-256color", "0123456789abcdef"},
             {"xterm", "0123456701234567"},
             {"screen", "0123456701234567"},
             {"linux", "0123456701234567"},
             {"vt100", "----------------"},
             {"runner-eight", "0123456701234567"},
             {"runner-sixteen", "0123456789abcdef"},
             {"runner-nosetab", "----------------"},
         }) {
        SCOPED_TRACE(c.name);
        std::optional<TerminalColors> colors =
            choose_terminal(fake_environment({{"TERM", c.name}, {"TERMINFO", TERMINFO_FIXTURES}}));
        ASSERT_TRUE(colors.has_value());
        // The reset does not depend on the colour, so tput is asked for it once per terminal. An
        // empty answer would let a missing reset pass unnoticed, hence the check after it.
        std::string reset = run_tput(c.name, {"sgr0"});
        ASSERT_FALSE(reset.empty());
        std::string record;
        auto sink = make_terminal_sink(std::make_unique<RecordingSink>(record), std::move(*colors));
        for (int color = 0; color < 16; ++color) {
            // Emptied in place, since the sink keeps writing to this same string for every colour.
            record.clear();
            sink->set_color(color);
            sink->write("word");
            sink->reset_color();
            char shown = c.shown[color];
            // tput takes the colour in decimal, so the hexadecimal digit is converted: 'c' becomes
            // "12". For colour 9 on "xterm" the digit is '1', so tput is asked for setaf 1. A '-'
            // expects no bytes before the word, and tput is not run for it.
            std::string set =
                shown == '-'
                    ? ""
                    : run_tput(
                          c.name,
                          {"setaf", std::to_string(std::stoi(std::string(1, shown), nullptr, 16))});
            EXPECT_EQ(record, set + "word" + reset) << "colour " << color;
        }
    }
}

}  // namespace
}  // namespace runner
