// Both steps open the file the same way (read-write, create, URI names, no mutex since a
// connection never leaves its test's thread), with extended result codes and a busy timeout, and
// hold their connection only while they run, so the tool always finds the file unlocked.
#include "spool_fixture.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "runner/assertions.h"

namespace hook_chain {

// The line breaks and indentation are part of the value, so reformatting the literal changes the
// definition. IF NOT EXISTS makes running it on a file that already has the table harmless.
const std::string_view spool_table_sql =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

namespace {

// Call this straight after the failing call: SQLite's message describes the connection's most
// recent call, and another one in between may replace it. Being noreturn, it can also end a
// function that must return a value.
[[noreturn]] void fail_with(sqlite3* db) {
    runner::fail(sqlite3_errmsg(db));
}

// Owns the handle until release() hands it over. A constructor that throws gets no destructor
// call, so both failure paths below close the handle themselves.
class Connection {
  public:
    explicit Connection(const std::filesystem::path& db_path) {
        int flags =
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
        int result = sqlite3_open_v2(db_path.c_str(), &db_, flags, nullptr);
        if (result != SQLITE_OK) {
            // Without a handle there is no message to ask for; the result code has one.
            std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
            // A failed open usually still yields a handle that has to be closed. The message was
            // copied first, because its text belongs to that handle.
            sqlite3_close(db_);
            db_ = nullptr;
            runner::fail(message);
        }
        // The timeout is in milliseconds: a locked file is retried for up to about 5 seconds
        // before the call reports busy.
        if (sqlite3_extended_result_codes(db_, 1) != SQLITE_OK ||
            sqlite3_busy_timeout(db_, 5000) != SQLITE_OK) {
            std::string message = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            db_ = nullptr;
            runner::fail(message);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { sqlite3_close(db_); }

    sqlite3* get() const { return db_; }
    // The caller must close the returned handle. The destructor then closes a null pointer, which
    // SQLite treats as a no-op.
    sqlite3* release() { return std::exchange(db_, nullptr); }

  private:
    sqlite3* db_ = nullptr;
};

// Must be destroyed before its connection, as sqlite3_close refuses to close while a statement is
// unfinalized. Declaring it after the connection gives that order.
class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_,
                               nullptr) != SQLITE_OK) {
            fail_with(db);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }

    void bind_text(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
        // Parameter indexes start at 1.
        check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
    }
    void bind_int(int index, std::int32_t value) {
        check(sqlite3_bind_int(statement_, index, value));
    }
    // True while a row is available.
    bool step() {
        int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) {
            return true;
        }
        if (result == SQLITE_DONE) {
            return false;
        }
        fail_with(db_);
    }
    sqlite3_stmt* get() const { return statement_; }

  private:
    void check(int result) {
        if (result != SQLITE_OK) {
            fail_with(db_);
        }
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

std::int64_t count_rows(sqlite3* db, std::string_view sql) {
    Statement count(db, sql);
    if (!count.step()) {
        runner::fail("query returned no rows");
    }
    // Checked because sqlite3_column_int64 would quietly convert another type, turning a NULL into
    // 0.
    if (sqlite3_column_type(count.get(), 0) != SQLITE_INTEGER) {
        runner::fail("count column is not an integer");
    }
    return sqlite3_column_int64(count.get(), 0);
}

}  // namespace

void seed_spool(const std::filesystem::path& db_path) {
    Connection connection(db_path);
    // sqlite3_exec wants a null-terminated string, which a string_view does not promise.
    std::string create_table(spool_table_sql);
    if (sqlite3_exec(connection.get(), create_table.c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        fail_with(connection.get());
    }
    Statement insert(connection.get(),
                     "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
                     "VALUES (?1, ?2, ?3, ?4)");
    insert.bind_text(1, "friend");
    insert.bind_text(2, "Hello from integration test");
    insert.bind_int(3, 0);
    insert.bind_int(4, 0);
    // An INSERT yields no row, so the result is false and carries no news; an error does not
    // return but fails the test.
    insert.step();
}

SpoolReader::SpoolReader(const std::filesystem::path& db_path) {
    Connection connection(db_path);
    // The reader borrows Connection for its open and error handling, then takes the handle. A
    // missing file is created empty, so the lack of a table shows only at the first count.
    db_ = connection.release();
}

SpoolReader::~SpoolReader() {
    sqlite3_close(db_);
}

std::int64_t SpoolReader::delivered_count() {
    return count_rows(db_, "SELECT COUNT(*) FROM messages WHERE delivered = 1");
}

std::int64_t SpoolReader::pending_count() {
    return count_rows(db_, "SELECT COUNT(*) FROM messages WHERE delivered = 0");
}

}  // namespace hook_chain
