// Reading compiled terminfo entries: entries compiled by tic from terminfo/fixtures.ti in both
// layouts, every truncation of them, hand-built hostile entries, and files that are no entries.
#include "terminal/terminfo_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "terminal_test_support.h"

namespace runner {
namespace {

using terminal_test::fixture;
using terminal_test::read_file;
using terminal_test::TempDir;
using terminal_test::write_file;
namespace cap = terminfo_capability;

// Checks the parser from two sides: entries compiled by tic are read from disk with
// read_terminfo_entry, and byte strings assembled here go straight to parse_terminfo_entry. le16
// writes the 16-bit fields that legacy_entry and extended_part put together; a test appends the
// extended part to the legacy one, with a pad byte between them when the string table leaves the
// length odd. A refusal arrives as a TerminfoError, whose message the tests compare in full or by
// a fragment.
std::string le16(int value) {
    // The cast wraps negative values into two's complement, so -1 becomes ff ff and -2 becomes fe
    // ff, low byte first.
    auto v = static_cast<std::uint16_t>(value);
    return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

int magic_of(const std::string& bytes) {
    // The casts to unsigned char stop bytes of 0x80 and above from being sign-extended. The bytes
    // 1a 01 give 0x1a | 0x01 << 8 = 0x11a, which is octal 0432. The caller must pass at least two
    // bytes.
    return static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8;
}

TEST(TerminfoEntry, CapabilitiesSitAtTheirStandardPositions) {
    TerminfoEntry entry = read_terminfo_entry(fixture("runner-positions"));
    EXPECT_EQ(entry.names, "runner-positions|one value per capability the runner reads");
    EXPECT_EQ(entry.number(cap::kColors), 7);
    struct Position {
        std::size_t index;
        const char* value;
    };
    for (auto [index, value] : std::vector<Position>{{cap::kExitAttributes, "SGR0"},
                                                     {cap::kSetAttributes, "SGR"},
                                                     {cap::kOriginalPair, "OP"},
                                                     {cap::kSetForeground, "SETAF"},
                                                     {cap::kSetBackground, "SETAB"}}) {
        ASSERT_NE(entry.string(index), nullptr) << value;
        EXPECT_EQ(*entry.string(index), value);
    }
    EXPECT_EQ(entry.string(0), nullptr);
    // An index far beyond the table answers like an absent capability, with a null pointer, so
    // callers need no bounds check of their own.
    EXPECT_EQ(entry.string(100000), nullptr);
    EXPECT_EQ(entry.number(0), std::nullopt);
}

TEST(TerminfoEntry, ReadsBothLayoutsWithTheirUserDefinedCapabilities) {
    struct Layout {
        const char* name;
        int magic;
        std::int32_t colors;
        std::int32_t user_number;
        const char* user_string;
    };
    // The user number 70000 does not fit in 16 bits, so the second row passes only if the wide
    // layout's numbers are read as 32-bit values.
    for (const auto& layout :
         std::vector<Layout>{{"runner-legacy", 0432, 8, 42, "\x1b]legacy\a"},
                             {"runner-wide", 01036, 256, 70000, "\x1b]wide\a"}}) {
        SCOPED_TRACE(layout.name);
        // Makes sure that the fixture really has the layout this row is about; otherwise both rows
        // could pass on the same layout.
        ASSERT_EQ(magic_of(read_file(fixture(layout.name))), layout.magic);
        TerminfoEntry entry = read_terminfo_entry(fixture(layout.name));
        EXPECT_EQ(entry.number(cap::kColors), layout.colors);
        ASSERT_NE(entry.string(cap::kSetForeground), nullptr);
        EXPECT_EQ(*entry.string(cap::kSetForeground),
                  layout.colors == 8 ? "\x1b[3%p1%dm" : "\x1b[38;5;%p1%dm");
        EXPECT_EQ(entry.extended_booleans,
                  (std::map<std::string, bool, std::less<>>{{"Tc", true}}));
        EXPECT_EQ(entry.extended_numbers,
                  (std::map<std::string, std::int32_t, std::less<>>{{"Zn", layout.user_number}}));
        EXPECT_EQ(entry.extended_strings,
                  (std::map<std::string, std::string, std::less<>>{{"Zs", layout.user_string}}));
    }
    EXPECT_EQ(read_terminfo_entry(fixture("runner-wide")).number(14), 65536);  // pairs
}

// A cut entry is refused, or, when the cut falls exactly after the standard part, read without
// its user-defined part; never read wrongly.
TEST(TerminfoEntry, EveryTruncationIsRefusedOrLosesOnlyTheUserDefinedPart) {
    for (const char* name : {"runner-legacy", "runner-wide"}) {
        std::string whole = read_file(fixture(name));
        // The uncut entry is the reference that each accepted cut is compared with.
        TerminfoEntry full = parse_terminfo_entry(whole);
        int accepted = 0;
        // The loop stops one byte short of the whole, so the complete entry is not counted among
        // the accepted ones.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            // A copy of exactly `length` bytes, so that a read past the cut is caught by ASan.
            std::vector<char> cut(whole.begin(), whole.begin() + static_cast<long>(length));
            try {
                TerminfoEntry entry =
                    parse_terminfo_entry(std::string_view(cut.data(), cut.size()));
                ++accepted;
                EXPECT_EQ(entry.strings, full.strings) << name << " cut at " << length;
                EXPECT_EQ(entry.numbers, full.numbers) << name << " cut at " << length;
                EXPECT_TRUE(entry.extended_strings.empty()) << name << " cut at " << length;
            } catch (const TerminfoError&) {
            }
        }
        EXPECT_LE(accepted, 2)
            << name;  // the cut at the end of the string table, or after its pad byte
    }
}

// Hand-built entries: a header, the names "t|x", no booleans, one number, `offsets` and `table`.
std::string legacy_entry(std::vector<int> offsets, const std::string& table, int string_count = -1,
                         int table_size = -1) {
    // The explicit length keeps the closing NUL, which a plain literal would lose. Four bytes of
    // names after the 12-byte header leave the number at an even offset, so no pad byte is needed
    // before it.
    std::string names("t|x\0", 4);
    // Six 16-bit fields: magic, names size, booleans, numbers, string count and table size. The
    // last two normally follow from the arguments; passing a value of 0 or more makes the header
    // disagree with the data behind it.
    std::string bytes = le16(0432) + le16(static_cast<int>(names.size())) + le16(0) + le16(1) +
                        le16(string_count >= 0 ? string_count : static_cast<int>(offsets.size())) +
                        le16(table_size >= 0 ? table_size : static_cast<int>(table.size()));
    bytes += names + le16(8);
    for (int offset : offsets) {
        bytes += le16(offset);
    }
    return bytes + table;
}

std::string extended_part(int booleans, int numbers, int strings, int items, int size,
                          const std::string& rest) {
    // `items` counts the offsets that follow: one for each string value and one for the name of
    // each capability. One string alone therefore needs 2, and three booleans with one string need
    // 1 + 4 = 5.
    return le16(booleans) + le16(numbers) + le16(strings) + le16(items) + le16(size) + rest;
}

TEST(TerminfoEntry, SoundHandBuiltEntriesAreRead) {
    std::string table("ab\0c\0", 5);
    // Offsets 0 and 3 point at "ab" and "c" in the table. The negative offsets -1 and -2 mark
    // strings without a value, and both read as nullopt while keeping their place in the list.
    TerminfoEntry plain = parse_terminfo_entry(legacy_entry({0, -1, 3, -2}, table));
    EXPECT_EQ(plain.names, "t|x");
    EXPECT_EQ(plain.number(0), 8);
    ASSERT_EQ(plain.strings.size(), 4u);
    EXPECT_EQ(plain.strings[0], "ab");
    EXPECT_EQ(plain.strings[1], std::nullopt);
    EXPECT_EQ(plain.strings[2], "c");
    EXPECT_EQ(plain.strings[3], std::nullopt);

    // A string table of odd size: a pad byte, then one user-defined string "Xs" = "v".
    std::string odd("ab\0", 3);
    // Both offsets are 0 because names are counted from the end of the values: "v" starts at byte
    // 0 of the table, and "Xs" at byte 0 of what follows "v" and its NUL.
    std::string user = extended_part(0, 0, 1, 2, 5, le16(0) + le16(0) + std::string("v\0Xs\0", 5));
    TerminfoEntry extended =
        parse_terminfo_entry(legacy_entry({0}, odd) + std::string(1, '\0') + user);
    EXPECT_EQ(extended.strings[0], "ab");
    EXPECT_EQ(extended.extended_strings,
              (std::map<std::string, std::string, std::less<>>{{"Xs", "v"}}));
}

TEST(TerminfoEntry, HostileEntriesAreRefused) {
    std::string table("ab\0", 3);
    // The cases below damage this entry in one place each. Its table has 3 bytes, so appended
    // extended parts need a pad byte first.
    std::string sound = legacy_entry({0}, table);
    struct Hostile {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // substr(2) keeps everything after the magic, and substr(4) everything after the names size.
    // Offset 3 is the first one past the 3-byte table, and -3 the first negative value that has no
    // meaning of its own.
    std::vector<Hostile> cases{
        {"empty file", "", "truncated header"},
        {"not an entry", "GIF89a" + std::string(40, '\0'), "bad magic"},
        {"byte-swapped magic", le16(0x1a01) + sound.substr(2), "bad magic"},
        {"negative names size", le16(0432) + le16(-4) + sound.substr(4), "negative names size"},
        {"names past the end", le16(0432) + le16(30000) + sound.substr(4), "truncated names"},
        {"string count past the end", legacy_entry({0}, table, 5000), "truncated"},
        {"table size past the end", legacy_entry({0}, table, -1, 200), "truncated string table"},
        {"offset past the table", legacy_entry({3}, table), "outside the string table"},
        {"far offset", legacy_entry({30000}, table), "outside the string table"},
        {"illegal negative offset", legacy_entry({-3}, table), "outside the string table"},
        {"unterminated string", legacy_entry({0}, "abc"), "unterminated string"},
        {"half an extended header", sound + std::string(1, '\0') + le16(1),
         "truncated extended header"},
        {"negative extended count",
         sound + std::string(1, '\0') + extended_part(-1, 0, 0, 0, 0, ""), "negative"},
        {"extended offsets past the end",
         sound + std::string(1, '\0') +
             extended_part(3, 0, 1, 5, 2, std::string(4, '\1') + le16(0)),
         "truncated string offsets"},
        {"extended table past the end",
         sound + std::string(1, '\0') + extended_part(0, 0, 1, 2, 900, le16(0) + le16(0)),
         "truncated extended string table"},
        {"extended name outside its table",
         sound + std::string(1, '\0') +
             extended_part(0, 0, 1, 2, 5, le16(0) + le16(40) + std::string("v\0Xs\0", 5)),
         "outside the string table"},
    };
    for (const auto& c : cases) {
        // A std::string has a readable NUL behind its last byte, which would hide a read one byte
        // too far; the vector has no such byte.
        std::vector<char> copy(c.bytes.begin(), c.bytes.end());
        try {
            parse_terminfo_entry(std::string_view(copy.data(), copy.size()));
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const TerminfoError& error) {
            // Matching the message shows that the intended check refused the entry, not an earlier
            // one that happened to fail.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
}

// Turns the outcome into text that can be compared: the error message, or "read" on success, so an
// entry accepted by mistake shows up as a plain mismatch.
std::string read_error(const std::filesystem::path& path) {
    try {
        read_terminfo_entry(path);
    } catch (const TerminfoError& error) {
        return error.what();
    }
    return "read";
}

TEST(ReadTerminfoEntry, RefusesWhatIsNotASmallRegularFileAndSaysWhy) {
    TempDir dir;
    std::filesystem::path missing = dir.path() / "missing";
    EXPECT_EQ(read_error(missing), missing.string() + ": open: No such file or directory");
    EXPECT_EQ(read_error(dir.path()), dir.path().string() + ": not a regular file");

    // A FIFO would block a plain open until a writer came; it is refused at once.
    std::filesystem::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_error(fifo), fifo.string() + ": not a regular file");

    std::filesystem::path huge = dir.path() / "huge";
    std::string sound = read_file(fixture("runner-eight"));
    write_file(huge, sound);
    // The file still begins with a sound entry and is one byte over the limit, so its size is the
    // only reason to refuse it.
    std::filesystem::resize_file(huge, kMaxTerminfoFileSize + 1);
    EXPECT_EQ(read_error(huge), huge.string() + ": larger than 1048576 bytes");

    std::filesystem::path garbage = dir.path() / "garbage";
    // These 12 bytes are as long as a full header, so the magic number is what fails, not the
    // length.
    write_file(garbage, "not terminfo");
    EXPECT_EQ(read_error(garbage),
              garbage.string() + ": not a compiled terminfo entry (bad magic number)");

    std::filesystem::path cut = dir.path() / "cut";
    // Where the middle falls depends on the fixture, so only the start of the message is checked,
    // not which section was cut.
    write_file(cut, sound.substr(0, sound.size() / 2));
    EXPECT_NE(read_error(cut).find(cut.string() + ": truncated"), std::string::npos);
}

}  // namespace
}  // namespace runner
