// The writable directory in the browser: a folder kept in the page's IndexedDB (IDBFS). It is read
// in once before the engine starts; from then on it lives in memory and is saved back, whole, after
// each commit of the profile and when the page is hidden. One save runs at a time: a save asked for
// while one runs starts when it ends. Where the browser refuses storage (private browsing), the
// folder stays in memory for this visit, said in one console line.
#pragma once

#include <functional>
#include <string>

namespace engine {

// Mounts `dir` on IndexedDB and reads it in; `ready(persistent)` is called once that has finished
// (persistent false: storage refused, the folder is in memory only).
void mount_persistent_dir(const std::string& dir, std::function<void(bool persistent)> ready);
// Starts saving the folder (or marks a save due after the one running); nothing without storage.
void save_persistent_dir();
// Saves started and finished so far, and whether one is running (for the tests through the page).
struct PersistentDirState {
  int saves_started = 0;
  int saves_finished = 0;
  bool saving = false;
  bool persistent = false;
};
PersistentDirState persistent_dir_state();

}  // namespace engine
