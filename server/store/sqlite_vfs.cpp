/*
 * Wraps SQLite's default VFS in a second, named one that remembers which file each path led to
 * when it was opened. tracking_vfs_name() registers the wrapper once per process and hands back
 * the name a connection must ask for. Opening a file puts a TrackedFile in front of the system's
 * own file object, and later calls on it pass through a table in kMethods to that inner object.
 * The only answer that changes is SQLITE_FCNTL_HAS_MOVED, which also compares the remembered
 * device and inode with what the path names now.
 */
#include "store/sqlite_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstddef>
#include <mutex>

namespace trivia_store {
namespace {

constexpr const char* kName = "ridori-tracking";

// Set inside the call_once below before the wrapper is registered; the x_ functions use it without
// a null check and rely on that order.
sqlite3_vfs* real_vfs = nullptr;

// Our file object; the system VFS's own file object follows it in the same allocation.
struct TrackedFile {
  // Must stay the first member: SQLite passes sqlite3_file pointers, and the casts to TrackedFile
  // need both to share one address.
  sqlite3_file base;
  sqlite3_file* real;
  const char* path;  // SQLite keeps the name it opened with until xClose
  bool known;        // dev and ino were read when the file was opened
  dev_t dev;
  ino_t ino;
};
// Rounds the size up to a multiple of 16 so the system's file object starts suitably aligned: 56
// becomes 71, then 64, while 48 stays 48. x_open and szOsFile must both use this value.
constexpr std::size_t kRealOffset = (sizeof(TrackedFile) + 15) & ~std::size_t{15};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<TrackedFile*>(f)->real; }
// Valid only between a successful open and the close, while the inner object has its method table.
const sqlite3_io_methods* m(sqlite3_file* f) { return real_of(f)->pMethods; }

int x_close(sqlite3_file* f) {
  const int rc = m(f)->xClose(real_of(f));
  // A null method table marks the file as closed to SQLite, whatever the inner close returned.
  // Nothing is freed here, since both objects lie in SQLite's allocation.
  f->pMethods = nullptr;
  return rc;
}
// The forwarders pass the inner object, never f itself, because the system VFS reads its own
// fields behind that pointer.
int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return m(f)->xRead(real_of(f), p, n, at); }
int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  return m(f)->xWrite(real_of(f), p, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return m(f)->xTruncate(real_of(f), size); }
int x_sync(sqlite3_file* f, int flags) { return m(f)->xSync(real_of(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return m(f)->xFileSize(real_of(f), size); }
int x_lock(sqlite3_file* f, int level) { return m(f)->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return m(f)->xUnlock(real_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return m(f)->xCheckReservedLock(real_of(f), out); }
// The system VFS answers first. For SQLITE_FCNTL_HAS_MOVED its "moved" verdict stands, and the
// check here can only turn a 0 into a 1.
int x_file_control(sqlite3_file* f, int op, void* arg) {
  const int rc = m(f)->xFileControl(real_of(f), op, arg);
  if (op != SQLITE_FCNTL_HAS_MOVED || (rc != SQLITE_OK && rc != SQLITE_NOTFOUND)) return rc;
  auto* t = reinterpret_cast<TrackedFile*>(f);
  int* moved = static_cast<int*>(arg);
  // The system VFS did not handle the request, so the result needs a defined starting value.
  if (rc == SQLITE_NOTFOUND) *moved = 0;
  if (*moved == 0 && t->known) {
    struct stat st {};
    // A path that can't be read counts as moved. So does a replaced file: opened as inode 41, the
    // path now leads to inode 42. The device is compared too because inode numbers are unique only
    // within one file system.
    if (::stat(t->path, &st) != 0 || st.st_dev != t->dev || st.st_ino != t->ino) *moved = 1;
  }
  return SQLITE_OK;
}
int x_sector_size(sqlite3_file* f) { return m(f)->xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) { return m(f)->xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
  return m(f)->xShmMap(real_of(f), region, size, extend, p);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return m(f)->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { m(f)->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int remove) { return m(f)->xShmUnmap(real_of(f), remove); }
int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) { return m(f)->xFetch(real_of(f), at, n, p); }
int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return m(f)->xUnfetch(real_of(f), at, p); }

// One table per version of the system VFS's methods, so that SQLite sees exactly what it offers.
sqlite3_io_methods methods_of_version(int version) {
  sqlite3_io_methods io{};
  io.iVersion = version;
  io.xClose = x_close;
  io.xRead = x_read;
  io.xWrite = x_write;
  io.xTruncate = x_truncate;
  io.xSync = x_sync;
  io.xFileSize = x_file_size;
  io.xLock = x_lock;
  io.xUnlock = x_unlock;
  io.xCheckReservedLock = x_check_reserved;
  io.xFileControl = x_file_control;
  io.xSectorSize = x_sector_size;
  io.xDeviceCharacteristics = x_device_characteristics;
  // Methods above the given version stay null from the zero initialisation: version 2 gets the
  // shared-memory calls that WAL uses, but no xFetch.
  if (version >= 2) {
    io.xShmMap = x_shm_map;
    io.xShmLock = x_shm_lock;
    io.xShmBarrier = x_shm_barrier;
    io.xShmUnmap = x_shm_unmap;
  }
  if (version >= 3) {
    io.xFetch = x_fetch;
    io.xUnfetch = x_unfetch;
  }
  return io;
}
// Indexed by version; slot 0 only fills the gap. The tables are static because open files keep
// pointing at them.
const sqlite3_io_methods kMethods[4] = {methods_of_version(1), methods_of_version(1),
                                        methods_of_version(2), methods_of_version(3)};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* t = reinterpret_cast<TrackedFile*>(f);
  // Stays null until the open has succeeded, so SQLite won't call xClose on a file that failed to
  // open.
  t->base.pMethods = nullptr;
  t->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
  t->real->pMethods = nullptr;
  t->path = name;
  t->known = false;
  const int rc = real_vfs->xOpen(real_vfs, name, t->real, flags, out_flags);
  if (rc != SQLITE_OK || !t->real->pMethods) return rc;
  struct stat st {};
  // Runs after the open so that a file just created is found too. SQLite passes a null name for
  // temporary files; those, and files whose stat fails, still open but keep known false.
  if (name && ::stat(name, &st) == 0) {
    t->known = true;
    t->dev = st.st_dev;
    t->ino = st.st_ino;
  }
  const int version = t->real->pMethods->iVersion;
  // Versions outside 1 to 3 fall back to the basic table: 3 picks slot 3, while 4 picks slot 1.
  t->base.pMethods = &kMethods[version >= 1 && version <= 3 ? version : 1];
  return SQLITE_OK;
}

// Everything but opening goes straight to the system VFS.
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return real_vfs->xDelete(real_vfs, name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return real_vfs->xAccess(real_vfs, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return real_vfs->xFullPathname(real_vfs, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { real_vfs->xDlError(real_vfs, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* h, const char* sym))(void) { return real_vfs->xDlSym(real_vfs, h, sym); }
void x_dl_close(sqlite3_vfs*, void* h) { real_vfs->xDlClose(real_vfs, h); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return real_vfs->xRandomness(real_vfs, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return real_vfs->xSleep(real_vfs, us); }
int x_current_time(sqlite3_vfs*, double* t) { return real_vfs->xCurrentTime(real_vfs, t); }
int x_last_error(sqlite3_vfs*, int n, char* out) { return real_vfs->xGetLastError(real_vfs, n, out); }
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* t) { return real_vfs->xCurrentTimeInt64(real_vfs, t); }
// The system-call methods exist only from VFS version 3 on, which registration requires, so they
// are forwarded unchecked.
int x_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
  return real_vfs->xSetSystemCall(real_vfs, name, p);
}
sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs*, const char* name) {
  return real_vfs->xGetSystemCall(real_vfs, name);
}
const char* x_next_system_call(sqlite3_vfs*, const char* name) {
  return real_vfs->xNextSystemCall(real_vfs, name);
}

// Static because SQLite keeps the pointer and links the struct into its own VFS list.
sqlite3_vfs tracking{};

}  // namespace

// Safe to call from several threads. A failed registration is not retried: every later call
// returns nullptr as well.
const char* tracking_vfs_name() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    // A null name asks for the default VFS.
    real_vfs = sqlite3_vfs_find(nullptr);
    // The system VFS of Debian's SQLite offers all of these; a smaller one is left alone.
    if (!real_vfs || real_vfs->iVersion < 3) return;
    tracking.iVersion = 3;
    // SQLite allocates this many bytes per file, so it must cover both objects: an offset of 48
    // and a system size of 120 give 168.
    tracking.szOsFile = static_cast<int>(kRealOffset) + real_vfs->szOsFile;
    tracking.mxPathname = real_vfs->mxPathname;
    tracking.zName = kName;
    tracking.xOpen = x_open;
    tracking.xDelete = x_delete;
    tracking.xAccess = x_access;
    tracking.xFullPathname = x_full_pathname;
    tracking.xDlOpen = x_dl_open;
    tracking.xDlError = x_dl_error;
    tracking.xDlSym = x_dl_sym;
    tracking.xDlClose = x_dl_close;
    tracking.xRandomness = x_randomness;
    tracking.xSleep = x_sleep;
    tracking.xCurrentTime = x_current_time;
    tracking.xGetLastError = x_last_error;
    tracking.xCurrentTimeInt64 = x_current_time_int64;
    tracking.xSetSystemCall = x_set_system_call;
    tracking.xGetSystemCall = x_get_system_call;
    tracking.xNextSystemCall = x_next_system_call;
    // Comes last, since the VFS can be used as soon as it is registered. It is not made the
    // default, so connections that don't name it keep the system VFS.
    registered = sqlite3_vfs_register(&tracking, /*makeDflt=*/0) == SQLITE_OK;
  });
  return registered ? kName : nullptr;
}

}  // namespace trivia_store
