// JSON escaping.
#include "report/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace runner {
namespace {

struct TextCase {
    // A std::string rather than a C string, because one case holds a zero byte. That case passes
    // its length explicitly, as a plain literal would end at the zero and test an empty input.
    std::string input;
    std::string expected;
};

TEST(JsonEscape, EscapesExactlyTheSpecialBytes) {
    const TextCase cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(C:\path\file)", R"(C:\\path\\file)"},
        {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {std::string("\0", 1), R"(\u0000)"},
        {"\x01\x07\x0b\x0e\x1b\x1f", R"(\u0001\u0007\u000b\u000e\u001b\u001f)"},
        {"\x7f", R"(\u007f)"},
        // Everything else passes unchanged: the solidus, printable ASCII, UTF-8 sequences and
        // even stray high bytes.
        {"a/b ~ {}", "a/b ~ {}"},
        {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
        {"\x80\xff", "\x80\xff"},
    };
    for (const TextCase& c : cases) {
        // The input is shown as JSON so that control bytes are readable in the failure message.
        // The replace handler is needed for "\x80\xff", which is not valid UTF-8 and would make a
        // strict dump throw.
        EXPECT_EQ(json_escape(c.input), c.expected)
            << "input "
            << nlohmann::json(c.input).dump(-1, ' ', false,
                                            nlohmann::json::error_handler_t::replace);
    }
}

TEST(JsonEscape, EveryAsciiByteReadsBackThroughAJsonParser) {
    std::string all;
    // Stops before 0x80, since lone bytes from there on are not valid UTF-8 and the parser would
    // reject them.
    for (int byte = 0; byte < 0x80; ++byte) {
        all += static_cast<char>(byte);
    }
    const std::string escaped = json_escape(all);
    for (const char c : escaped) {
        // Where char is signed, a high byte would be negative and would wrongly fail the
        // comparison with 0x20.
        const auto byte = static_cast<unsigned char>(c);
        // 0x7f needs its own check because JSON allows it unescaped, so the parse below would not
        // notice it.
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "raw control byte " << int(byte);
    }
    // The quotes are added here because json_escape returns only the inside of the string.
    EXPECT_EQ(nlohmann::json::parse("\"" + escaped + "\"").get<std::string>(), all);
}

}  // namespace
}  // namespace runner
