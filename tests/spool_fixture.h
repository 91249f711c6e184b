// The spool database of a perch, as the tests lay it out before the tool runs and read it back
// after: one `messages` table in <perch>/spool.db.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

struct sqlite3;

namespace hook_chain {

// The table's definition, shared with the tool byte for byte.
extern const std::string_view spool_table_sql;

// Creates spool.db with the table and one pending message from "friend" with the body
// "Hello from integration test", created_at 0 and ttl_seconds 0, then closes it. Every SQLite
// error fails the test with SQLite's own message.
void seed_spool(const std::filesystem::path& db_path);

// A connection for reading the spool back; closed when it goes away.
class SpoolReader {
  public:
    explicit SpoolReader(const std::filesystem::path& db_path);
    SpoolReader(const SpoolReader&) = delete;
    SpoolReader& operator=(const SpoolReader&) = delete;
    ~SpoolReader();

    std::int64_t delivered_count();  // rows with delivered = 1
    std::int64_t pending_count();    // rows with delivered = 0

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace hook_chain
