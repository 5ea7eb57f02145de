// A game link fixture: a real engine on the headless backend, the game's application object with
// settings pointing at a scripted server on loopback, and a node to bind completions to.
#pragma once

#include <functional>
#include <mutex>
#include <random>
#include <string>

#include "engine/net/http_client.h"
#include "engine/scene/node.h"
#include "game/app/game_app.h"
#include "game/net/trivia_link.h"
#include "tests/link/script_server.h"
#include "tests/support/engine_harness.h"

namespace link_test {

// 32 random lowercase hex characters, fresh for every run, so that no key is written in the tests.
inline std::string random_key() {
  std::random_device rd;
  std::string key;
  for (int i = 0; i < 32; ++i) key += "0123456789abcdef"[rd() % 16];
  return key;
}

class LinkFixture {
  // Declared first: the server's thread reads them until the server is gone.
  std::mutex mutex_;
  std::function<Reply(const SeenRequest&)> reply_;

 public:
  explicit LinkFixture(const testing_support::HarnessOptions& options = {}) : harness(options) {
    ridori::ridori_main();
    settings.server_base_url = server.base_url();
    settings.access_key = key;
    ridori::GameApp::instance()->set_settings(settings);
  }
  // What the server answers from now on.
  void answer(std::function<Reply(const SeenRequest&)> f) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(f);
  }
  void answer(Reply r) {
    answer([r](const SeenRequest&) { return r; });
  }
  void use_settings(const ridori::Settings& s) { ridori::GameApp::instance()->set_settings(s); }

  // A completion that keeps the last response's status and body (and whether one came).
  ridori::net::Completion recorder() {
    return [this](engine::HttpClient*, engine::HttpResponse* r) {
      ++calls;
      has_response = r != nullptr;
      last_status = r ? r->response_code() : 0;
    };
  }

  const std::string key = random_key();
  testing_support::EngineHarness harness;
  ScriptServer server{[this](const SeenRequest& r) {
    std::lock_guard lock(mutex_);
    return reply_ ? reply_(r) : Reply::text("", 404);
  }};
  ridori::Settings settings;
  engine::RefPtr<engine::Node> node{engine::Node::create()};
  int calls = 0;
  bool has_response = false;
  long last_status = 0;
};

}  // namespace link_test
