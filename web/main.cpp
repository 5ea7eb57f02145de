// The browser host: started by the page (web/index.html) once it has written the settings it
// fetched to /settings.conf and measured the canvas. It reads the profile's folder in from
// IndexedDB, starts the engine with the content packed into the site, hands control to the game's
// entry point and launches the web backend; from then on the browser calls back. The page's hooks
// are the exported functions below.
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/backend/runner/dump.h"
#include "engine/backend/runner/script.h"
#include "engine/backend/web/web_backend.h"
#include "engine/backend/web/web_storage.h"
#include "engine/media/fonts.h"
#include "engine/platform/clock.h"
#include "engine/platform/engine_setup.h"
#include "engine/platform/host_bridge.h"
#include "engine/platform/log.h"
#include "engine/scene/director.h"
#include "game/ads/admob_helper.h"
#include "game/app/game_app.h"
#include "game/app/settings.h"

namespace {

constexpr char kContentRoot[] = "/content";
constexpr char kPersistentRoot[] = "/persistent";
constexpr char kSettingsFile[] = "/settings.conf";

std::unique_ptr<engine::WebBackend> g_backend;
ridori::Settings g_settings;
std::string g_dump;

// The canvas the page measured: points and the device pixel ratio.
EM_JS(double, web_canvas_value, (int which), {
  const c = Module.ridoriCanvas || {};
  return [c.width || 360, c.height || 640, c.ratio || 1, c.drawEveryFrame ? 1 : 0][which];
});

// Shows a start-up failure on the page (the console has it too).
EM_JS(void, web_fail, (const char* message), {
  const text = UTF8ToString(message);
  console.error('ridori: ' + text);
  if (Module.ridoriFailed) Module.ridoriFailed(text);
});

// The advertising bridge: the page's window.ridoriHost.NAME() when it provides one, else a console line.
EM_JS(void, web_host_call, (const char* name), {
  const method = UTF8ToString(name);
  const host = window.ridoriHost;
  if (host && typeof host[method] === 'function') {
    try { host[method](); } catch (e) { console.warn('ridori: ridoriHost.' + method + ' failed: ' + e); }
  } else {
    console.log('ridori: ' + method + ' (no ridoriHost.' + method + ' on this page)');
  }
});

void register_host_methods() {
  engine::HostBridge& bridge = engine::HostBridge::instance();
  for (const char* name : {"hideAd", "showFullAd", "showVideoAd"})
    bridge.register_static_method(ridori::kHostActivityClass, name, ridori::kAdMethodSignature, [name] { web_host_call(name); });
}

void start(bool) {
  // Without storage the folder is the page's memory: the game plays on and keeps nothing.
  engine::WebConfig config;
  config.window = {static_cast<float>(web_canvas_value(0)), static_cast<float>(web_canvas_value(1))};
  config.pixel_ratio = static_cast<float>(web_canvas_value(2));
  config.draw_every_frame = web_canvas_value(3) != 0;
  config.title = ridori::kWindowTitle;
  g_backend = std::make_unique<engine::WebBackend>(config);

  engine::EngineSetup setup;
  setup.resource_roots.push_back(kContentRoot);
  setup.writable_dir = std::string(kPersistentRoot) + "/" + ridori::kAppName;
  // Each commit of the profile starts a save of the folder to IndexedDB.
  setup.platform = g_backend->platform([] { engine::save_persistent_dir(); });
  std::string error;
  if (!engine::start_engine(setup, &error)) return web_fail(error.c_str());
  if (!engine::FontLibrary::instance().load_table(std::string(kContentRoot) + "/fonts/fonts.table"))
    ENGINE_LOG_ERROR("web", "system-font text is not drawn");
  register_host_methods();
  ridori::ridori_main();
  ridori::GameApp::instance()->set_settings(g_settings);
  if (!g_backend->launch(&error)) web_fail(error.c_str());
}

}  // namespace

int main() {
  // A page opens web links only: the app-store and social-app links of the other builds get their
  // https forms (the settings the server sends may name others).
  g_settings.more_games_url = "https://ridori.example/games";
  g_settings.social_page_url = "https://ridori.example/community";
  g_settings.review_url = "https://ridori.example/review";
  std::string error, warning;
  if (!ridori::load_settings(kSettingsFile, &g_settings, &error, &warning)) {
    web_fail(error.c_str());
    return 1;
  }
  if (!warning.empty()) ENGINE_LOG_WARN("settings", "%s", warning.c_str());
  engine::mount_persistent_dir(kPersistentRoot, start);
  return 0;  // the runtime stays: the rest comes from the browser's callbacks
}

extern "C" {

// window.ridoriDump(): the runner's state dump, plus the page's own figures under "web".
EMSCRIPTEN_KEEPALIVE const char* ridori_dump_json() {
  if (!g_backend) return "null";
  std::string dump = engine::state_dump_json(engine::wall_clock_seconds());
  const engine::PersistentDirState saves = engine::persistent_dir_state();
  const std::string web = ",\"web\":{\"frames_run\":" + std::to_string(g_backend->frames_run()) +
                          ",\"first_frame_ms\":" + std::to_string(g_backend->first_frame_ms()) +
                          ",\"next_frame_due\":" + std::to_string(std::min(engine::Director::instance().seconds_until_next_frame(), 1e9)) +
                          ",\"saves_started\":" + std::to_string(saves.saves_started) +
                          ",\"saves_finished\":" + std::to_string(saves.saves_finished) +
                          ",\"saving\":" + (saves.saving ? "true" : "false") +
                          ",\"persistent\":" + (saves.persistent ? "true" : "false") + "}}";
  const auto end = dump.find_last_of('}');
  g_dump = end == std::string::npos ? dump : dump.substr(0, end) + web;
  return g_dump.c_str();
}

// window.ridoriFind(): the centre of the n-th visible node showing picture `name` (text: the label
// whose text is `name`), in points from the bottom-left, as the runner's tap-picture and tap-text
// find it. False when there is none.
EMSCRIPTEN_KEEPALIVE int ridori_find(const char* name, int n, int text, double* xy) {
  engine::Vec2 centre;
  if (!g_backend || !engine::find_node_centre(name, n, text != 0, &centre)) return 0;
  xy[0] = centre.x;
  xy[1] = centre.y;
  return 1;
}

// The page was hidden or shown (visibilitychange, pagehide, pageshow): the game goes to the
// background and back, and the profile's folder is saved once more when it is hidden.
EMSCRIPTEN_KEEPALIVE void ridori_page_hidden(int hidden) {
  if (hidden) engine::save_persistent_dir();
  if (g_backend) g_backend->set_hidden(hidden != 0);
}

}
