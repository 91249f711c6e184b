// Reads /proc/locks into entries and pairs each blocked request with the lock it waits behind,
// so that a hung test's report can say which process holds what its tool is stuck on. A line that
// does not read as the kernel writes it is skipped, never guessed at.

#include "lock_table.h"

#include "proc_text.h"

namespace process {
namespace {

// "fe:00:1234": major and minor in hexadecimal, the inode in decimal.
bool read_device_inode(std::string_view word, LockEntry& entry) {
    const std::size_t first = word.find(':');
    const std::size_t second = word.rfind(':');
    if (first == std::string_view::npos || second == first) {
        return false;
    }
    return read_number(word.substr(0, first), entry.major, 16) &&
           read_number(word.substr(first + 1, second - first - 1), entry.minor, 16) &&
           read_number(word.substr(second + 1), entry.inode);
}

bool parse_line(std::string_view line, LockEntry& entry) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || !read_number(line.substr(0, colon), entry.id)) {
        return false;
    }
    line.remove_prefix(colon + 2);
    // A waiter's arrow stands one column further right for each level below the first.
    std::size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ') {
        ++spaces;
    }
    if (line.substr(spaces, 3) == "-> ") {
        entry.depth = static_cast<int>(spaces) + 1;
        line.remove_prefix(spaces + 3);
    } else if (spaces != 0) {
        return false;
    }
    entry.kind = std::string(next_word(line));
    const std::string_view mode = next_word(line);
    const std::string_view access = next_word(line);
    if (entry.kind.empty() || mode.empty()) {
        return false;
    }
    if (access == "WRITE") {
        entry.write = true;
    } else if (access != "READ") {
        return false;  // a lease being broken, say: nobody waits for it as for a lock
    }
    return read_number(next_word(line), entry.pid) && read_device_inode(next_word(line), entry);
}

}  // namespace

std::vector<LockEntry> parse_lock_table(std::string_view text) {
    std::vector<LockEntry> table;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        LockEntry entry;
        if (parse_line(text.substr(0, end), entry)) {
            table.push_back(std::move(entry));
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return table;
}

std::vector<LockWait> lock_waits(const std::vector<LockEntry>& table) {
    std::vector<LockWait> waits;
    for (std::size_t at = 0; at < table.size(); ++at) {
        if (table[at].depth == 0) {
            continue;
        }
        for (std::size_t above = at; above-- > 0;) {
            if (table[above].id == table[at].id && table[above].depth == table[at].depth - 1) {
                waits.push_back({table[at], table[above]});
                break;
            }
        }
    }
    return waits;
}

}  // namespace process
