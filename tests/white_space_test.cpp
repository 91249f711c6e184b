#include "white_space.h"

#include <gtest/gtest.h>

#include <string>

namespace hook_chain {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"\n\n  \t", ""},
        {"\xc2\xa0\xc2\x85\xe3\x80\x80\xe2\x80\xa8\xe2\x80\xa9\xe1\x9a\x80", ""},  // NBSP, NEL...
        {"\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xaf\xe2\x81\x9f", ""},  // U+2000, U+200A, U+202F, U+205F
        {"  hook output \n", "hook output"},
        {"\xc2\xa0x\xe3\x80\x80", "x"},
        {"a \t b", "a \t b"},  // inner white space stays
        // Look-alikes that are not White_Space: zero width space, BOM, Mongolian vowel separator.
        {"\xe2\x80\x8b", "\xe2\x80\x8b"},
        {"\xef\xbb\xbf", "\xef\xbb\xbf"},
        {"\xe1\xa0\x8e", "\xe1\xa0\x8e"},
        {" \xef\xbf\xbd ", "\xef\xbf\xbd"},  // a replacement character is text
        {" \xff ", "\xff"},                  // bytes that are not UTF-8 stop the trimming
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << "text: " << c.text;
    }
}

}  // namespace
}  // namespace hook_chain
