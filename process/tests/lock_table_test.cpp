// /proc/locks as the kernel writes it: held locks, their waiters and the waiters' waiters.
#include "lock_table.h"

#include <gtest/gtest.h>

namespace process {
namespace {

constexpr const char* kTable =
    "1: POSIX  ADVISORY  WRITE 4242 fe:00:10954341 0 EOF\n"
    "1: -> POSIX  ADVISORY  READ 4243 fe:00:10954341 0 EOF\n"
    "1:  -> FLOCK  ADVISORY  WRITE 4244 fe:00:10954341 0 EOF\n"
    "1: -> POSIX  ADVISORY  WRITE 4245 fe:00:10954341 0 EOF\n"
    "2: FLOCK  ADVISORY  WRITE 900 103:0a:77 0 EOF\n"
    "3: OFDLCK ADVISORY  WRITE -1 00:2e:5 0 EOF\n"
    "3: -> OFDLCK ADVISORY  WRITE -1 00:2e:5 0 EOF\n"
    "4: LEASE  BREAKING  UNLCK 12 00:2e:6 0 EOF\n"
    "5: DELEG  ACTIVE    READ 13 <none>:0 0 EOF\n"
    "6: POSIX  ADVISORY  WRITE 55 fe:00:1\n";

TEST(ParseLockTable, ReadsEveryLockLine) {
    const std::vector<LockEntry> table = parse_lock_table(kTable);
    ASSERT_EQ(table.size(), 8u);
    EXPECT_EQ(table[0].id, 1);
    EXPECT_EQ(table[0].depth, 0);
    EXPECT_EQ(table[0].kind, "POSIX");
    EXPECT_TRUE(table[0].write);
    EXPECT_EQ(table[0].pid, 4242);
    EXPECT_EQ(table[0].major, 0xfeu);
    EXPECT_EQ(table[0].minor, 0u);
    EXPECT_EQ(table[0].inode, 10954341u);
    EXPECT_EQ(table[1].depth, 1);
    EXPECT_FALSE(table[1].write);
    EXPECT_EQ(table[2].depth, 2);
    EXPECT_EQ(table[2].kind, "FLOCK");
    EXPECT_EQ(table[4].major, 0x103u);
    EXPECT_EQ(table[4].minor, 0x0au);
    EXPECT_EQ(table[5].pid, -1);
    // The lease being broken and the inode-less delegation are no locks anyone waits for; the
    // last line is one the dev:inode of which survived.
    EXPECT_EQ(table[7].id, 6);
}

TEST(ParseLockTable, SkipsWhatIsNotALockLine) {
    for (const char* text :
         {"", "\n\n", "x: POSIX ADVISORY WRITE 1 fe:00:1 0 EOF\n", "1: POSIX ADVISORY WRITE 1\n",
          "1: POSIX ADVISORY WRITE 1 fe:1 0\n", "1:   POSIX ADVISORY WRITE 1 fe:00:1 0 EOF\n"}) {
        EXPECT_TRUE(parse_lock_table(text).empty()) << text;
    }
}

TEST(LockWaits, PairsEachWaiterWithWhatItWaitsBehind) {
    const std::vector<LockWait> waits = lock_waits(parse_lock_table(kTable));
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_EQ(waits[0].waiter.pid, 4243);
    EXPECT_EQ(waits[0].blocker.pid, 4242);
    // A waiter's waiter waits behind the request above it, not behind the lock.
    EXPECT_EQ(waits[1].waiter.pid, 4244);
    EXPECT_EQ(waits[1].blocker.pid, 4243);
    EXPECT_EQ(waits[2].waiter.pid, 4245);
    EXPECT_EQ(waits[2].blocker.pid, 4242);
    EXPECT_EQ(waits[3].blocker.pid, -1);
}

TEST(LockWaits, AWaiterWithoutItsLineAboveWaitsForNothingKnown) {
    // The table is read in pieces that need not agree: the holder's line may be gone.
    EXPECT_TRUE(lock_waits(parse_lock_table("7: -> FLOCK  ADVISORY  WRITE 1 fe:00:1 0 EOF\n"
                                            "8: FLOCK  ADVISORY  WRITE 2 fe:00:1 0 EOF\n"))
                    .empty());
}

}  // namespace
}  // namespace process
