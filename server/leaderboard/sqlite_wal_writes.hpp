#pragma once

namespace tambola::leaderboard {

// The name of a SQLite VFS over the system's own that gathers a transaction's writes to the
// write-ahead log into one system call. SQLite writes every frame as two (its header, its page),
// about a hundred for a batch of posts; each is a system call and a trip through the file
// system. The gathered bytes reach the file before the write of the commit frame returns, so
// before the commit is visible to any other connection or acknowledged: what a crash of the
// process keeps is unchanged. Registered at the first call; null when it cannot be.
const char* wal_gathering_vfs();

}  // namespace tambola::leaderboard
