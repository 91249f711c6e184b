// The /proc texts as the kernel writes them, and as a process that ends while they are read
// leaves them: cut short or empty.
#include "proc_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

namespace process {
namespace {

using namespace std::string_literals;

TEST(ParseStat, ReadsTheFieldsAfterTheLastParenthesis) {
    struct Case {
        std::string text;
        std::string name;
        char state;
        pid_t parent;
        pid_t session;
        std::uint64_t start;
    };
    const Case cases[] = {
        {"4242 (flock) S 4241 4242 4242 0 -1 4194560 120 0 0 0 0 0 0 0 20 0 1 0 8123456 2269184 "
         "200 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n",
         "flock", 'S', 4241, 4242, 8123456},
        // A name may hold spaces and parentheses of its own.
        {"77 (a) b (c) ) D 1 77 70 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99 0 0\n", "a) b (c) ", 'D', 1,
         70, 99},
        {"9 (sh) Z 8 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0", "sh", 'Z', 8, 9, 5},
    };
    for (const Case& c : cases) {
        const std::optional<StatFields> fields = parse_stat(c.text);
        ASSERT_TRUE(fields) << c.text;
        EXPECT_EQ(fields->name, c.name);
        EXPECT_EQ(fields->state, c.state);
        EXPECT_EQ(fields->parent, c.parent);
        EXPECT_EQ(fields->session, c.session);
        EXPECT_EQ(fields->start_ticks, c.start);
    }
}

TEST(ParseStat, TakesAHostileNameWhole) {
    // A name is whatever a process wrote to its comm, up to 15 bytes: ")" and line ends too.
    for (const std::string& name : {") Z 1 1 1 0 -1"s, "a)\n) R 2"s, "\x1b[41mZ]]>"s, "x)"s}) {
        const std::string text =
            "31 (" + name + ") S 30 31 29 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 77 0 0\n";
        const std::optional<StatFields> fields = parse_stat(text);
        ASSERT_TRUE(fields) << text;
        EXPECT_EQ(fields->name, name);
        EXPECT_EQ(fields->state, 'S');
        EXPECT_EQ(fields->parent, 30);
        EXPECT_EQ(fields->session, 29);
        EXPECT_EQ(fields->start_ticks, 77u);
    }
}

TEST(VisibleText, EscapesWhatCouldMoveTheCursorOrTurnTheText) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"sleep 60", "sleep 60"},
        {"", ""},
        // C0 controls and DEL, an escape sequence among them.
        {"\x1b[41mZ]]>\x1b[0m", "\\x1b[41mZ]]>\\x1b[0m"},
        {"a\tb\nc\rd\x7f\x01", "a\\x09b\\x0ac\\x0dd\\x7f\\x01"},
        // C1 controls: NEL, CSI and the last of them.
        {"a\u0085b\u009b31m\u009f", "a\\u0085b\\u009b31m\\u009f"},
        // Bidirectional overrides and isolates, and a character just beside each range.
        {"x\u202ey\u202az\u2066w\u2069", "x\\u202ey\\u202az\\u2066w\\u2069"},
        {"\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a"},
        // Valid characters of every length stay.
        {"caf\u00e9 \u4e2d \U0001f600", "caf\u00e9 \u4e2d \U0001f600"},
        // Each byte that is not valid UTF-8, alone: stray continuation bytes, a cut sequence, an
        // overlong form, a surrogate, past U+10FFFF, bytes that start nothing.
        {"\x80\xbf", "\\x80\\xbf"},
        {"a\xe2\x80", "a\\xe2\\x80"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xff\xfe", "\\xff\\xfe"},
        // An invalid byte does not take the valid character after it along.
        {"\xe2\u202e", "\\xe2\\u202e"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visible_text(c.text), c.shown) << c.text;
    }
}

TEST(ParseStat, RefusesATextCutShort) {
    for (const std::string text :
         {"", "4242 (flock", "4242 (flock) S 4241 4242 4242 0 -1 41",
          "4242 (flock) S x 4242 4242 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5",
          "4242 (flock) SS 1 4242 4242 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5"}) {
        EXPECT_FALSE(parse_stat(text)) << text;
    }
}

TEST(StateWords, NamesEachState) {
    EXPECT_EQ(state_words('R'), "running");
    EXPECT_EQ(state_words('S'), "sleeping");
    EXPECT_EQ(state_words('D'), "disk wait");
    EXPECT_EQ(state_words('T'), "stopped");
    EXPECT_EQ(state_words('Z'), "zombie");
    EXPECT_EQ(state_words('W'), "state W");
    EXPECT_EQ(state_words('\x1b'), "state \\x1b");
}

TEST(CommandLineText, JoinsTheArgumentsAndCutsALongOne) {
    EXPECT_EQ(command_line_text("flock\0/h/a\0sleep\0\x36\x30\0"s, 200), "flock /h/a sleep 60");
    EXPECT_EQ(command_line_text("", 200), "");
    // An empty argument keeps its place; control characters show.
    EXPECT_EQ(command_line_text("sh\0\0a\tb\x1b\0"s, 200), "sh  a\\x09b\\x1b");
    EXPECT_EQ(command_line_text("abcdef\0"s, 4), "abcd...");
    EXPECT_EQ(command_line_text("abcd\0"s, 4), "abcd");
    // Made visible as any text from /proc is; a cut never splits a character.
    EXPECT_EQ(command_line_text("sh\0\u202e\u0085\xff\0"s, 200), "sh \\u202e\\u0085\\xff");
    EXPECT_EQ(command_line_text("ab\u00e9\0"s, 3), "ab...");
    EXPECT_EQ(command_line_text("a\u4e2d\0"s, 3), "a...");
}

TEST(ParseFdLink, TellsFilesFromPipesAndTheRest) {
    const FdTarget file = parse_fd_link("/tmp/.tmpX/.qel/zibery/a");
    EXPECT_EQ(file.kind, FdTarget::Kind::path);
    EXPECT_EQ(file.path, "/tmp/.tmpX/.qel/zibery/a");
    const FdTarget pipe = parse_fd_link("pipe:[123456]");
    EXPECT_EQ(pipe.kind, FdTarget::Kind::pipe);
    EXPECT_EQ(pipe.inode, 123456u);
    for (const char* other :
         {"socket:[99]", "anon_inode:[eventfd]", "pipe:[]", "pipe:[12x]", "/dev/null (deleted)x"}) {
        const FdTarget target = parse_fd_link(other);
        EXPECT_EQ(target.kind == FdTarget::Kind::pipe, false) << other;
    }
    EXPECT_EQ(parse_fd_link("socket:[99]").kind, FdTarget::Kind::other);
}

TEST(ParseSyscall, TakesTheCallAndItsFirstArgument) {
    const std::optional<SyscallLine> write =
        parse_syscall("1 0x1 0x55d0c0a4e2a0 0x2000 0x0 0x0 0x0 0x7ffd4b3c0a98 0x7f5e1d2f1297\n");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->number, 1);
    EXPECT_EQ(write->first_argument, 1u);
    const std::optional<SyscallLine> flock =
        parse_syscall("73 0x3 0x2 0x0 0x1b6 0x7ff 0x0 0x7f 0x7f");
    ASSERT_TRUE(flock);
    EXPECT_EQ(flock->number, 73);
    EXPECT_EQ(flock->first_argument, 3u);
    for (const char* none : {"running\n", "-1 0x7ffd4b3c0a98 0x7f5e1d2f1297\n", "", "0 12"}) {
        EXPECT_FALSE(parse_syscall(none)) << none;
    }
}

TEST(ParseFdinfoFlags, ReadsTheOctalFlags) {
    EXPECT_EQ(parse_fdinfo_flags("pos:\t0\nflags:\t02000001\nmnt_id:\t15\nino:\t4417\n"), 02000001);
    EXPECT_EQ(*parse_fdinfo_flags("pos:\t0\nflags:\t00\n") & O_ACCMODE, O_RDONLY);
    EXPECT_FALSE(parse_fdinfo_flags("pos:\t0\n"));
    EXPECT_FALSE(parse_fdinfo_flags(""));
}

}  // namespace
}  // namespace process
