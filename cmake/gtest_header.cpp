// The translation unit that compiles GoogleTest's header once, for the test executables to reuse
// (cmake/test_headers.cmake).
#include <gtest/gtest.h>
