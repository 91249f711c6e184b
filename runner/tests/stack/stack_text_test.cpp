// A stack taken here must name this file's functions with their file:line, whether it is named
// in the process that took it or in another one (as a crashed worker's is).
#include "stack/stack_text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "stack/captured_stack.h"

namespace runner {
namespace {

// The line of the call in each probe, which its frame must name.
constexpr int kProbeLine = __LINE__ + 2;
[[gnu::noinline]] void probe(CapturedStack& into) {
    capture_stack(into);
    asm volatile("");  // keeps the call from becoming a jump, which would leave no frame here
}

constexpr int kCallerLine = __LINE__ + 2;
[[gnu::noinline]] void probe_caller(CapturedStack& into) {
    probe(into);
    asm volatile("");
}

[[gnu::noinline]] void recurse(CapturedStack& into, int depth) {
    if (depth == 0) {
        capture_stack(into);
    } else {
        recurse(into, depth - 1);
    }
    asm volatile("");
}

std::string here(int line) {
    return std::string(__FILE__).substr(std::string(__FILE__).rfind('/') + 1) + ":" +
           std::to_string(line);
}

// The frames' lines, each without its number.
std::vector<std::string> frame_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
            line = line.substr(colon + 2);
        }
        lines.push_back(line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(StackText, NamesTheProbeAndItsCallerWithFileAndLine) {
    CapturedStack stack{};
    probe_caller(stack);
    const std::vector<std::string> lines = frame_lines(stack_text(stack));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find("probe("), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(here(kProbeLine)), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("probe_caller("), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(here(kCallerLine)), std::string::npos) << lines[1];
}

TEST(StackText, NamesAStackTakenInAnotherProcess) {
    // The child takes the stack into memory both share and ends; the parent names it.
    void* shared = ::mmap(nullptr, sizeof(CapturedStack), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* stack = static_cast<CapturedStack*>(shared);
    const pid_t child = ::fork();
    if (child == 0) {
        probe_caller(*stack);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string text = stack_text(*stack);
    ::munmap(shared, sizeof(CapturedStack));
    EXPECT_NE(text.find(here(kProbeLine)), std::string::npos) << text;
    EXPECT_NE(text.find(here(kCallerLine)), std::string::npos) << text;
}

TEST(StackText, TellsARecursionOnceWithItsCount) {
    CapturedStack stack{};
    recurse(stack, 10);
    const std::string text = stack_text(stack);
    EXPECT_NE(text.find("recurse(runner::CapturedStack&, int) at "), std::string::npos) << text;
    // The innermost call is at another line than the ten that recurse.
    EXPECT_NE(text.find("(and 9 more frames of the same)"), std::string::npos) << text;
}

TEST(StackText, LeavesOutTheRootAndWhatCallsIt) {
    CapturedStack stack{};
    set_stack_root(reinterpret_cast<const void*>(&probe_caller));
    probe_caller(stack);
    const std::string text = stack_text(stack);
    set_stack_root(nullptr);
    EXPECT_EQ(frame_lines(text).size(), 1u) << text;
    EXPECT_NE(text.find(here(kProbeLine)), std::string::npos) << text;
}

TEST(StackText, FallsBackToTheModuleOrTheAddress) {
    CapturedStack stack{};
    stack.count = 3;
    stack.module_count = 2;
    std::snprintf(stack.modules[0], sizeof stack.modules[0], "/nonexistent/libgone.so");
    std::snprintf(stack.modules[1], sizeof stack.modules[1], "%s", "");
    stack.frames[0] = {0x1234, 0, 1};
    stack.frames[1] = {0xabc, CapturedStack::kNoModule, 1};
    // An address past the end of the executable: no symbol covers it.
    stack.frames[2] = {0x7fffffff0, 1, 1};
    EXPECT_EQ(stack_text(stack),
              "  0: /nonexistent/libgone.so+0x1234\n"
              "  1: 0xabc\n"
              "  2: /proc/self/exe+0x7fffffff0\n");
}

TEST(StackText, SaysWhenTheStackWasCut) {
    CapturedStack stack{};
    recurse(stack, 100);
    EXPECT_EQ(stack.count, CapturedStack::kFrames);
    EXPECT_NE(stack_text(stack).find("only its innermost 64 frames were taken"), std::string::npos);
}

}  // namespace
}  // namespace runner
