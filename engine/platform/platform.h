// The platform: everything a backend gives the engine, handed over in one object at set-up
// (EngineSetup::platform). start_engine() installs it and stop_engine() takes it down again; no
// backend sets a global of the engine's, and the engine's core knows no backend by name. Any
// member may stay empty: the engine then does without it (the system's clock, no view, requests
// that fail, links only recorded, silent effects). Fonts come from FontLibrary's table where one is
// loaded, else from fontconfig.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/input/touch.h"

namespace engine {

class AudioSink;
class GLView;
class HttpClient;

// How HTTP behaves on this platform.
struct HttpPolicy {
  // Before each frame the backend settles transfers (HttpClient::settle): a frame does not start
  // while a request is in flight, so a response arrives in a repeatable frame; responses may then
  // also be held back (HttpClient::set_hold). For runs in virtual time.
  bool settle_before_frame = false;
  // How many requests the log keeps (0: every one); a long session must not grow without end.
  std::size_t log_capacity = 64;
};

struct Platform {
  // Whole seconds since the Unix epoch; empty: the system's time of day.
  std::function<std::int64_t()> wall_clock;
  // Makes the view the Director draws into (auto-released); empty: GLView::create gives null.
  std::function<GLView*(const std::string& title)> make_view;
  // Makes the HTTP client (engine/net/curl_http_client.h on the desktop); empty: requests fail.
  std::function<std::unique_ptr<HttpClient>()> make_http_client;
  HttpPolicy http;
  // What is drawn over the scene sees each touch first; true takes it (the scene's listeners see
  // none). The engine's message box uses it.
  std::function<bool(TouchPhase phase, Vec2 point)> overlay_touch;
  // Wakes a loop that waits for events when a main-thread task is queued; any thread may call it.
  std::function<void()> wake;
  // Hands a link to the system; true when it was taken. Empty: links are only recorded.
  std::function<bool(const std::string& url)> open_url;
  // Makes the sink that makes sound effects audible; empty: effects are only recorded.
  std::function<std::unique_ptr<AudioSink>()> make_audio_sink;
  // Called after each flush of the key-value store that wrote, with the store's file (a platform
  // whose files live in memory starts saving them here); empty: nothing more to do.
  std::function<void(const std::string& store_file)> after_flush;
  // The journal mode of the key-value store's file: "WAL" (the default, with a sync at every
  // commit), or where files live without shared memory (the browser's) "MEMORY", in which a flush
  // still commits all or nothing.
  std::string store_journal_mode = "WAL";
};

// The platform start_engine() installed; an empty one outside a run.
const Platform& platform();

}  // namespace engine
