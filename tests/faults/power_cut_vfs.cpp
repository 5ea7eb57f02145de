/*
 * Sits between SQLite and the platform's default VFS and decides what a disk would hold if the
 * power failed at a chosen operation. SQLite's calls pass through to the real file, while
 * successful writes and truncates of database, WAL and rollback journal files are also recorded in
 * a FileState. A sync moves the recorded state into the durable image, and cut() writes the files
 * back from those images. All callbacks share one static World, which arm() resets before a run. A
 * run is arm(), then the SQLite work, then closing the connections, then cut().
 */
#include "tests/faults/power_cut_vfs.h"

#include "tests/support/files.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

namespace faults {
namespace {

// The unit in which cut() decides what survived: a write that spans several of these can land in
// part.
constexpr std::int64_t kSector = 512;

// One change made since the last sync, kept in call order so that cut() can replay it over the
// durable image. For a truncate, data stays empty.
struct Pending {
  bool truncate = false;
  std::int64_t offset = 0;  // the new size for a truncate
  std::string data;
};

// What one file holds: at its last sync, now (as the page cache sees it), and what came between.
struct FileState {
  // Replaced as a whole by x_sync; cut() starts from it in both modes.
  std::string durable;
  std::string current;
  std::vector<Pending> pending;
};

// The callbacks change this without a lock, so the connections using the VFS must not run on
// several threads at once. under is non-null while a PowerCutVfs exists and doubles as the mark
// that the place is taken.
struct World {
  sqlite3_vfs* under = nullptr;
  sqlite3_vfs vfs{};
  std::map<std::string, FileState> files;
  std::uint64_t ops = 0;
  std::uint64_t cut_at = 0;
  bool dead = false;
  int write_error = 0;
  bool read_only = false;
  bool model = true;
  CutMode mode = CutMode::drop_all;
  std::mt19937_64 rng;

  // Counts one write, truncate, sync or delete; false once the power is gone.
  bool step() {
    if (dead) return false;
    ++ops;
    // The operation that reaches the cut is itself refused: with cut_at 5, operations 1 to 4 go
    // through and the fifth returns false. The counter then stands still, because a dead world
    // returns before counting.
    if (cut_at != 0 && ops >= cut_at) dead = true;
    return !dead;
  }
};

World& world() {
  static World w;
  return w;
}

// SQLite allocates szOsFile bytes and sees them as an sqlite3_file, so base must stay the first
// member for the casts to hold. real is a separate allocation owned by this handle; state belongs
// to World.
struct CutFile {
  sqlite3_file base;
  sqlite3_file* real;
  FileState* state;  // null for files the model does not track (temporary files)
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<CutFile*>(f)->real; }
FileState* state_of(sqlite3_file* f) { return reinterpret_cast<CutFile*>(f)->state; }

void apply_write(std::string& image, std::int64_t offset, const char* data, std::size_t size) {
  const auto end = static_cast<std::size_t>(offset) + size;
  // A write beyond the end fills the gap with zeros, as a sparse file reads back: 10 bytes at
  // offset 512 of a 100-byte image give 522 bytes, with 100 to 511 zero.
  if (image.size() < end) image.resize(end, '\0');
  std::memcpy(image.data() + offset, data, size);
}

// Works after the cut too, so that connections can still be closed and their real handles freed
// before cut() rewrites the files.
int x_close(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  std::free(real);
  return rc;
}

int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  if (world().dead) return SQLITE_IOERR_READ;
  sqlite3_file* real = real_of(f);
  return real->pMethods->xRead(real, buf, amount, offset);
}

int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  // Checked before step(), so a write refused by the simulated disk fault is not counted and
  // cannot trigger the cut.
  if (world().write_error) return world().write_error;
  if (!world().step()) return SQLITE_IOERR_WRITE;
  sqlite3_file* real = real_of(f);
  const int rc = real->pMethods->xWrite(real, buf, amount, offset);
  // The model follows the real file only on success. A write refused by step() never gets here, so
  // the interrupted operation leaves nothing in pending for cut() to keep.
  if (rc == SQLITE_OK) {
    if (FileState* s = state_of(f)) {
      const auto* bytes = static_cast<const char*>(buf);
      apply_write(s->current, offset, bytes, static_cast<std::size_t>(amount));
      s->pending.push_back({false, offset, std::string(bytes, static_cast<std::size_t>(amount))});
    }
  }
  return rc;
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (world().write_error) return world().write_error;
  if (!world().step()) return SQLITE_IOERR_TRUNCATE;
  sqlite3_file* real = real_of(f);
  const int rc = real->pMethods->xTruncate(real, size);
  if (rc == SQLITE_OK) {
    if (FileState* s = state_of(f)) {
      // Shrinks only; a size at or beyond the end leaves the image as it is, and cut() treats a
      // replayed truncate the same way.
      if (static_cast<sqlite3_int64>(s->current.size()) > size) s->current.resize(static_cast<std::size_t>(size));
      s->pending.push_back({true, size, {}});
    }
  }
  return rc;
}

// The real file is not synced; copying current to durable is what makes the data survive. If the
// cut falls on this call, the copy does not happen and the pending writes remain subject to loss.
int x_sync(sqlite3_file* f, int) {
  if (!world().step()) return SQLITE_IOERR_FSYNC;
  if (FileState* s = state_of(f)) {
    s->durable = s->current;
    s->pending.clear();
  }
  return SQLITE_OK;
}

int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  if (world().dead) return SQLITE_IOERR_FSTAT;
  sqlite3_file* real = real_of(f);
  return real->pMethods->xFileSize(real, size);
}

int x_lock(sqlite3_file* f, int level) {
  if (world().dead) return SQLITE_IOERR_LOCK;
  sqlite3_file* real = real_of(f);
  return real->pMethods->xLock(real, level);
}

// Not refused after the cut, unlike x_lock, so that a closing connection can release its real
// locks.
int x_unlock(sqlite3_file* f, int level) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xUnlock(real, level);
}

int x_check_reserved(sqlite3_file* f, int* out) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xCheckReservedLock(real, out);
}

int x_file_control(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xFileControl(real, op, arg);
}

int x_sector_size(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xSectorSize(real);
}

int x_device_characteristics(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xDeviceCharacteristics(real);
}

int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  if (world().dead) return SQLITE_IOERR_SHMMAP;
  sqlite3_file* real = real_of(f);
  if (world().write_error && extend) {
    // Growing the index writes to its file, which a full disk refuses as it refuses any write: a
    // store opened then (its index made afresh) cannot even be read in WAL mode.
    const int rc = real->pMethods->xShmMap(real, region, size, 0, out);
    // With extend 0 a missing region comes back as SQLITE_OK and a null pointer, so the pointer
    // has to be tested as well. Regions that already exist stay usable.
    if (rc != SQLITE_OK || *out) return rc;
    return SQLITE_IOERR_SHMSIZE;
  }
  return real->pMethods->xShmMap(real, region, size, extend, out);
}

int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xShmLock(real, offset, n, flags);
}

void x_shm_barrier(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  real->pMethods->xShmBarrier(real);
}

int x_shm_unmap(sqlite3_file* f, int delete_flag) {
  sqlite3_file* real = real_of(f);
  return real->pMethods->xShmUnmap(real, delete_flag);
}

// Version 2 offers the shared-memory methods that WAL needs but not memory-mapped fetches, hence
// the two nulls at the end. File content therefore passes through x_read and x_write, where it can
// be counted and refused.
const sqlite3_io_methods kMethods = {
    2,           x_close,       x_read,      x_write,         x_truncate,
    x_sync,      x_file_size,   x_lock,      x_unlock,        x_check_reserved,
    x_file_control, x_sector_size, x_device_characteristics, x_shm_map, x_shm_lock,
    x_shm_barrier, x_shm_unmap, nullptr,    nullptr,
};

int v_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  World& w = world();
  auto* file = reinterpret_cast<CutFile*>(f);
  // SQLite calls xClose on a handle only if pMethods is set. It stays null until the open has
  // fully succeeded, so the error returns below leave nothing for x_close to work on.
  file->base.pMethods = nullptr;
  if (w.dead) return SQLITE_CANTOPEN;
  if (w.read_only && (flags & SQLITE_OPEN_READWRITE)) return SQLITE_CANTOPEN;
  auto* real = static_cast<sqlite3_file*>(std::calloc(1, static_cast<std::size_t>(w.under->szOsFile)));
  if (!real) return SQLITE_NOMEM;
  const int rc = w.under->xOpen(w.under, name, real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // An xOpen that fails may still have set pMethods, and then the handle must be closed before
    // its memory is freed.
    if (real->pMethods) real->pMethods->xClose(real);
    std::free(real);
    return rc;
  }
  file->real = real;
  file->state = nullptr;
  const bool durable_kind = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
  if (name && durable_kind && w.model) {
    auto it = w.files.find(name);
    if (it == w.files.end()) {
      // First seen in this run: what is on disk now is what survived the last power loss.
      FileState s;
      // Read after the real open, so a file just created starts as an empty durable image. Later
      // opens of the same name in this run find the existing entry and keep its unsynced history.
      s.durable = s.current = testing_support::read_file(name);
      it = w.files.emplace(name, std::move(s)).first;
    }
    // Stays valid while other files are added, since std::map does not move its elements. Erasing
    // the entry or clearing the map ends it, so handles must be closed first.
    file->state = &it->second;
  }
  file->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int v_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  World& w = world();
  if (!w.step()) return SQLITE_IOERR_DELETE;
  // Without the entry, cut() does not bring the file back. A delete refused by step() leaves the
  // entry, and cut() then writes the file out again.
  w.files.erase(name);
  return w.under->xDelete(w.under, name, sync_dir);
}

int v_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (world().dead) return SQLITE_IOERR_ACCESS;
  return world().under->xAccess(world().under, name, flags, out);
}
int v_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return world().under->xFullPathname(world().under, name, n, out);
}
void* v_dl_open(sqlite3_vfs*, const char* name) { return world().under->xDlOpen(world().under, name); }
void v_dl_error(sqlite3_vfs*, int n, char* out) { world().under->xDlError(world().under, n, out); }
void (*v_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return world().under->xDlSym(world().under, handle, symbol);
}
void v_dl_close(sqlite3_vfs*, void* handle) { world().under->xDlClose(world().under, handle); }
int v_randomness(sqlite3_vfs*, int n, char* out) { return world().under->xRandomness(world().under, n, out); }
int v_sleep(sqlite3_vfs*, int us) { return world().under->xSleep(world().under, us); }
int v_current_time(sqlite3_vfs*, double* out) { return world().under->xCurrentTime(world().under, out); }
int v_last_error(sqlite3_vfs*, int n, char* out) { return world().under->xGetLastError(world().under, n, out); }
int v_current_time64(sqlite3_vfs*, sqlite3_int64* out) {
  return world().under->xCurrentTimeInt64(world().under, out);
}

}  // namespace

PowerCutVfs::PowerCutVfs(bool model_power_loss) {
  World& w = world();
  if (w.under) throw std::logic_error("one PowerCutVfs at a time");
  w.model = model_power_loss;
  w.under = sqlite3_vfs_find(nullptr);
  // Version 2 is needed because v_current_time64 forwards to xCurrentTimeInt64, which older VFS
  // structures lack.
  if (!w.under || w.under->iVersion < 2) throw std::runtime_error("no usable default SQLite VFS");
  sqlite3_vfs& v = w.vfs;
  v = sqlite3_vfs{};
  v.iVersion = 2;
  v.szOsFile = static_cast<int>(sizeof(CutFile));
  v.mxPathname = w.under->mxPathname;
  v.zName = "powercut";
  v.xOpen = v_open;
  v.xDelete = v_delete;
  v.xAccess = v_access;
  v.xFullPathname = v_full_pathname;
  v.xDlOpen = v_dl_open;
  v.xDlError = v_dl_error;
  v.xDlSym = v_dl_sym;
  v.xDlClose = v_dl_close;
  v.xRandomness = v_randomness;
  v.xSleep = v_sleep;
  v.xCurrentTime = v_current_time;
  v.xGetLastError = v_last_error;
  v.xCurrentTimeInt64 = v_current_time64;
  sqlite3_vfs_register(&v, 1);
  // World outlives each PowerCutVfs, so counters and faults set through an earlier one are cleared
  // here.
  arm(0, CutMode::drop_all, 0);
}

PowerCutVfs::~PowerCutVfs() {
  World& w = world();
  sqlite3_vfs_unregister(&w.vfs);
  sqlite3_vfs_register(w.under, 1);
  w.under = nullptr;
  w.files.clear();
}

// Clears the FileStates that open handles point to, so call it with connections closed. The same
// seed and the same operations give the same surviving sectors.
void PowerCutVfs::arm(std::uint64_t cut_at, CutMode mode, std::uint64_t seed) {
  World& w = world();
  w.files.clear();
  w.ops = 0;
  w.cut_at = cut_at;
  w.dead = false;
  w.write_error = 0;
  w.read_only = false;
  w.mode = mode;
  w.rng.seed(seed);
}

std::uint64_t PowerCutVfs::operations() const { return world().ops; }
bool PowerCutVfs::dead() const { return world().dead; }

// Also meaningful when the counter never reached the cut: the power then fails after the last
// operation, and writes not yet synced are still dropped or drawn by lot.
void PowerCutVfs::cut() {
  World& w = world();
  std::bernoulli_distribution keep(0.5);
  for (auto& [path, s] : w.files) {
    std::string image = s.durable;
    if (w.mode == CutMode::random_subset) {
      for (const Pending& p : s.pending) {
        if (p.truncate) {
          // Each truncate has its own coin toss, independent of the writes around it, so a later
          // change can survive an earlier one that was lost.
          if (keep(w.rng) && static_cast<std::int64_t>(image.size()) > p.offset)
            image.resize(static_cast<std::size_t>(p.offset));
          continue;
        }
        // Sector by sector: each sector of the write reached the platter or it did not.
        std::int64_t at = p.offset;
        const std::int64_t end = p.offset + static_cast<std::int64_t>(p.data.size());
        while (at < end) {
          // Ends the piece at the next sector boundary or the end of the write. For 1000 bytes at
          // offset 100 the stops are 512, 1024 and 1100, giving pieces of 412, 512 and 76 bytes.
          const std::int64_t stop = std::min(end, (at / kSector + 1) * kSector);
          if (keep(w.rng))
            apply_write(image, at, p.data.data() + (at - p.offset), static_cast<std::size_t>(stop - at));
          at = stop;
        }
      }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    // The shared-memory index lives in RAM: it is gone after a power loss.
    std::remove((path + "-shm").c_str());
    // SQLite names the index after the database, not the WAL: for "profile.db-wal" the last four
    // characters are replaced, giving "profile.db-shm".
    if (path.size() > 4 && path.compare(path.size() - 4, 4, "-wal") == 0)
      std::remove((path.substr(0, path.size() - 4) + "-shm").c_str());
  }
  w.files.clear();
  w.dead = false;
  // ops keeps its value, so a cut_at left at 50 would kill the very next operation, the 51st. With
  // 0, the files can be opened and checked afterwards.
  w.cut_at = 0;
}

}  // namespace faults

namespace faults {
// Reaches x_write, x_truncate and a growing x_shm_map; syncs and deletes still succeed. It stays
// in force through cut() until it is set to 0 or arm() is called.
void PowerCutVfs::set_write_error(int code) { world().write_error = code; }
// Consulted in v_open alone, so handles already open for writing keep working.
void PowerCutVfs::set_read_only(bool read_only) { world().read_only = read_only; }
}  // namespace faults
