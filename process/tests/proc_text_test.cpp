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
}

TEST(CommandLineText, JoinsTheArgumentsAndCutsALongOne) {
    EXPECT_EQ(command_line_text("flock\0/h/a\0sleep\0\x36\x30\0"s, 200), "flock /h/a sleep 60");
    EXPECT_EQ(command_line_text("", 200), "");
    // An empty argument keeps its place; control characters show.
    EXPECT_EQ(command_line_text("sh\0\0a\tb\x1b\0"s, 200), "sh  a\\x09b\\x1b");
    EXPECT_EQ(command_line_text("abcdef\0"s, 4), "abcd...");
    EXPECT_EQ(command_line_text("abcd\0"s, 4), "abcd");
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
