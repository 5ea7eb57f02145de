// The desktop host's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace desktop {

struct Options {
  bool help = false;
  bool headless = false;
  bool verbose = false;
  bool draw_every_frame = false;         // --draw-every-frame: draw every frame, changed or not
  std::string script;                    // --script FILE ("-": standard input)
  std::string data_dir;                  // --data-dir DIR (default: the XDG data directory)
  std::string resources;                 // --resources DIR (default: beside the program)
  std::string settings;                  // --settings FILE
  int window_width = 640, window_height = 960;  // --window WxH, points
  float pixel_ratio = 1.0f;              // --pixel-ratio R
  std::optional<std::int64_t> clock;     // --clock T (headless wall clock start)
  std::optional<long> seed;              // --seed N
};

// Parses argv; false with a one-line message naming the bad flag in *error.
[[nodiscard]] bool parse_options(int argc, const char* const* argv, Options* out, std::string* error);
// The --help text.
const char* usage();

}  // namespace desktop
