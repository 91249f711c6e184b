// The JUnit file's way to disk: whole or not at all, and no temporary file left beside it however
// the process ends short of a kill. The end of a process is tried in a child process, where the
// exit cleanups run as they would on an ending signal.
#include "report/junit_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process/process_end.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

class JunitFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/junit-file-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
        target_ = (directory_ / "test.xml").string();
    }
    void TearDown() override { fs::remove_all(directory_); }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(directory_)) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }

    std::string text() const {
        std::ifstream file(target_);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

    // Runs `work` in a child process that then ends the way an ending signal ends it: the exit
    // cleanups run, nothing else does.
    template <typename Work>
    void in_ending_child(Work work) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            work();
            process::commit_normal_end();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    fs::path directory_;
    std::string target_;
};

TEST_F(JunitFileTest, TheEndOfTheProcessRemovesAFileNotYetRenamed) {
    // (how far the writing got when the process ended) -> the file then in place, if any
    const struct {
        const char* case_name;
        bool finished;
    } cases[] = {{"still writing", false}, {"renamed", true}};
    for (const auto& c : cases) {
        in_ending_child([&] {
            FileBeingWritten file(target_);
            file.write("<?xml");
            if (c.finished) {
                file.finish();
            }
            // The process ends here, with the file in whatever state it is.
        });
        if (c.finished) {
            EXPECT_EQ(names(), std::vector<std::string>{"test.xml"}) << c.case_name;
            EXPECT_EQ(text(), "<?xml") << c.case_name;
            fs::remove(target_);
        } else {
            EXPECT_EQ(names(), std::vector<std::string>{}) << c.case_name;
        }
    }
}

TEST_F(JunitFileTest, ReplaceFileLeavesOnlyTheWholeFile) {
    replace_file(target_, "first");
    replace_file(target_, "second, longer");
    EXPECT_EQ(names(), std::vector<std::string>{"test.xml"});
    EXPECT_EQ(text(), "second, longer");
    EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

}  // namespace
}  // namespace runner
