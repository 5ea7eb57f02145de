/*
 * Keeps a directory in the browser's IndexedDB through Emscripten's IDBFS. Mounting loads the
 * stored files into memory and reports back through a callback; later saves copy memory to
 * IndexedDB. Both are asynchronous, so the page's code calls the exported functions at the end,
 * which update the shared state.
 */
#include "engine/backend/web/web_storage.h"

#include <emscripten.h>

#include "engine/platform/log.h"

namespace engine {
namespace {

std::function<void(bool)> g_ready;
std::string g_dir;
PersistentDirState g_state;
bool g_due = false;  // a save was asked for while one ran

EM_JS(void, web_mount_idbfs, (const char* dir), {
  const path = UTF8ToString(dir);
  try {
    FS.mkdirTree(path);
    FS.mount(IDBFS, {}, path);
  } catch (e) {
    console.warn('ridori: cannot keep the profile in this browser (' + e + '); playing without saving');
    _ridori_storage_ready(0);
    return;
  }
  FS.syncfs(true, (err) => {
    if (err) console.warn('ridori: cannot keep the profile in this browser (' + err + '); playing without saving');
    _ridori_storage_ready(err ? 0 : 1);
  });
});

EM_JS(void, web_save_idbfs, (), {
  FS.syncfs(false, (err) => {
    if (err) console.warn('ridori: saving the profile failed: ' + err);
    _ridori_storage_saved(err ? 0 : 1);
  });
});

void start_save() {
  g_state.saving = true;
  ++g_state.saves_started;
  web_save_idbfs();
}

}  // namespace

void mount_persistent_dir(const std::string& dir, std::function<void(bool)> ready) {
  g_dir = dir;
  // Must be set before the mount call, which reports a failed mount before it returns.
  g_ready = std::move(ready);
  web_mount_idbfs(dir.c_str());
}

void save_persistent_dir() {
  // Does nothing until a mount has succeeded.
  if (!g_state.persistent) return;
  if (g_state.saving) {
    // Requests during a save collapse into one: three calls here lead to a single further save,
    // which picks up the later writes.
    g_due = true;
    return;
  }
  start_save();
}

PersistentDirState persistent_dir_state() { return g_state; }

}  // namespace engine

extern "C" {

EMSCRIPTEN_KEEPALIVE void ridori_storage_ready(int persistent) {
  // Set before the callback runs, so the callback can already save.
  engine::g_state.persistent = persistent != 0;
  if (auto ready = std::move(engine::g_ready)) ready(persistent != 0);
}

EMSCRIPTEN_KEEPALIVE void ridori_storage_saved(int) {
  engine::g_state.saving = false;
  ++engine::g_state.saves_finished;
  if (engine::g_due) {
    engine::g_due = false;
    engine::start_save();
  }
}

}
