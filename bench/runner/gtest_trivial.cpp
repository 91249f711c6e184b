// GoogleTest running N trivial tests (argv[1], default 10000) registered at run time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The empty body leaves a run's time to GoogleTest's own work; main registers all the tests before
// RUN_ALL_TESTS.
class Trivial : public testing::Test {
  public:
    void TestBody() override {}
};

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    for (int i = 0; i < count; ++i) {
        const std::string name = "test_" + std::to_string(i);
        // GoogleTest calls the factory for each test it runs and deletes the object afterwards.
        testing::RegisterTest("Trivial", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              []() -> testing::Test* { return new Trivial; });
    }
    // An argument count of 1 covers just the program name, so GoogleTest does not parse argv[1] or
    // any flag after it.
    int gtest_argc = 1;
    testing::InitGoogleTest(&gtest_argc, argv);
    return RUN_ALL_TESTS();
}
