// A thin SQLite VFS over the system's own that remembers, for every file it opens, which file was
// at the path then (device and inode). SQLITE_FCNTL_HAS_MOVED on such a file also says whether
// the path still names it; the system VFS answers that for the main database file only, and
// never for the write-ahead log, which an operator or a cleaner can delete on its own.
#pragma once

namespace trivia_store {

// The VFS's name for sqlite3_open_v2(); registered (not as the default) on the first call.
// Null when it cannot be registered, which leaves the system VFS in use.
const char* tracking_vfs_name();

}  // namespace trivia_store
