// A test executable with 200 generated tests, enough to fill more than two rows of the terse
// report: test 100 fails and tests 60 and 61 are ignored, the rest pass.
#include <string>
#include <vector>

#include "runner/assertions.h"
#include "runner/test_main.h"

int main(int argc, char** argv) {
    std::vector<runner::TestDescriptor> tests;
    for (int i = 1; i <= 200; ++i) {
        runner::TestDescriptor test;
        // Zero-padded, so that table order is byte order.
        std::string number = std::to_string(i);
        test.name = "many::t" + std::string(3 - number.size(), '0') + number;
        test.kind = runner::TestKind::unit;
        if (i == 100) {
            test.run = [] { runner::assert_eq(1 + 1, 3); };
        } else {
            test.run = [] {};
        }
        test.ignore = i == 60 || i == 61;
        tests.push_back(std::move(test));
    }
    runner::test_main(argc, argv, std::move(tests));
    return 0;
}
