// A real engine on the headless backend for in-process tests: a temporary data directory, a fixed
// window, virtual time from a fixed wall clock. Each harness tears everything down again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/backend/headless/headless_backend.h"
#include "engine/base/types.h"

namespace testing_support {

struct HarnessOptions {
  engine::Size window{640, 960};
  float pixel_ratio = 1.0f;
  std::int64_t clock = 1700000000;
  long seed = 7;
  std::string data_dir;  // empty: a fresh temporary directory, removed afterwards
};

class EngineHarness {
 public:
  explicit EngineHarness(const HarnessOptions& options = {});
  ~EngineHarness();
  EngineHarness(const EngineHarness&) = delete;
  EngineHarness& operator=(const EngineHarness&) = delete;

  // Creates the GameApp through the game's entry point and launches it; with a server, its settings
  // point at that server with `access_key`. Throws when the game does not launch.
  void launch_game(const std::string& server_base_url = "", const std::string& access_key = "");
  // Runs frames at the Director's interval.
  void frames(int n);
  void run_for(double seconds) { backend_->run_for(seconds); }
  engine::HeadlessBackend& backend() { return *backend_; }
  const std::string& data_dir() const { return data_dir_; }

 private:
  std::string data_dir_;
  bool owns_dir_ = false;
  std::unique_ptr<engine::HeadlessBackend> backend_;
};

// The shared profile as a second handle on its file reads it: only what was flushed, never a write
// the game's own handle still holds. A check through these fails when a flush is missing.
std::int64_t saved_int(const std::string& key);
std::string saved_string(const std::string& key);
// Commits in the shared profile's write-ahead log since it was last reset (one per flush that wrote).
int saved_commits();

// A fresh empty temporary directory.
std::string make_temp_dir();
void remove_tree(const std::string& dir);

}  // namespace testing_support
