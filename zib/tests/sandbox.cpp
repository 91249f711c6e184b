// Temporary homes, perches and spool databases for zib's tests.
#include "sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace zib_test {

// Open, write and flush failures all leave the stream in a failed state, so the one test after
// flush() covers them. Parent directories are not created, so the target directory must already
// exist.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    // Inserting an empty file's buffer sets failbit on text, but str() still returns an empty
    // string, so an empty file is not an error.
    text << file.rdbuf();
    return text.str();
}

// A dangling symbolic link counts as an entry. So does a path whose status cannot be read for a
// reason other than absence, since only not_found gives false.
bool entry_exists(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

void set_file_time(const fs::path& path, std::chrono::system_clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    // Rounding down keeps the nanosecond part between 0 and 999,999,999, as utimensat requires.
    // For 1.5 s before the epoch this gives -2 s and 500,000,000 ns; truncation would give -1 s
    // and a negative remainder, which is rejected.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const timespec time{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count())};
    const timespec times[2] = {time, time};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("cannot set the time of " + path.string());
    }
}

std::vector<std::string> inbox_entries(const fs::path& perch) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(perch / "inbox")) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator yields entries in no specified order, so results are comparable only
    // after sorting.
    std::sort(names.begin(), names.end());
    return names;
}

// The lock is taken on the perch directory itself, so no lock file appears in it. O_CLOEXEC
// matters because a flock lasts as long as any descriptor of the same open: a program started
// meanwhile would otherwise keep the lock after the destructor closes fd_.
PerchLock::PerchLock(const fs::path& perch)
    : fd_(::open(perch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // Without LOCK_NB this waits until the current holder lets go. A second PerchLock on the same
    // perch in one thread would therefore wait forever, as each open locks separately.
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
        throw std::runtime_error("cannot lock perch " + perch.string());
    }
}

PerchLock::~PerchLock() {
    ::close(fd_);
}

fs::path memory_directory() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error)) {
        return "/dev/shm";
    }
    return fs::temp_directory_path();
}

Sandbox::Sandbox(const fs::path& base) {
    // mkdtemp overwrites the X's in this string, so it must be mutable, and root_ can be set only
    // after the call. Only the last path component is created, so base must exist.
    std::string pattern =
        ((base.empty() ? fs::temp_directory_path() : base) / "zib-test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    home_ = root_ / "home";
    // zibery() is derived from home_, so this must follow the assignment above.
    fs::create_directories(zibery());
}

Sandbox::~Sandbox() {
    std::error_code ignored;
    // Entries cannot be removed from a directory that lacks the owner's write and search bits, so
    // these are put back first, on root_ alone and not on what lies below. Errors are dropped
    // because a destructor must not throw.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

fs::path Sandbox::register_agent(const std::string& agent, const std::string& session_id) {
    const fs::path dir = perch(agent);
    fs::create_directories(dir / "inbox");
    nlohmann::ordered_json info;
    info["zib_id"] = agent;
    info["started"] = "12:00:00 PDT";
    info["mode"] = "listen";
    // The test process's own pid, so the registered pid belongs to a running process while the
    // test runs.
    info["pid"] = ::getpid();
    info["session_id"] = session_id;
    info["state"] = "listener";
    write_file(dir / "info.json", info.dump());
    // Written last, so on a first registration ready never appears before a complete info.json.
    write_file(dir / "ready", "");
    return dir;
}

// The agent must be registered first, since the inbox is not created here. Reusing a stamp for the
// same agent replaces the earlier message, because rename overwrites its target.
fs::path Sandbox::add_inbox_message(const std::string& agent, const std::string& stamp,
                                    const std::string& sender, const std::string& body) {
    // As every writer must: under a name that does not end in .msg, then renamed into place.
    const fs::path path = perch(agent) / "inbox" / (stamp + "-99999.msg");
    const fs::path temporary = perch(agent) / "inbox" / (stamp + "-99999.msg.tmp");
    write_file(temporary, "__REPLY_TO__:" + sender + "\n" + body);
    fs::rename(temporary, path);
    return path;
}

std::map<std::string, std::string> Sandbox::environment(
    const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> environment{
        {"HOME", home_.string()},
        {"USERPROFILE", home_.string()},
        {"QEL_HOME", qel().string()},
    };
    for (const auto& [name, value] : extra) {
        // Assignment rather than insertion lets extra override HOME, USERPROFILE or QEL_HOME.
        environment[name] = value;
    }
    return environment;
}

// The hook JSON carries no event name here, whereas hook_idle sends "Stop".
ZibRun Sandbox::hook_check(const std::string& session_id,
                           const std::map<std::string, std::string>& extra_environment) const {
    return run_zib({{"hook-check"}, hook_json(session_id), environment(extra_environment)});
}

ZibRun Sandbox::hook_idle(const std::string& session_id) const {
    return run_zib({{"hook-idle"}, hook_json(session_id, "Stop"), environment()});
}

ZibRun Sandbox::deliver(const std::string& agent, const std::string& sender,
                        const std::string& body) const {
    // The body goes in the field that holds the hook JSON in the other runs, not among the
    // arguments.
    return run_zib({{"deliver", agent, sender}, body, environment()});
}

std::string hook_json(const std::string& session_id, const std::optional<std::string>& event) {
    nlohmann::ordered_json input;
    input["session_id"] = session_id;
    // Without an event the key is left out altogether rather than written as null.
    if (event) {
        input["hook_event_name"] = *event;
    }
    return input.dump();
}

namespace {

// SQLITE_ROW and SQLITE_DONE count as success so that results of sqlite3_step can be passed too.
// The message is the connection's latest error, so call this before using db for anything else
// that could replace it.
void check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

}  // namespace

SpoolDb::SpoolDb(const fs::path& path) {
    // A missing database file is created, but not its directory. SQLITE_OPEN_URI makes a path
    // starting with "file:" read as a URI, and SQLITE_OPEN_NOMUTEX means two threads must not use
    // this connection at once.
    const int rc = sqlite3_open_v2(
        path.c_str(), &db_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    check(db_, rc, "open");
    sqlite3_extended_result_codes(db_, 1);
    // A lock held by another connection is retried for up to 5000 ms before a call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
}

SpoolDb::~SpoolDb() {
    // sqlite3_close refuses while statements are open, so any that a test prepares through
    // handle() must be finalized first.
    sqlite3_close(db_);
}

void SpoolDb::execute(const std::string& sql) {
    check(db_, sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
}

// An existing table is left as it is. SQLite keeps the column text as written, so its line breaks
// and indentation come back from table_sql().
void SpoolDb::create_table() {
    execute(
        "CREATE TABLE IF NOT EXISTS messages (\n"
        "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "            from_id TEXT NOT NULL,\n"
        "            body TEXT NOT NULL,\n"
        "            created_at INTEGER NOT NULL,\n"
        "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
        "            delivered INTEGER NOT NULL DEFAULT 0\n"
        "        )");
}

// id and delivered take their defaults, so a new row starts with delivered 0. Text is bound up to
// its first NUL character.
void SpoolDb::insert(const std::string& from_id, const std::string& body, std::int64_t created_at,
                     std::int64_t ttl_seconds) {
    sqlite3_stmt* statement = nullptr;
    check(db_,
          sqlite3_prepare_v2(db_,
                             "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
                             "VALUES (?1, ?2, ?3, ?4)",
                             -1, &statement, nullptr),
          "prepare insert");
    sqlite3_bind_text(statement, 1, from_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 3, created_at);
    sqlite3_bind_int64(statement, 4, ttl_seconds);
    const int rc = sqlite3_step(statement);
    // Finalizing before the check means a failed insert does not leave the statement open when
    // check throws.
    sqlite3_finalize(statement);
    check(db_, rc, "insert");
}

std::int64_t SpoolDb::count(int delivered) {
    sqlite3_stmt* statement = nullptr;
    check(db_,
          sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM messages WHERE delivered = ?1", -1,
                             &statement, nullptr),
          "prepare count");
    sqlite3_bind_int(statement, 1, delivered);
    check(db_, sqlite3_step(statement), "count");
    // COUNT(*) yields one row even when nothing matches, so there is a value to read: 0.
    const std::int64_t value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

std::vector<SpoolRecord> SpoolDb::rows() {
    sqlite3_stmt* statement = nullptr;
    check(db_,
          sqlite3_prepare_v2(db_,
                             "SELECT from_id, body, created_at, ttl_seconds, delivered FROM "
                             "messages ORDER BY id",
                             -1, &statement, nullptr),
          "prepare rows");
    std::vector<SpoolRecord> records;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        // SQLite's text pointers last only until the next step, so the record copies them into
        // strings.
        records.push_back(
            SpoolRecord{reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                        sqlite3_column_int64(statement, 2), sqlite3_column_int64(statement, 3),
                        sqlite3_column_int64(statement, 4)});
    }
    sqlite3_finalize(statement);
    // The loop ends on completion or on an error; this check tells them apart, so a partial list
    // is never returned as the full one.
    check(db_, rc, "rows");
    return records;
}

std::string SpoolDb::table_sql() {
    sqlite3_stmt* statement = nullptr;
    check(db_,
          sqlite3_prepare_v2(db_, "SELECT sql FROM sqlite_master WHERE name = 'messages'", -1,
                             &statement, nullptr),
          "prepare schema");
    std::string sql;
    // Without a messages table there is no row, and the result is an empty string.
    if (sqlite3_step(statement) == SQLITE_ROW) {
        sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return sql;
}

std::string SpoolDb::integrity() {
    sqlite3_stmt* statement = nullptr;
    check(db_, sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &statement, nullptr),
          "prepare integrity_check");
    std::string result;
    // Only the first row is read: "ok" for a sound database, otherwise the first problem reported.
    if (sqlite3_step(statement) == SQLITE_ROW) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return result;
}

namespace {

// One pass from left to right, so output is never unescaped again: "&amp;lt;" becomes "&lt;", not
// "<". An ampersand that starts none of the four escapes is copied unchanged.
std::string unescape_markup(std::string text) {
    const std::pair<const char*, const char*> escapes[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    std::string plain;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [escape, character] : escapes) {
            if (text.compare(i, std::strlen(escape), escape) == 0) {
                plain += character;
                i += std::strlen(escape);
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            plain += text[i++];
        }
    }
    return plain;
}

}  // namespace

std::vector<ShownMessage> shown_messages(const std::string& hook_output) {
    std::vector<ShownMessage> shown;
    // With exceptions turned off, invalid JSON gives a discarded value, which is not an object and
    // so fails the next test.
    const auto document = nlohmann::json::parse(hook_output, nullptr, false);
    if (!document.is_object() || !document.contains("hookSpecificOutput")) {
        ADD_FAILURE() << "not a hook output object: " << hook_output;
        return shown;
    }
    const std::string context = document["hookSpecificOutput"].value("additionalContext", "");
    const std::string open = "<zib_messages>\n";
    const std::string close = "</zib_messages>";
    // The last condition requires the first closing tag to be the one at the very end, which rules
    // out a second element or a raw closing tag in a body.
    if (!context.starts_with(open) || !context.ends_with(close) ||
        context.find(close) != context.size() - close.size()) {
        ADD_FAILURE() << "not one zib_messages element: " << context;
        return shown;
    }
    std::string_view rest(context);
    // Leaves only the message lines. With none, the loop is skipped and an empty list is returned
    // without a failure.
    rest = rest.substr(open.size(), rest.size() - open.size() - close.size());
    while (!rest.empty()) {
        // Each message is one line: <message from="...">body</message>, with no raw '<' inside.
        const auto end = rest.find("</message>\n");
        if (!rest.starts_with("<message") || end == std::string_view::npos) {
            ADD_FAILURE() << "malformed message element in: " << context;
            return shown;
        }
        std::string_view element = rest.substr(0, end);
        rest.remove_prefix(end + std::string_view("</message>\n").size());
        const auto tag_end = element.find('>');
        std::string_view tag = element.substr(0, tag_end);
        std::string_view body = element.substr(tag_end + 1);
        ShownMessage message;
        if (const auto from = tag.find(" from=\""); from != std::string_view::npos) {
            // Skips the 7 characters of the attribute's opening, then drops the closing quote:
            // from the tag <message from="ann" the value is ann" and the sender ann. This relies
            // on from being the last attribute. Without one, sender stays empty.
            std::string_view value = tag.substr(from + 7);
            message.sender = unescape_markup(std::string(value.substr(0, value.size() - 1)));
        }
        // Must look at the body before unescaping, since a correctly escaped '<' becomes a raw one
        // afterwards. The failure is recorded, yet the message is still added.
        if (body.find('<') != std::string_view::npos) {
            ADD_FAILURE() << "raw '<' inside a message body: " << context;
        }
        message.body = unescape_markup(std::string(body));
        shown.push_back(std::move(message));
    }
    return shown;
}

}  // namespace zib_test
