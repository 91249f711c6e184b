// A private home for one test of zib: a fresh temporary directory with the family's home and
// zibery in it, agents registered the way the family registers them, spool databases seeded
// and read back through SQLite, and shortcuts to run zib's commands against it.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zib_process.h"

namespace zib_test {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);
// Sets an entry's access and modification times, not following a symbolic link there.
void set_file_time(const fs::path& path, std::chrono::system_clock::time_point when);
// Whether an entry is at path, without following a symbolic link there.
bool entry_exists(const fs::path& path);

// The names of the entries in a perch's inbox, sorted: message files in delivery order when
// they were all stored in the same way.
std::vector<std::string> inbox_entries(const fs::path& perch);

// Holds a perch's lock, as every writer of its spool holds it while it sets .has-messages and
// commits its row.
class PerchLock {
  public:
    explicit PerchLock(const fs::path& perch);
    PerchLock(const PerchLock&) = delete;
    PerchLock& operator=(const PerchLock&) = delete;
    ~PerchLock();

  private:
    int fd_ = -1;
};

// A directory in memory (/dev/shm) when the system has one, else the temporary directory: for
// tests that run many processes, where each commit's flush to disk would dominate the time.
fs::path memory_directory();

class Sandbox {
  public:
    // In the system's temporary directory, or below base when one is given.
    explicit Sandbox(const fs::path& base = {});
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox();

    const fs::path& root() const { return root_; }  // holds home and nothing else of ours
    const fs::path& home() const { return home_; }
    fs::path qel() const { return home_ / ".qel"; }
    fs::path zibery() const { return qel() / "zibery"; }
    fs::path perch(const std::string& agent) const { return zibery() / agent; }

    // Lays out a perch: inbox/, info.json naming the session, an empty ready.
    fs::path register_agent(const std::string& agent, const std::string& session_id);
    // Puts inbox/<stamp>-99999.msg in place with the reply-to header and body.
    fs::path add_inbox_message(const std::string& agent, const std::string& stamp,
                               const std::string& sender, const std::string& body);

    // HOME, USERPROFILE and QEL_HOME for this sandbox, plus extra.
    std::map<std::string, std::string> environment(
        const std::map<std::string, std::string>& extra = {}) const;

    ZibRun hook_check(const std::string& session_id,
                      const std::map<std::string, std::string>& extra_environment = {}) const;
    ZibRun hook_idle(const std::string& session_id) const;
    ZibRun deliver(const std::string& agent, const std::string& sender,
                   const std::string& body) const;

  private:
    fs::path root_;
    fs::path home_;
};

// The hook JSON for a session: {"session_id":...}, with the event name when given.
std::string hook_json(const std::string& session_id,
                      const std::optional<std::string>& event = std::nullopt);

struct SpoolRecord {
    std::string from_id;
    std::string body;
    std::int64_t created_at = 0;
    std::int64_t ttl_seconds = 0;
    std::int64_t delivered = 0;
};

// A connection to a spool database, opened as the family's other tools open it.
class SpoolDb {
  public:
    explicit SpoolDb(const fs::path& path);
    SpoolDb(const SpoolDb&) = delete;
    SpoolDb& operator=(const SpoolDb&) = delete;
    ~SpoolDb();

    void execute(const std::string& sql);
    void create_table();
    void insert(const std::string& from_id, const std::string& body, std::int64_t created_at = 0,
                std::int64_t ttl_seconds = 0);
    std::int64_t count(int delivered);
    std::vector<SpoolRecord> rows();
    std::string table_sql();
    std::string integrity();
    sqlite3* handle() { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// The message texts inside a hook output's zib_messages element: the sender and body of each
// message element, markup escapes undone. Fails the test when the output is not the expected
// JSON object.
struct ShownMessage {
    std::string sender;
    std::string body;
    bool operator==(const ShownMessage&) const = default;
};
std::vector<ShownMessage> shown_messages(const std::string& hook_output);

}  // namespace zib_test
