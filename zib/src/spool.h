// The spool database, <perch>/spool.db: messages that other tools of the family store for one
// agent, as rows of the table messages. zib only drains it (deliver keeps its messages as inbox
// files). A row is pending while delivered is 0 and becomes 1 once a hook-check has handed it
// over; rows are kept, never deleted. created_at is in Unix seconds and ttl_seconds gives a
// lifetime after it, 0 (or less) meaning none, so a row with created_at 0 and ttl_seconds 0 is
// always delivered.
//
// A drain runs in a transaction started with BEGIN IMMEDIATE, which takes the write lock at
// once: two hook-checks can never both read the same pending row and deliver it twice, and no
// transaction ever has to upgrade a read lock (which SQLite refuses without waiting). A lock
// held by another process is waited for (the busy timeout), and the transaction is retried a
// few times before the wait is given up. Marking messages delivered is not flushed: losing that
// mark in a power failure only shows the messages again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "message.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zib {

struct SpoolRow {
    std::int64_t id = 0;
    Message message;
};

class Spool {
  public:
    // Opens the database file at path, which must exist (a missing file is not created here; a
    // symbolic link is refused) and must hold no symbolic link above it either; messages name
    // the file as shown_path.
    Spool(const std::string& path, std::string shown_path);

    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    // Starts the write transaction of a drain.
    void begin();
    // The pending, unexpired rows in id order, as long as admit takes them. A database without
    // the table has none.
    std::vector<SpoolRow> pending(std::int64_t now,
                                  const std::function<bool(const Message&)>& admit);
    void mark_delivered(const std::vector<SpoolRow>& rows);
    void commit(const char* what = "cannot commit to spool");

  private:
    [[noreturn]] void fail(const std::string& what) const;
    sqlite3_stmt* prepare(const char* sql);
    bool has_messages_table();
    // Runs one statement without results; returns SQLite's result code.
    int execute(const char* sql);
    // Runs sql until it stops reporting a busy database or the retries run out.
    void execute_retrying(const char* sql, const char* what);

    std::string path_;
    sqlite3* db_ = nullptr;
};

}  // namespace zib
