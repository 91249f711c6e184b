// The driver against a stand-in tool (tools/scripted_zib.sh), which runs the script that each
// test writes into its sandbox home as child.sh.
#include "hook_driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "file_ops.h"
#include "sandbox_home.h"
#include "suite_settings.h"
#include "suite_test_support.h"

namespace hook_chain {
namespace {

using testing::failure_message;

const bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

// A sandbox home whose "tool" runs `script`.
TempDir home_running(const std::string& script) {
    TempDir home = setup_home();
    write_file(home.path() / "child.sh", script);
    return home;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(HookInput, IsCompactJsonWithMembersInOrder) {
    EXPECT_EQ(hook_check_input("test-session-msg-002"), R"({"session_id":"test-session-msg-002"})");
    EXPECT_EQ(hook_idle_input("test-session-idle-004"),
              R"({"session_id":"test-session-idle-004","hook_event_name":"Stop"})");
    EXPECT_EQ(hook_check_input("a\"b\\c\nd\xc3\xa9"), R"({"session_id":"a\"b\\c\nd)"
                                                      "\xc3\xa9\"}");
}

TEST(RunHook, GivesTheToolItsSubcommandAndExactlyTheHookJsonThenEndOfFile) {
    struct Case {
        HookOutput (*run)(const std::filesystem::path&, std::string_view);
        std::string expected;
    };
    const Case cases[] = {
        {run_hook_check, "hook-check|" + hook_check_input("test-session-x-1")},
        {run_hook_idle, "hook-idle|" + hook_idle_input("test-session-x-1")},
    };
    for (const Case& c : cases) {
        TempDir home = home_running("printf '%s|' \"$@\"; cat");
        EXPECT_EQ(c.run(home.path(), "test-session-x-1").stdout, c.expected);
    }
}

TEST(RunHook, DecodesOutputAndKeepsTheExitCode) {
    struct Case {
        std::string script;
        std::string out;
        std::string err;
        std::int32_t exit_code;
    };
    const std::string fffd = "\xef\xbf\xbd";
    const Case cases[] = {
        {"cat >/dev/null; true", "", "", 0},
        {"cat >/dev/null; exit 3", "", "", 3},
        {"cat >/dev/null; printf '{}\\n'; printf 'warning\\n' >&2", "{}\n", "warning\n", 0},
        {"cat >/dev/null; kill -KILL $$", "", "", -1},
        // One U+FFFD per maximal invalid subpart: a lone byte, a truncated sequence, and a lead
        // byte whose continuation is out of range.
        {"cat >/dev/null; printf 'a\\377b\\360\\237\\230c\\340\\200d'; printf '\\300x' >&2",
         "a" + fffd + "b" + fffd + "c" + fffd + fffd + "d", fffd + "x", 0},
        {"cat >/dev/null; printf '\\342\\234\\223 ok\\n\\n'", "\xe2\x9c\x93 ok\n\n", "", 0},
    };
    for (const Case& c : cases) {
        TempDir home = home_running(c.script);
        HookOutput output = run_hook_check(home.path(), "s");
        EXPECT_EQ(output.stdout, c.out) << c.script;
        EXPECT_EQ(output.stderr, c.err) << c.script;
        EXPECT_EQ(output.exit_code, c.exit_code) << c.script;
    }
}

// The variables among `lines` that `names` name, each as NAME=value. (The stand-in tool is a shell,
// which reorders its environment, so only the values can be checked through it; the order is the
// process layer's and is checked there.)
std::vector<std::string> variables(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& name : names) {
        for (const std::string& line : lines) {
            if (line.rfind(name + "=", 0) == 0) {
                found.push_back(line);
            }
        }
    }
    return found;
}

const std::vector<std::string> sandbox_names = {"HOME", "USERPROFILE", "QEL_HOME",
                                                "ZIB_SESSION_ID"};

TEST(RunHook, PointsTheToolAtTheSandboxAndTheSession) {
    TempDir home = home_running("cat >/dev/null; env");
    std::vector<std::string> env =
        lines_of(run_hook_idle(home.path(), "test-session-env-1").stdout);
    std::string h = home.path().string();
    EXPECT_EQ(variables(env, sandbox_names),
              (std::vector<std::string>{"HOME=" + h, "USERPROFILE=" + h, "QEL_HOME=" + h + "/.qel",
                                        "ZIB_SESSION_ID=test-session-env-1"}));
    // The test process's own variables pass through.
    EXPECT_NE(std::find(env.begin(), env.end(), std::string("PATH=") + getenv("PATH")), env.end());
}

TEST(ZibCommand, CarriesTheSandboxButNoSession) {
    ASSERT_EQ(getenv("ZIB_SESSION_ID"), nullptr) << "run this test without ZIB_SESSION_ID";
    TempDir home = home_running("cat >/dev/null; env; printf 'args:%s\\n' \"$#\"");
    Command command = zib_command(home.path());
    EXPECT_EQ(command.program, zib_bin().string());
    EXPECT_TRUE(command.args.empty());

    std::vector<std::string> lines = lines_of(run_zib_command(command, "", "deliver").stdout);
    std::string h = home.path().string();
    EXPECT_EQ(
        variables(lines, sandbox_names),
        (std::vector<std::string>{"HOME=" + h, "USERPROFILE=" + h, "QEL_HOME=" + h + "/.qel"}));
    ASSERT_FALSE(lines.empty()) << "the tool's standard output was empty";
    EXPECT_EQ(lines.back(), "args:0");
}

TEST(RunZibCommand, FeedsTheInputAndReportsFailuresUnderItsLabel) {
    TempDir home = home_running("printf '%s ' \"$@\"; cat; printf 'err' >&2; exit 4");
    Command deliver = zib_command(home.path());
    deliver.args = {"deliver", "chain-agent", "test-sender"};
    HookOutput output = run_zib_command(deliver, "Chain test message\n", "deliver");
    EXPECT_EQ(output.stdout, "deliver chain-agent test-sender Chain test message\n");
    EXPECT_EQ(output.stderr, "err");
    EXPECT_EQ(output.exit_code, 4);

    deliver.program = (home.path() / "no-such-zib").string();
    EXPECT_EQ(failure_message([&] { run_zib_command(deliver, "x", "deliver"); }),
              "deliver failed: " + deliver.program + ": No such file or directory");
}

// Installs other settings for one test and puts the earlier ones back after it.
class WithSettings {
  public:
    explicit WithSettings(const SuiteSettings& settings) { install_suite_settings(settings); }
    ~WithSettings() { install_suite_settings(before_); }

  private:
    SuiteSettings before_ = suite_settings();
};

TEST(RunHook, FailsToSpawnAMissingToolNamingItsPath) {
    TempDir home = home_running("");
    SuiteSettings settings;
    settings.zib_bin = home.path() / "no-such-zib";
    WithSettings missing_tool(settings);
    std::string path = settings.zib_bin->string();
    EXPECT_EQ(failure_message([&] { run_hook_check(home.path(), "s"); }),
              "failed to spawn hook-check: " + path + ": No such file or directory");
    EXPECT_EQ(failure_message([&] { run_hook_idle(home.path(), "s"); }),
              "failed to spawn hook-idle: " + path + ": No such file or directory");
}

TEST(RunHook, AToolThatExitsWithoutReadingItsInputStillGivesItsResult) {
    // More input than a pipe holds makes the broken pipe certain instead of a race.
    TempDir home = home_running("exec 0<&-; printf 'out'; printf 'refused' >&2; exit 3");
    Command deliver = zib_command(home.path());
    HookOutput output = run_zib_command(deliver, std::string(1024 * 1024, 'm'), "deliver");
    EXPECT_EQ(output.stdout, "out");
    EXPECT_EQ(output.stderr, "refused");
    EXPECT_EQ(output.exit_code, 3);
    // The hook input itself, which the tool may well not have read before it ended.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(run_hook_check(home.path(), "s").exit_code, 3);
    }
}

TEST(RunHook, ACallStillRunningAtTheTimeOutIsKilledAndFailsTheTest) {
    // The background sleep holds the output pipes: the driver must kill it too, or wait for it.
    TempDir home = home_running("sleep 60 & wait");
    SuiteSettings settings;
    settings.call_timeout = std::chrono::seconds(1);
    WithSettings short_time_out(settings);
    EXPECT_EQ(failure_message([&] { run_hook_check(home.path(), "s"); }),
              "hook-check did not finish within 1 s");
    EXPECT_EQ(failure_message([&] { run_hook_idle(home.path(), "s"); }),
              "hook-idle did not finish within 1 s");
    EXPECT_EQ(failure_message([&] { run_zib_command(zib_command(home.path()), "", "deliver"); }),
              "deliver did not finish within 1 s");
}

}  // namespace
}  // namespace hook_chain
