// SQLite access to the spool database.
#include "spool.h"

#include <sqlite3.h>

#include <utility>

#include "failure.h"

namespace zib {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// How often a transaction that found the database busy for a whole busy timeout is tried anew.
constexpr int kBusyAttempts = 4;

bool is_busy(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Finalizes a prepared statement when it goes out of scope.
class Statement {
  public:
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }
    sqlite3_stmt* get() const { return statement_; }

  private:
    sqlite3_stmt* statement_;
};

std::string column_text(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

namespace {

// zib is one thread that opens one connection: SQLite's mutexes and its count of memory in use
// are pure cost on every allocation. Set before SQLite initializes itself, once per process.
bool configure_sqlite() {
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
}

}  // namespace

Spool::Spool(const std::string& path, std::string shown_path) : path_(std::move(shown_path)) {
    static const bool configured = configure_sqlite();
    (void)configured;
    const int rc = sqlite3_open_v2(
        path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw_failure("cannot open spool " + path_ + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The last connection to close would otherwise copy a write-ahead log into the database and
    // flush both, on every drain; SQLite's own checkpoints, when the log has grown, bound it.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A commit must be durable when it returns, whatever the journal: hook-check removes the
    // marker that announces the rows only after it, and a cut that kept the marker's removal
    // but lost the "delivered" mark would hide the rows until some later message. FULL syncs a
    // rollback journal before the database is written (NORMAL may lose a page record there and
    // roll back a zero page: a damaged spool) and the write-ahead log at each commit; EXTRA also
    // syncs the directory once a rollback journal is deleted, which is that journal's commit.
    if (execute("PRAGMA synchronous = EXTRA") != SQLITE_OK) {
        // No destructor runs for a constructor that throws: close the connection here.
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw_failure("cannot open spool " + path_ + ": " + message);
    }
}

Spool::~Spool() {
    // Closing with a transaction still open rolls it back: a crash or failure before commit
    // leaves every message pending.
    sqlite3_close(db_);
}

void Spool::fail(const std::string& what) const {
    throw_failure(what + " " + path_ + ": " + sqlite3_errmsg(db_));
}

sqlite3_stmt* Spool::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

int Spool::execute(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

void Spool::execute_retrying(const char* sql, const char* what) {
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < kBusyAttempts && is_busy(rc); ++attempt) {
        rc = execute(sql);
    }
    if (rc != SQLITE_OK) {
        fail(what);
    }
}

bool Spool::has_messages_table() {
    Statement statement(
        prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messages'"));
    if (statement.get() == nullptr) {
        fail("cannot read spool");
    }
    const int rc = sqlite3_step(statement.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail("cannot read spool");
    }
    return rc == SQLITE_ROW;
}

void Spool::begin() {
    execute_retrying("BEGIN IMMEDIATE", "cannot read spool");
}

std::vector<SpoolRow> Spool::pending(std::int64_t now,
                                     const std::function<bool(const Message&)>& admit) {
    std::vector<SpoolRow> rows;
    Statement select(
        prepare("SELECT id, from_id, body FROM messages WHERE delivered = 0 AND "
                "(ttl_seconds <= 0 OR created_at + ttl_seconds > ?1) ORDER BY id"));
    if (select.get() == nullptr) {
        const std::string message = sqlite3_errmsg(db_);
        if (!has_messages_table()) {
            return rows;  // an empty database file: nothing was ever spooled
        }
        throw_failure("cannot read spool " + path_ + ": " + message);
    }
    sqlite3_bind_int64(select.get(), 1, now);
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        SpoolRow row;
        row.id = sqlite3_column_int64(select.get(), 0);
        row.message.sender = column_text(select.get(), 1);
        row.message.body = column_text(select.get(), 2);
        if (!admit(row.message)) {
            return rows;
        }
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        fail("cannot read spool");
    }
    return rows;
}

void Spool::mark_delivered(const std::vector<SpoolRow>& rows) {
    if (rows.empty()) {
        return;
    }
    Statement update(prepare("UPDATE messages SET delivered = 1 WHERE id = ?1 AND delivered = 0"));
    if (update.get() == nullptr) {
        fail("cannot mark messages delivered in");
    }
    for (const auto& row : rows) {
        sqlite3_bind_int64(update.get(), 1, row.id);
        if (sqlite3_step(update.get()) != SQLITE_DONE) {
            fail("cannot mark messages delivered in");
        }
        sqlite3_reset(update.get());
    }
}

void Spool::commit(const char* what) {
    // A busy COMMIT leaves the transaction open, so it can simply be tried again.
    execute_retrying("COMMIT", what);
}

}  // namespace zib
