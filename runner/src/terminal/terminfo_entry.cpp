// Decoding of compiled terminfo entries. The file is a header of six little-endian 16-bit counts,
// the names line, one byte per boolean, the numbers (16 or 32 bits each, after a pad byte that
// keeps them at an even offset), one 16-bit offset per string into the string table, and the table
// itself. An optional extended part follows at the next even offset: five more counts, then the
// user-defined booleans, numbers, the offsets of their string values and of all their names, and a
// table holding the values followed by the names. Every read goes through Cursor, which refuses to
// step past the end of the bytes.
#include "terminal/terminfo_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace runner {

namespace {

constexpr int kLegacyMagic = 0432;
constexpr int kWideNumbersMagic = 01036;
constexpr std::int32_t kAbsent = -1;
constexpr std::int32_t kCancelled = -2;

class Cursor {
  public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }

    std::string_view take(std::size_t size, const char* what) {
        if (size > remaining()) {
            throw TerminfoError(std::string("truncated ") + what);
        }
        std::string_view part = bytes_.substr(position_, size);
        position_ += size;
        return part;
    }

    std::int32_t int16(const char* what) {
        std::string_view b = take(2, what);
        return static_cast<std::int16_t>(byte(b, 0) | byte(b, 1) << 8);
    }

    std::int32_t int32(const char* what) {
        std::string_view b = take(4, what);
        return static_cast<std::int32_t>(byte(b, 0) | byte(b, 1) << 8 | byte(b, 2) << 16 |
                                         byte(b, 3) << 24);
    }

    // Skips the pad byte that puts the next 16-bit value at an even offset, when there is one.
    void align() {
        if (position_ % 2 != 0 && remaining() > 0) {
            ++position_;
        }
    }

  private:
    static std::uint32_t byte(std::string_view b, std::size_t i) {
        return static_cast<unsigned char>(b[i]);
    }

    std::string_view bytes_;
    std::size_t position_ = 0;
};

std::size_t count(std::int32_t value, const char* what) {
    if (value < 0) {
        throw TerminfoError(std::string("negative ") + what);
    }
    return static_cast<std::size_t>(value);
}

std::vector<std::int32_t> read_numbers(Cursor& cursor, std::size_t n, bool wide) {
    std::vector<std::int32_t> numbers;
    numbers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::int32_t value = wide ? cursor.int32("numbers") : cursor.int16("numbers");
        // Other negative values are not legal; they mean "no value" as well.
        numbers.push_back(value < 0 ? (value == kCancelled ? kCancelled : kAbsent) : value);
    }
    return numbers;
}

std::vector<std::int32_t> read_offsets(Cursor& cursor, std::size_t n) {
    std::vector<std::int32_t> offsets;
    offsets.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        offsets.push_back(cursor.int16("string offsets"));
    }
    return offsets;
}

// The NUL-terminated string at `offset` in `table`; nullopt for an absent or cancelled string.
std::optional<std::string> string_at(std::string_view table, std::int32_t offset) {
    if (offset == kAbsent || offset == kCancelled) {
        return std::nullopt;
    }
    if (offset < 0 || static_cast<std::size_t>(offset) >= table.size()) {
        throw TerminfoError("string offset " + std::to_string(offset) +
                            " outside the string table");
    }
    std::size_t start = static_cast<std::size_t>(offset);
    std::size_t end = table.find('\0', start);
    if (end == std::string_view::npos) {
        throw TerminfoError("unterminated string in the string table");
    }
    return std::string(table.substr(start, end - start));
}

void read_extended(Cursor& cursor, bool wide, TerminfoEntry& entry) {
    std::size_t boolean_count = count(cursor.int16("extended header"), "extended boolean count");
    std::size_t number_count = count(cursor.int16("extended header"), "extended number count");
    std::size_t string_count = count(cursor.int16("extended header"), "extended string count");
    // The number of strings actually stored in the table; the offsets below are counted from the
    // capabilities instead, since absent values have an offset but no string.
    count(cursor.int16("extended header"), "extended string count in table");
    std::size_t table_size = count(cursor.int16("extended header"), "extended table size");
    std::size_t name_count = boolean_count + number_count + string_count;
    std::size_t offset_count = string_count + name_count;

    std::string_view booleans = cursor.take(boolean_count, "extended booleans");
    cursor.align();
    std::vector<std::int32_t> numbers = read_numbers(cursor, number_count, wide);
    std::vector<std::int32_t> offsets = read_offsets(cursor, offset_count);
    std::string_view table = cursor.take(table_size, "extended string table");

    // The values come first in the table; the names start after the last of them.
    std::vector<std::optional<std::string>> values;
    std::size_t names_start = 0;
    for (std::size_t i = 0; i < string_count; ++i) {
        values.push_back(string_at(table, offsets[i]));
        if (values.back()) {
            names_start = std::max(
                names_start, static_cast<std::size_t>(offsets[i]) + values.back()->size() + 1);
        }
    }
    std::string_view names_table = table.substr(names_start);
    std::vector<std::string> names;
    for (std::size_t i = string_count; i < offset_count; ++i) {
        std::optional<std::string> name = string_at(names_table, offsets[i]);
        if (!name) {
            throw TerminfoError("extended capability without a name");
        }
        names.push_back(std::move(*name));
    }

    std::size_t next = 0;
    for (std::size_t i = 0; i < boolean_count; ++i, ++next) {
        if (booleans[i] == 1) {
            entry.extended_booleans.emplace(names[next], true);
        }
    }
    for (std::size_t i = 0; i < number_count; ++i, ++next) {
        if (numbers[i] >= 0) {
            entry.extended_numbers.emplace(names[next], numbers[i]);
        }
    }
    for (std::size_t i = 0; i < string_count; ++i, ++next) {
        if (values[i]) {
            entry.extended_strings.emplace(names[next], std::move(*values[i]));
        }
    }
}

std::string describe_errno(const std::filesystem::path& path, const char* call) {
    return path.string() + ": " + call + ": " + std::strerror(errno);
}

// Closes the descriptor on every way out of read_terminfo_entry.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

std::optional<std::int32_t> TerminfoEntry::number(std::size_t index) const {
    if (index >= numbers.size() || numbers[index] < 0) {
        return std::nullopt;
    }
    return numbers[index];
}

const std::string* TerminfoEntry::string(std::size_t index) const {
    if (index >= strings.size() || !strings[index]) {
        return nullptr;
    }
    return &*strings[index];
}

TerminfoEntry parse_terminfo_entry(std::string_view bytes) {
    Cursor cursor(bytes);
    std::int32_t magic = cursor.int16("header");
    if (magic != kLegacyMagic && magic != kWideNumbersMagic) {
        throw TerminfoError("not a compiled terminfo entry (bad magic number)");
    }
    bool wide = magic == kWideNumbersMagic;
    std::size_t names_size = count(cursor.int16("header"), "names size");
    std::size_t boolean_count = count(cursor.int16("header"), "boolean count");
    std::size_t number_count = count(cursor.int16("header"), "number count");
    std::size_t string_count = count(cursor.int16("header"), "string count");
    std::size_t table_size = count(cursor.int16("header"), "string table size");

    TerminfoEntry entry;
    std::string_view names = cursor.take(names_size, "names");
    entry.names = std::string(names.substr(0, names.find('\0')));

    std::string_view booleans = cursor.take(boolean_count, "booleans");
    for (char flag : booleans) {
        entry.booleans.push_back(flag == 1);
    }
    cursor.align();
    entry.numbers = read_numbers(cursor, number_count, wide);
    std::vector<std::int32_t> offsets = read_offsets(cursor, string_count);
    std::string_view table = cursor.take(table_size, "string table");
    entry.strings.reserve(string_count);
    for (std::int32_t offset : offsets) {
        entry.strings.push_back(string_at(table, offset));
    }

    cursor.align();
    if (cursor.remaining() > 0) {
        read_extended(cursor, wide, entry);
    }
    return entry;
}

TerminfoEntry read_terminfo_entry(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO planted where an entry should be must not hang the run on open.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        throw TerminfoError(describe_errno(path, "open"));
    }
    struct stat status;
    if (::fstat(file.fd, &status) != 0) {
        throw TerminfoError(describe_errno(path, "fstat"));
    }
    if (!S_ISREG(status.st_mode)) {
        throw TerminfoError(path.string() + ": not a regular file");
    }
    if (static_cast<std::uintmax_t>(status.st_size) > kMaxTerminfoFileSize) {
        throw TerminfoError(path.string() + ": larger than " +
                            std::to_string(kMaxTerminfoFileSize) + " bytes");
    }
    // One byte more than fstat promised, to notice a file that grows while it is read.
    std::size_t expected = static_cast<std::size_t>(status.st_size);
    std::string bytes(expected + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw TerminfoError(describe_errno(path, "read"));
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    if (filled > expected) {
        throw TerminfoError(path.string() + ": changed while it was read");
    }
    bytes.resize(filled);
    try {
        return parse_terminfo_entry(bytes);
    } catch (const TerminfoError& error) {
        throw TerminfoError(path.string() + ": " + error.what());
    }
}

}  // namespace runner
