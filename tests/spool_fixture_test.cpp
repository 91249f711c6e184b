/*
 * These tests check the spool fixture from outside, through a second, plain SQLite connection that
 * inspects what seed_spool wrote and plants rows for SpoolReader to count. Each database lives in
 * its own temporary directory, declared first so that connections opened on it close before it is
 * removed. The error test pins SQLite's messages, and with them the moment at which a bad file is
 * noticed.
 */
#include "spool_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "file_ops.h"
#include "suite_test_support.h"
#include "temp_dir.h"

namespace hook_chain {
namespace {

using testing::failure_message;

// A plain connection for looking at and changing the spool behind the fixture's back.
class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    }
    ~RawDb() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        // On failure SQLite allocates the error text and the caller frees it; on success the
        // pointer stays null, which sqlite3_free accepts.
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
    }
    // The first column of every row, as text, joined by "|".
    std::string column(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
        std::string values;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            values += (values.empty() ? "" : "|");
            auto text = sqlite3_column_text(statement, 0);
            // SQLite returns a null pointer for an SQL NULL, which cannot be appended to a string;
            // the word keeps such a row visible.
            values += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        // Needed before the destructor runs, since sqlite3_close fails while a statement is still
        // open.
        sqlite3_finalize(statement);
        return values;
    }

  private:
    sqlite3* db_ = nullptr;
};

// The eight lines of the shared definition, joined by line feeds, nothing after the last: every
// byte counts, since the tool creates the same table with the same text.
TEST(SpoolTable, IsTheSharedDefinition) {
    const std::string indent(12, ' ');
    const std::string expected =
        "CREATE TABLE IF NOT EXISTS messages (\n" + indent +
        "id INTEGER PRIMARY KEY AUTOINCREMENT,\n" + indent + "from_id TEXT NOT NULL,\n" + indent +
        "body TEXT NOT NULL,\n" + indent + "created_at INTEGER NOT NULL,\n" + indent +
        "ttl_seconds INTEGER NOT NULL DEFAULT 0,\n" + indent +
        "delivered INTEGER NOT NULL DEFAULT 0\n" + std::string(8, ' ') + ")";
    // Checks the text built here before it is used as the yardstick; a slip in the indentation
    // above would change the length.
    ASSERT_EQ(expected.size(), 306u);
    EXPECT_EQ(spool_table_sql, expected);
}

TEST(SeedSpool, LeavesOnePendingMessageInTheTable) {
    TempDir dir = TempDir::create();
    std::filesystem::path db = dir.path() / "spool.db";
    seed_spool(db);

    RawDb raw(db);
    // SQLite itself adds sqlite_sequence for a table with AUTOINCREMENT, so two names are expected
    // after one CREATE TABLE.
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              "messages|sqlite_sequence");
    // Joining with || gives NULL if any part is NULL, so one missing value would spoil the whole
    // line. typeof shows that the numbers were stored as integers and not as text.
    EXPECT_EQ(raw.column("SELECT from_id || ',' || body || ',' || created_at || ',' || "
                         "ttl_seconds || ',' || delivered || ',' || typeof(created_at) || ',' || "
                         "typeof(ttl_seconds) FROM messages"),
              "friend,Hello from integration test,0,0,0,integer,integer");
    // Each column reads as name, type, not-null flag, default and key position: "ttl_seconds
    // INTEGER 1 0 0" is not null, defaults to 0 and is no key. coalesce puts "-" for a missing
    // default, which would otherwise turn the entry into NULL.
    EXPECT_EQ(raw.column("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                         "coalesce(dflt_value, '-') || ' ' || pk, ';') FROM pragma_table_info("
                         "'messages')"),
              "id INTEGER 0 - 1;from_id TEXT 1 - 0;body TEXT 1 - 0;created_at INTEGER 1 - 0;"
              "ttl_seconds INTEGER 1 0 0;delivered INTEGER 1 0 0");

    SpoolReader reader(db);
    EXPECT_EQ(reader.delivered_count(), 0);
    EXPECT_EQ(reader.pending_count(), 1);
}

TEST(SpoolReader, CountsOnlyDeliveredOneAndPendingZero) {
    TempDir dir = TempDir::create();
    std::filesystem::path db = dir.path() / "spool.db";
    seed_spool(db);
    {
        RawDb raw(db);
        // With the seeded 0 the delivered values are 0, 1, 1, 2 and -1: two equal 1, one equals 0,
        // and the 2 and -1 belong to neither count.
        raw.exec(
            "INSERT INTO messages (from_id, body, created_at, delivered) VALUES "
            "('a', 'x', 1, 1), ('b', 'y', 2, 1), ('c', 'z', 3, 2), ('d', 'w', 4, -1)");
    }
    SpoolReader reader(db);
    EXPECT_EQ(reader.delivered_count(), 2);
    EXPECT_EQ(reader.pending_count(), 1);
}

TEST(SpoolReader, SeesADeletedRowAsNeitherDeliveredNorPending) {
    TempDir dir = TempDir::create();
    std::filesystem::path db = dir.path() / "spool.db";
    seed_spool(db);
    // The temporary connection closes at the end of this statement, before the reader opens the
    // file.
    RawDb(db).exec("DELETE FROM messages");
    SpoolReader reader(db);
    EXPECT_EQ(reader.delivered_count(), 0);
    EXPECT_EQ(reader.pending_count(), 0);
}

TEST(SpoolFixture, FailsWithSqlitesOwnMessage) {
    TempDir dir = TempDir::create();
    // SQLite creates a missing file but not a missing directory, so opening fails.
    std::filesystem::path no_dir = dir.path() / "missing" / "spool.db";
    EXPECT_EQ(failure_message([&] { seed_spool(no_dir); }), "unable to open database file");

    std::filesystem::path not_a_db = dir.path() / "garbage.db";
    // Opening does not read the header, so this failure comes from the first statement, the CREATE
    // TABLE.
    write_file(not_a_db, std::string(4096, 'x'));
    EXPECT_EQ(failure_message([&] { seed_spool(not_a_db); }), "file is not a database");

    std::filesystem::path empty = dir.path() / "empty.db";
    // Built outside failure_message because opening succeeds on a file that does not exist yet;
    // only the count fails, for want of the table.
    SpoolReader reader(empty);
    EXPECT_EQ(failure_message([&] { reader.delivered_count(); }), "no such table: messages");
}

}  // namespace
}  // namespace hook_chain
