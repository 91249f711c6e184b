// The transcript's layout and its escapes, byte for byte: the README shows this layout and users
// read it in failure reports, so any change to it should be a deliberate one.
#include "call_transcript.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace hook_chain {
namespace {

using namespace std::chrono_literals;

TEST(VisibleText, ShowsControlCharactersInvalidBytesAndBackslashes) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text, quotes \" and 'ok'", "plain text, quotes \" and 'ok'"},
        {"a\nb\r\n\tc", "a\\nb\\r\\n\\tc"},
        {std::string("nul\0end", 7), "nul\\0end"},
        {"back\\slash", "back\\\\slash"},
        {"\x1b[31mred\x7f", "\\u{1b}[31mred\\u{7f}"},
        // Well-formed non-ASCII text stays as it is; U+FFFD written by the tool is text too.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd"},
        // Each byte outside well-formed UTF-8 is shown, not replaced: a truncated sequence, a
        // lone continuation byte, an overlong form, a surrogate.
        {"\xff\xfe bad", "\\xff\\xfe bad"},
        {"\xe2\x82 cut", "\\xe2\\x82 cut"},
        {"\x80", "\\x80"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        // C1 controls and characters that print as nothing or reorder the line.
        {"\xc2\x85", "\\u{85}"},
        {"a\xe2\x80\x8b"
         "b\xe2\x80\xae"
         "c\xef\xbb\xbf",
         "a\\u{200b}b\\u{202e}c\\u{feff}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visible_text(c.bytes), c.shown) << c.shown;
    }
}

TEST(VisibleWord, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(visible_word("/usr/bin/zib"), "/usr/bin/zib");
    EXPECT_EQ(visible_word("hook-check"), "hook-check");
    EXPECT_EQ(visible_word(""), "\"\"");
    EXPECT_EQ(visible_word("two words"), "\"two words\"");
    EXPECT_EQ(visible_word("say \"hi\" $HOME `x`"), "\"say \\\"hi\\\" \\$HOME \\`x\\`\"");
    EXPECT_EQ(visible_word("line\nbreak"), "\"line\\nbreak\"");
}

TEST(DescribeEnd, NamesEachWayACallEnds) {
    EXPECT_EQ(describe_end(call_end::Exited{0}), "exit code 0");
    EXPECT_EQ(describe_end(call_end::Exited{3}), "exit code 3");
    EXPECT_EQ(describe_end(call_end::Signalled{SIGKILL}), "ended by signal 9 (SIGKILL)");
    EXPECT_EQ(describe_end(call_end::Signalled{SIGSEGV}), "ended by signal 11 (SIGSEGV)");
    EXPECT_EQ(describe_end(call_end::TimedOut{60s}),
              "did not finish within 60 s, killed with all it started");
    EXPECT_EQ(describe_end(call_end::Broken{"did not start: No such file or directory"}),
              "did not start: No such file or directory");
}

CallRecord hook_check_call() {
    CallRecord call;
    call.label = "hook-check";
    call.command_line = {"/opt/zib/zib", "hook-check"};
    call.added_environment = {{"HOME", "/tmp/.tmpAbC123"},
                              {"QEL_HOME", "/tmp/.tmpAbC123/.qel"},
                              {"ZIB_SESSION_ID", "test-session-x-1"}};
    call.input = R"({"session_id":"test-session-x-1"})";
    call.end = call_end::Exited{3};
    call.took = 4'321'000ns;
    call.stdout_bytes = "  stray\n\nlast\xff";
    call.stderr_bytes = "";
    return call;
}

TEST(FormatCall, LaysOutOneFieldPerLineWithTextsBehindBars) {
    EXPECT_EQ(format_call(hook_check_call()),
              "call hook-check\n"
              "  command: /opt/zib/zib hook-check\n"
              "  env:     HOME=/tmp/.tmpAbC123\n"
              "           QEL_HOME=/tmp/.tmpAbC123/.qel\n"
              "           ZIB_SESSION_ID=test-session-x-1\n"
              "  stdin:   |{\"session_id\":\"test-session-x-1\"}\n"
              "  ended:   exit code 3\n"
              "  took:    0.004 s\n"
              "  stdout:  |  stray\\n\n"
              "           |\\n\n"
              "           |last\\xff\n"
              "  stderr:  (empty)\n");
}

TEST(FormatCall, ABrokenCallHasNoOutputFieldsAndAnEmptyEnvironmentSaysSo) {
    CallRecord call = hook_check_call();
    call.added_environment.clear();
    call.input = "";
    call.end = call_end::Broken{"did not start: No such file or directory"};
    call.took = 0ns;
    EXPECT_EQ(format_call(call),
              "call hook-check\n"
              "  command: /opt/zib/zib hook-check\n"
              "  env:     (nothing added)\n"
              "  stdin:   (empty)\n"
              "  ended:   did not start: No such file or directory\n"
              "  took:    0.000 s\n");
}

// The lines of the stdout field, which the stderr field follows.
std::string stdout_field(const std::string& block) {
    const std::size_t start = block.find("  stdout:");
    return block.substr(start, block.find("\n  stderr:") - start);
}

TEST(FormatCall, CutsEachTextAfter4KiBAndCountsWhatIsLeftOut) {
    struct Case {
        std::string bytes;
        std::string last_shown;  // how the field's shown text ends
        std::string tail;        // the line after it, if any
    };
    const std::string full(kShownBytes, 'a');
    const Case cases[] = {
        {full, "aaa", ""},
        {full + "b", "aaa", "           ... 1 more byte not shown"},
        {full + std::string(5000, 'b'), "aaa", "           ... 5000 more bytes not shown"},
        // A character that straddles the limit is left out whole, never split into bytes that
        // would show as invalid.
        {std::string(kShownBytes - 1, 'a') + "\xc3\xa9" + "z", "aaa",
         "           ... 3 more bytes not shown"},
        // Invalid bytes count one each; the cut falls after the last byte that fits.
        {std::string(kShownBytes - 1, 'a') + "\xff\xff", "aa\\xff",
         "           ... 1 more byte not shown"},
    };
    for (const Case& c : cases) {
        CallRecord call = hook_check_call();
        call.stdout_bytes = c.bytes;
        const std::string field = stdout_field(format_call(call));
        const std::size_t tail_start = field.find("\n           ...");
        const std::string shown = field.substr(0, tail_start);
        EXPECT_TRUE(shown.ends_with(c.last_shown)) << shown.substr(shown.size() - 20);
        EXPECT_EQ(tail_start == std::string::npos ? "" : field.substr(tail_start + 1), c.tail);
        EXPECT_LE(shown.size(), std::string("  stdout:  |").size() + 4 * kShownBytes);
    }
}

}  // namespace
}  // namespace hook_chain
