/*
 * Turns the command line into an Options value or a single error message. Arguments are read from
 * left to right, a repeated option keeps its last value, and options with a value accept both
 * "--name value" and "--name=value". Numbers are checked for form and range as they are met. Rules
 * that join several options wait until the loop has ended, so they hold in whatever order the
 * options were given.
 */
#include "desktop/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace desktop {
namespace {

// Accepts s only when the whole of it is one number: from_chars stops at the first character it
// cannot use, so "960px" leaves r.ptr at the "p" and fails, though *out may already hold 960.
// White space, a leading "+" and a value too large for T fail too.
template <class T>
bool parse_integer(std::string_view s, T* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

const char* usage() {
  return "usage: ridori [options]\n"
         "\n"
         "Ridori, a picture trivia game. Without --headless it opens a window.\n"
         "\n"
         "  --help             show this text and exit\n"
         "  --headless         run without a window: virtual time, offscreen pixels, a script\n"
         "  --script FILE      play the commands in FILE (\"-\" reads standard input)\n"
         "  --data-dir DIR     where the profile and downloaded pictures live\n"
         "                     (default: $XDG_DATA_HOME/ridori, or ~/.local/share/ridori)\n"
         "  --window WxH       window size in points (default 640x960)\n"
         "  --pixel-ratio R    pixels per point (default 1)\n"
         "  --clock T          headless: the wall clock at start, seconds since the epoch\n"
         "                     (default: the real time at start)\n"
         "  --seed N           seed the random generator for repeatable runs\n"
         "  --draw-every-frame draw and present every frame, also when nothing changed\n"
         "                     (headless: not only for screenshots; for measuring)\n"
         "  --settings FILE    the settings file (default: $XDG_CONFIG_HOME/ridori/settings.conf)\n"
         "  --resources DIR    where the built content lives (default: beside the program)\n"
         "  --verbose          also log debug lines (same as RIDORI_LOG=debug)\n"
         "\n"
         "Script commands (one a line, '#' starts a comment; points from the bottom-left):\n"
         "  wait S | clock T | clock +S | tap X Y | down X Y | move X Y | up X Y\n"
         "  tap-picture NAME [N] | tap-text TEXT | http hold | http release\n"
         "  background | foreground | dismiss | screenshot FILE | dump FILE | quit\n"
         "A tap, down, move or up runs one frame so that it takes effect.\n"
         "\n"
         "Exit status: 0 done, 1 the game could not start, 2 bad options or a script error.\n";
}

bool parse_options(int argc, const char* const* argv, Options* out, std::string* error) {
  // Values gather in a local copy that reaches *out only after the last check, so a failed parse
  // leaves the caller's options as they were.
  Options o;
  const auto fail = [&](const std::string& e) {
    if (error) *error = e;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_inline = false;
    if (arg.substr(0, 2) == "--") {
      // Only the first "=" splits, so "--data-dir=/tmp/a=b" gives the name "--data-dir" and the
      // value "/tmp/a=b".
      if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_inline = true;
      }
    }
    const auto take = [&](std::string_view* v) {
      if (has_inline) {
        *v = value;
        return true;
      }
      // Takes the next argument whatever it looks like, which lets "-" name standard input and
      // "-5" be a seed. Advancing i keeps the loop from reading the value as an option.
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    const auto no_value = [&]() { return !has_inline; };
    std::string_view v;
    if (arg == "--help" || arg == "-h") {
      if (!no_value()) return fail("--help takes no value");
      o.help = true;
    } else if (arg == "--headless") {
      if (!no_value()) return fail("--headless takes no value");
      o.headless = true;
    } else if (arg == "--draw-every-frame") {
      if (!no_value()) return fail("--draw-every-frame takes no value");
      o.draw_every_frame = true;
    } else if (arg == "--verbose") {
      if (!no_value()) return fail("--verbose takes no value");
      o.verbose = true;
    } else if (arg == "--script" || arg == "--data-dir" || arg == "--settings" || arg == "--resources") {
      // An empty value is refused because an empty string in these fields means "not given": main
      // then falls back to its default.
      if (!take(&v) || v.empty()) return fail(std::string(arg) + " needs a value");
      std::string& dst = arg == "--script" ? o.script : arg == "--data-dir" ? o.data_dir
                         : arg == "--settings" ? o.settings : o.resources;
      dst = std::string(v);
    } else if (arg == "--window") {
      if (!take(&v)) return fail("--window needs WxH, for example 640x960");
      const std::size_t x = v.find('x');
      int w = 0, h = 0;
      // The split is at the first "x"; a second one, as in "640x960x2", stays in the height and
      // makes parse_integer refuse it.
      if (x == std::string_view::npos || !parse_integer(v.substr(0, x), &w) || !parse_integer(v.substr(x + 1), &h) ||
          w < 16 || h < 16 || w > 16384 || h > 16384)
        return fail("--window needs WxH in points between 16 and 16384, not '" + std::string(v) + "'");
      o.window_width = w;
      o.window_height = h;
    } else if (arg == "--pixel-ratio") {
      if (!take(&v)) return fail("--pixel-ratio needs a number");
      std::string copy(v);
      char* end = nullptr;
      const double r = std::strtod(copy.c_str(), &end);
      // strtod also reads "nan" and "inf". NaN would pass both range comparisons, so isfinite has
      // to reject it; the end pointer rejects trailing text such as "2x".
      if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(r) || r < 0.25 || r > 8)
        return fail("--pixel-ratio needs a number from 0.25 to 8, not '" + copy + "'");
      o.pixel_ratio = static_cast<float>(r);
    } else if (arg == "--clock") {
      std::int64_t t = 0;
      if (!take(&v) || !parse_integer(v, &t) || t < 0 || t > 2147483647)
        return fail("--clock needs whole seconds since the epoch (0 to 2147483647)");
      o.clock = t;
    } else if (arg == "--seed") {
      long s = 0;
      if (!take(&v) || !parse_integer(v, &s)) return fail("--seed needs a whole number");
      o.seed = s;
    } else {
      return fail("unknown option '" + std::string(argv[i]) + "' (see --help)");
    }
  }
  // Asking for help waives this rule and the next, so "--headless --help" still shows the text.
  if (!o.help && o.headless && o.script.empty()) return fail("--headless needs --script FILE");
  // This tests whether a clock was given, not its value, so "--clock 0" without --headless is
  // refused as well.
  if (!o.help && !o.headless && o.clock) return fail("--clock works only with --headless");
  // The limit applies to the longer side in pixels: 8192 points at ratio 2 make 16384 and pass,
  // 8193 make 16386 and fail. The extra half pixel leaves room for float rounding.
  if (std::max(o.window_width, o.window_height) * o.pixel_ratio > 16384.5f)
    return fail("--window " + std::to_string(o.window_width) + "x" + std::to_string(o.window_height) +
                " at that --pixel-ratio is more than 16384 pixels a side");
  *out = std::move(o);
  return true;
}

}  // namespace desktop
