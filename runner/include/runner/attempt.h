// Which attempt of a test is running. With retries (--retries, TEST_RETRIES or an entry's
// .retries(n)) a test that fails is run again; a test can read its attempt number, for instance
// to keep what it leaves behind apart per attempt. Children started through the process layer on
// the test's thread find the same number in TEST_ATTEMPT while retries are on.
#pragma once

namespace runner {

// 1 for the first attempt, 2 for the first retry, and so on; 1 outside a test and whenever
// retries are off.
unsigned current_attempt() noexcept;

}  // namespace runner
