// A test SQLite VFS layered over the default one that models a machine losing power.
//
// Every file opened through it keeps, in memory, the image it had at its last sync and the writes
// made since. When the operation counter reaches the cut, the machine "dies": that operation and
// every later one fail with an I/O error. cut() then rewrites each file on disk to what a disk
// could hold after the power came back: the synced image alone (drop_all), or the synced image
// with a random subset of the later writes applied sector by sector (random_subset), as a disk
// that reorders its write cache would leave it. The shared-memory index is removed (it is RAM).
//
// It can also fail every write with a chosen error (a full disk) or refuse to open files for
// writing (a read-only one), for the store's behaviour on such disks.
//
// Syncs are not passed down (the model decides what is durable), so runs are fast. File deletion
// is taken as durable at once, and a new file's directory entry as durable at creation.
#pragma once

#include <cstdint>
#include <string>

namespace faults {

enum class CutMode { drop_all, random_subset };

class PowerCutVfs {
 public:
  // Registers the VFS as the process default (the store opens files through it from now on).
  // Without `model_power_loss` it keeps no file images (only the disk faults below work): for
  // long runs whose memory is measured.
  explicit PowerCutVfs(bool model_power_loss = true);
  // Restores the previous default VFS.
  ~PowerCutVfs();
  PowerCutVfs(const PowerCutVfs&) = delete;
  PowerCutVfs& operator=(const PowerCutVfs&) = delete;

  // Starts a run: forgets every file, resets the operation counter and sets the cut before the
  // `cut_at`-th write, truncate or sync (1-based; 0 never cuts).
  void arm(std::uint64_t cut_at, CutMode mode, std::uint64_t seed);
  // Writes, truncates and syncs made so far in this run.
  std::uint64_t operations() const;
  // True once the cut has happened.
  bool dead() const;
  // Brings the files on disk to their state after the power loss (see above) and forgets them.
  // Call with no connection open.
  void cut();

  // A disk that is full or failing while the machine runs: from now on every write and truncate
  // fails with the SQLite result `code` (SQLITE_FULL, SQLITE_IOERR_WRITE, ...), and so does growing
  // a shared-memory index (as on a real full disk); 0 heals it.
  void set_write_error(int code);
  // A file system that does not let files be opened for writing (opening read-only still works).
  void set_read_only(bool read_only);
};

}  // namespace faults
