// Choosing the sink: TERM, the order of the terminfo directories, the two places an entry may lie
// in a directory, entries found but unreadable, names that must not be looked up, and the
// built-in mintty terminal. Three fixture entries that differ only in their foreground sequence
// ("a0", "b0", "c0" for colour 0) tell which copy was found.
#include "terminal/terminal_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "terminal/terminfo_search.h"
#include "terminal_test_support.h"

namespace runner {
namespace {

using terminal_test::fake_environment;
using terminal_test::install_fixture;
using terminal_test::read_file;
using terminal_test::TempDir;
using terminal_test::write_file;

constexpr const char* kName = "runner-tag";

// Which tagged copy was chosen: "a", "b", "c", or "none".
std::string chosen(const std::map<std::string, std::string>& settings) {
    std::optional<TerminalColors> colors = choose_terminal(fake_environment(settings));
    if (!colors) {
        return "none";
    }
    std::string sequence = colors->foreground(0);
    return sequence.empty() ? "no colour" : sequence.substr(0, 1);
}

class TerminalChoice : public testing::Test {
  protected:
    // Installs tagged copy `tag` as the entry "runner-tag" in directory `dir` under `subdirectory`.
    void install(const std::string& tag, const std::string& dir,
                 const std::string& subdirectory = "r") {
        install_fixture("runner-tag-" + tag, path(dir), subdirectory, kName);
    }
    std::string path(const std::string& dir) const { return (root_.path() / dir).string(); }

    TempDir root_;
};

TEST_F(TerminalChoice, SearchesTheDirectoriesInOrder) {
    install("a", "terminfo");
    install("b", "dirs1");
    install("c", "dirs2");
    install("c", "home/.terminfo");
    std::filesystem::create_directories(path("empty"));
    std::string dirs = path("dirs1") + ":" + path("dirs2");

    struct Case {
        const char* what;
        std::map<std::string, std::string> settings;
        const char* expected;
    };
    std::vector<Case> cases{
        {"TERMINFO first", {{"TERMINFO", path("terminfo")}, {"TERMINFO_DIRS", dirs}}, "a"},
        {"then TERMINFO_DIRS in order",
         {{"TERMINFO", path("empty")}, {"TERMINFO_DIRS", dirs}},
         "b"},
        {"missing directories are passed over",
         {{"TERMINFO", path("missing")}, {"TERMINFO_DIRS", path("missing") + "::" + path("dirs2")}},
         "c"},
        {"TERMINFO naming a file is passed over",
         {{"TERMINFO", path("terminfo") + "/r/" + kName}, {"TERMINFO_DIRS", path("dirs1")}},
         "b"},
        {"home when TERMINFO_DIRS is not set",
         {{"TERMINFO", path("empty")}, {"HOME", path("home")}},
         "c"},
        {"no home when TERMINFO_DIRS is set",
         {{"TERMINFO_DIRS", path("empty")}, {"HOME", path("home")}},
         "none"},
        {"nowhere", {{"HOME", path("empty")}}, "none"},
    };
    for (auto& c : cases) {
        c.settings["TERM"] = kName;
        EXPECT_EQ(chosen(c.settings), c.expected) << c.what;
    }
    EXPECT_EQ(chosen({{"TERMINFO", path("terminfo")}}), "none") << "TERM unset";
}

TEST_F(TerminalChoice, LooksUnderTheFirstLetterThenItsHexadecimalCode) {
    install("a", "both", "r");
    install("b", "both", "72");
    install("c", "hex", "72");
    EXPECT_EQ(chosen({{"TERM", kName}, {"TERMINFO", path("both")}}), "a");
    EXPECT_EQ(chosen({{"TERM", kName}, {"TERMINFO", path("hex")}}), "c");
    // The code is lower case: "z" is 7a, not 7A.
    install_fixture("runner-tag-a", path("upper"), "7A", "zed");
    EXPECT_EQ(chosen({{"TERM", "zed"}, {"TERMINFO", path("upper")}}), "none");
    std::filesystem::rename(path("upper") + "/7A", path("upper") + "/7a");
    EXPECT_EQ(chosen({{"TERM", "zed"}, {"TERMINFO", path("upper")}}), "a");
}

// The first entry found is the terminal's. One that cannot be read leaves the choice to the next
// rule, the built-in mintty terminal and then plain output, as if there were no entry; a sound
// entry further down the search is not this terminal's.
TEST_F(TerminalChoice, AnEntryFoundButUnreadableFallsBackToTheNextChoice) {
    std::string sound = read_file(terminal_test::fixture("runner-tag-a"));
    write_file(path("truncated") + "/r/" + kName, sound.substr(0, 40));
    write_file(path("garbage") + "/r/" + kName, "#!/bin/sh\necho not an entry\n");
    std::filesystem::create_directories(path("fifo") + "/r");
    ASSERT_EQ(::mkfifo((path("fifo") + "/r/" + kName).c_str(), 0600), 0);
    std::filesystem::create_directories(path("directory") + "/r/" + kName);
    install("b", "next");

    for (const char* broken : {"truncated", "garbage", "fifo", "directory"}) {
        EXPECT_EQ(
            chosen({{"TERM", kName}, {"TERMINFO", path(broken)}, {"TERMINFO_DIRS", path("next")}}),
            "none")
            << broken;
        std::optional<TerminalColors> mintty =
            choose_terminal(fake_environment({{"TERM", kName},
                                              {"TERMINFO", path(broken)},
                                              {"TERMINFO_DIRS", path("next")},
                                              {"MSYSCON", "mintty.exe"}}));
        ASSERT_TRUE(mintty.has_value()) << broken;
        EXPECT_EQ(mintty->foreground(1), "\x1b[31m") << broken;
    }
    // A broken entry under the first letter is found before a sound one under the code.
    write_file(path("mixed") + "/r/" + kName, sound.substr(0, 40));
    install("c", "mixed", "72");
    EXPECT_EQ(chosen({{"TERM", kName}, {"TERMINFO", path("mixed")}}), "none");
    // A sound entry first is used whatever lies behind it.
    install("a", "sound-first");
    install("b", "sound-first", "72");
    EXPECT_EQ(chosen({{"TERM", kName},
                      {"TERMINFO", path("sound-first")},
                      {"TERMINFO_DIRS", path("truncated")}}),
              "a");
}

TEST_F(TerminalChoice, NeverLooksUpANameThatLeavesTheDirectory) {
    // Sound entries where each name would lead if it were used as a path.
    install_fixture("runner-tag-a", path("db"), "s", "sub/name");
    install_fixture("runner-tag-a", path("db"), ".", "x");
    install_fixture("runner-tag-a", path(""), "r", "escaped");
    for (const char* name : {"sub/name", "./x", "../r/escaped", "..", ".", ""}) {
        EXPECT_EQ(chosen({{"TERM", name}, {"TERMINFO", path("db")}, {"TERMINFO_DIRS", path("db")}}),
                  "none")
            << '"' << name << '"';
    }
    for (const char* name : {"xterm", "screen.xterm-256color", "a..b", "..x", "x.."}) {
        EXPECT_TRUE(is_safe_terminal_name(name)) << name;
    }
}

TEST_F(TerminalChoice, AnEmptyEntryInTerminfoDirsIsTheSharedDirectory) {
    // "2621" is shipped in /usr/share/terminfo only.
    if (!std::filesystem::exists("/usr/share/terminfo/2/2621")) {
        GTEST_SKIP() << "/usr/share/terminfo/2/2621 is not installed";
    }
    EXPECT_NE(chosen({{"TERM", "2621"}, {"TERMINFO_DIRS", path("missing") + ":"}}), "none");
    EXPECT_NE(chosen({{"TERM", "2621"}, {"TERMINFO_DIRS", ""}}), "none");
    EXPECT_EQ(chosen({{"TERM", "2621"}, {"TERMINFO_DIRS", path("missing")}}), "none");
}

TEST(MinttyChoice, IsTheFallbackWhenTermHasNoEntry) {
    struct Case {
        std::map<std::string, std::string> settings;
        std::optional<std::string> red;
    };
    std::vector<Case> cases{
        {{{"TERM", "no-such-terminal"}, {"MSYSCON", "mintty.exe"}}, "\x1b[31m"},
        {{{"TERM", "no-such-terminal"}, {"MSYSCON", "sh.exe"}}, std::nullopt},
        {{{"TERM", "no-such-terminal"}}, std::nullopt},
        {{{"MSYSCON", "mintty.exe"}}, std::nullopt},
        // An entry that is found comes first.
        {{{"TERM", "runner-tag-b"}, {"TERMINFO", TERMINFO_FIXTURES}, {"MSYSCON", "mintty.exe"}},
         "b1"},
    };
    for (const auto& c : cases) {
        std::optional<TerminalColors> colors = choose_terminal(fake_environment(c.settings));
        ASSERT_EQ(colors.has_value(), c.red.has_value());
        if (colors) {
            EXPECT_EQ(colors->foreground(kRed), *c.red);
        }
    }
    TerminalColors mintty = *choose_terminal(
        fake_environment({{"TERM", "no-such-terminal"}, {"MSYSCON", "mintty.exe"}}));
    EXPECT_EQ(mintty.colors(), 8);
    EXPECT_EQ(mintty.foreground(14), "\x1b[36m");
    EXPECT_EQ(mintty.reset(), "\x1b[0m");
}

}  // namespace
}  // namespace runner
