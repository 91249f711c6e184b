// SQLite access to the spool database.
#include "spool.h"

#include <sqlite3.h>

#include <utility>

#include "failure.h"

namespace zib {

const char* const kCreateMessagesTable =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

// An index of the pending rows only, so that a drain finds them without reading every row
// ever delivered (rows are kept). Spools that zib creates have it; with others a drain reads
// the whole table, as their writers made it.
const char* const kCreatePendingIndex =
    "CREATE INDEX IF NOT EXISTS messages_pending ON messages (id) WHERE delivered = 0";

namespace {

constexpr int kBusyTimeoutMs = 5000;
// How often a transaction that found the database busy for a whole busy timeout is tried anew.
constexpr int kBusyAttempts = 4;
// The size of the write-ahead log, in pages, at which deliver copies it back into the database:
// every hook-check reads the whole log when it opens the spool.
constexpr int kCheckpointFrames = 24;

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
    Statement& operator=(Statement&& other) noexcept {
        std::swap(statement_, other.statement_);
        return *this;
    }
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

Spool::Spool(const std::string& path, std::string shown_path, Use use)
    : path_(std::move(shown_path)) {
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
    // The last connection to close would otherwise copy the log into the database and flush
    // both, on every run; the log is copied back when it grows instead.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Every run of zib is the only connection when it opens the spool, so SQLite rebuilds its
    // index of the log by reading the whole log, and believes none of it copied back yet. With
    // SQLite's own checkpoints the log would then only grow, and once past their threshold every
    // commit would copy it all back again. So the log is copied back and emptied (a truncating
    // checkpoint) whenever it passes a small size: opening stays cheap. The two flushes of a
    // checkpoint are left to deliver, which flushes on every commit anyway and runs far less
    // often than the hook; a hook-check never waits for the disk.
    if (use == Use::store) {
        sqlite3_wal_hook(db_, &Spool::after_commit, nullptr);
    } else {
        sqlite3_wal_autocheckpoint(db_, 0);
    }
    const char* settings =
        use == Use::store ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL";
    if (execute(settings) != SQLITE_OK) {
        // No destructor runs for a constructor that throws: close the connection here.
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw_failure("cannot open spool " + path_ + ": " + message);
    }
}

int Spool::after_commit(void*, sqlite3* db, const char* schema, int log_frames) {
    if (log_frames >= kCheckpointFrames) {
        // A reader in the way only postpones it to a later commit.
        (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    return SQLITE_OK;
}

void Spool::lay_out_new_spool() {
    // Small pages: a hook-check that opens the spool reads the whole log to index it, and the
    // log holds a page for every page a commit touched. Not being able to switch to the log
    // (another connection has the file open) only costs speed.
    (void)execute("PRAGMA page_size = 1024");
    (void)execute("PRAGMA journal_mode = WAL");
    new_spool_ = true;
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

void Spool::add_message(const std::string& sender, const std::string& body, std::int64_t created_at,
                        std::int64_t ttl_seconds) {
    const char* const what = "cannot store the message in";
    for (int attempt = 1;; ++attempt) {
        execute_retrying("BEGIN IMMEDIATE", what);
        const char* const insert_sql =
            "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)";
        Statement insert(prepare(insert_sql));
        // No table yet: it is created in the same transaction as the row, so no reader ever
        // sees a database with the table half made. (Creating it only when it is missing spares
        // every other deliver the parsing of its definition.)
        if (insert.get() == nullptr && !has_messages_table()) {
            if (execute(kCreateMessagesTable) != SQLITE_OK ||
                (new_spool_ && execute(kCreatePendingIndex) != SQLITE_OK)) {
                const std::string message = sqlite3_errmsg(db_);
                rollback();
                throw_failure(std::string(what) + " " + path_ + ": " + message);
            }
            insert = Statement(prepare(insert_sql));
        }
        int rc = SQLITE_ERROR;
        if (insert.get() != nullptr) {
            sqlite3_bind_text(insert.get(), 1, sender.data(), static_cast<int>(sender.size()),
                              SQLITE_STATIC);
            sqlite3_bind_text(insert.get(), 2, body.data(), static_cast<int>(body.size()),
                              SQLITE_STATIC);
            sqlite3_bind_int64(insert.get(), 3, created_at);
            sqlite3_bind_int64(insert.get(), 4, ttl_seconds);
            rc = sqlite3_step(insert.get());
        }
        if (rc != SQLITE_DONE) {
            const std::string message = sqlite3_errmsg(db_);
            rollback();
            if (is_busy(rc) && attempt < kBusyAttempts) {
                continue;
            }
            throw_failure(std::string(what) + " " + path_ + ": " + message);
        }
        commit(what);
        return;
    }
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

void Spool::rollback() noexcept {
    if (!sqlite3_get_autocommit(db_)) {
        execute("ROLLBACK");
    }
}

}  // namespace zib
