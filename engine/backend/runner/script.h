// The headless runner's scripts: one command a line, '#' starts a comment. Coordinates are points from
// the window's bottom-left corner. The commands and their effects are listed in ARCHITECTURE.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/types.h"
#include "engine/input/touch.h"

namespace engine {

enum class CommandKind {
  wait, clock_set, clock_add, tap, down, move, up, tap_picture, tap_text, http_hold, http_release,
  background, foreground, dismiss, screenshot, dump, quit
};

// The wall clock a script can set or reach, in seconds since the epoch: 0 to the last second of
// the year 9999, which calendar functions and the game's arithmetic on times all hold. `clock`
// values and `wait` times beyond it are refused with their line.
inline constexpr std::int64_t kMaxScriptClock = 253402300799;

struct ScriptCommand {
  CommandKind kind = CommandKind::wait;
  int line = 0;
  double seconds = 0;        // wait
  std::int64_t clock = 0;    // clock T / clock +S
  Vec2 point;                // tap, down, move, up
  std::string text;          // tap-picture NAME, tap-text TEXT, screenshot/dump FILE
  int index = 1;             // tap-picture N
};

struct Script {
  std::string name;  // the file, for error messages
  std::vector<ScriptCommand> commands;
};

// Parses a whole script up front. False with "NAME:LINE: what is wrong" in *error.
[[nodiscard]] bool parse_script(std::string_view text, const std::string& name, Script* out, std::string* error);
// Reads and parses a file ("-" reads standard input).
[[nodiscard]] bool load_script(const std::string& path, Script* out, std::string* error);

// What a backend does for the commands that need it.
class ScriptDriver {
 public:
  virtual ~ScriptDriver() = default;
  // Runs `seconds` of frames (virtual or real time).
  virtual void run_for(double seconds) = 0;
  // False with a reason when a wait of `seconds` cannot be run (it would take a virtual wall clock
  // past kMaxScriptClock); checked before run_for.
  virtual bool can_wait(double seconds, std::string* error) const {
    (void)seconds;
    (void)error;
    return true;
  }
  // Queues a touch event and runs one frame so that it takes effect.
  virtual void touch(TouchPhase phase, Vec2 point) = 0;
  // Queues a touch-down and touch-up and runs one frame.
  virtual void tap(Vec2 point) = 0;
  // Sets or moves the wall clock; false with a reason where the clock is real or the result would
  // leave 0 to kMaxScriptClock (the clock unchanged then).
  virtual bool set_clock(std::int64_t seconds, bool relative, std::string* error) = 0;
  // Holds finished HTTP responses back, or delivers them at the next frame.
  virtual bool set_http_hold(bool hold, std::string* error) = 0;
  virtual void enter_background() = 0;
  virtual void enter_foreground() = 0;
  // Writes the last drawn frame.
  virtual bool screenshot(const std::string& path, std::string* error) = 0;
  // The wall clock now (for the dump).
  virtual std::int64_t wall_clock() const = 0;
  // True when the run has ended under the script (a window was closed): the rest is not played.
  virtual bool stopped() const { return false; }
};

// Runs every command until the driver stops; returns the process's exit status: 0, or 2 after a
// failing command (with one error line "NAME:LINE: what failed" on stderr).
int run_script(const Script& script, ScriptDriver& driver);

// The centre, in world points, of the n-th (1-based) visible node of the running scene in drawing
// order that shows picture `name` (or whose label text is `name` when `text` is true). False if none.
bool find_node_centre(const std::string& name, int n, bool text, Vec2* centre);

}  // namespace engine
