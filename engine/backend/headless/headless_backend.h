// The headless backend: a real backend with a fixed window size and pixel ratio, virtual time for
// both clocks, and the script runner. Nothing here reads the real clock after start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/backend/runner/script.h"
#include "engine/base/types.h"
#include "engine/platform/platform.h"

namespace engine {

struct HeadlessConfig {
  Size window{640, 960};                   // points
  float pixel_ratio = 1.0f;                // pixels per point
  std::optional<std::int64_t> clock_start; // the wall clock at start; none: the real time at start
  bool draw_every_frame = false;           // draw at every frame, not only for screenshots (benchmarks)
  std::string title;                       // the view's title, when the application makes none
};

class GLView;

class HeadlessBackend : public ScriptDriver {
 public:
  explicit HeadlessBackend(const HeadlessConfig& config);
  ~HeadlessBackend() override;
  HeadlessBackend(const HeadlessBackend&) = delete;
  HeadlessBackend& operator=(const HeadlessBackend&) = delete;

  // What this backend gives the engine (EngineSetup::platform): the virtual wall clock, offscreen
  // views, the libcurl client with transfers settled before each frame and every request logged,
  // and the message-box overlay. Refers to this backend, which must outlive the engine's run.
  Platform platform();

  // Applies the application's GL attributes, installs the view and launches the application.
  // False when the application refuses to launch.
  [[nodiscard]] bool launch();
  // Launches and plays the script; returns the process exit status.
  int run(const Script& script);

  // ScriptDriver
  void run_for(double seconds) override;
  bool can_wait(double seconds, std::string* error) const override;
  void touch(TouchPhase phase, Vec2 point) override;
  void tap(Vec2 point) override;
  bool set_clock(std::int64_t seconds, bool relative, std::string* error) override;
  bool set_http_hold(bool hold, std::string* error) override;
  void enter_background() override;
  void enter_foreground() override;
  bool screenshot(const std::string& path, std::string* error) override;
  std::int64_t wall_clock() const override;

  // Runs one virtual frame (or, in the background, lets one interval of virtual time pass).
  void step_frame();
  std::uint64_t virtual_frames() const { return frames_; }

 private:
  GLView* make_view(const std::string& title) const;
  HeadlessConfig config_;
  std::int64_t clock_base_ = 0;   // wall clock at virtual time 0, plus every clock command
  std::uint64_t frames_ = 0;      // virtual frame intervals passed
  double interval_at_frames_ = 0; // virtual seconds passed
};

}  // namespace engine
