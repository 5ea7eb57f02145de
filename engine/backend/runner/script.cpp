/*
 * Parses a line-based script into commands and plays them against the running game. Parsing checks
 * syntax and ranges and fails as a whole on the first bad line, leaving the output script
 * untouched. Playback hands the commands in order to the driver, or to the platform services and
 * the state dump, and stops at the first failure. A command that names a picture or a label is
 * resolved against the live scene only when its turn comes, so it sees what earlier commands
 * changed.
 */
#include "engine/backend/runner/script.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "engine/backend/runner/dump.h"
#include "engine/base/line_reader.h"
#include "engine/platform/paths.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "engine/scene/draw_order.h"
#include "engine/scene/label.h"
#include "engine/scene/sprite.h"

namespace engine {
namespace {

// Splits on runs of spaces and tabs and yields no empty words: "tap  10 20" gives three. The words
// are views into s, so they are valid only as long as its text is.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Drops a trailing comment: '#' at the start of a word.
std::string_view strip_comment(std::string_view s) {
  // In "dump a#1.json # first" the first '#' follows a letter and stays; the second follows a
  // space, so the result is "dump a#1.json".
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) return trim_blanks(s.substr(0, i));
  return s;
}

bool parse_double(std::string_view s, double* out) {
  // strtod needs a terminated string, which a view does not promise. The end check refuses
  // trailing text such as "3s", and isfinite refuses "inf", "nan" and overflow such as "1e999".
  std::string copy(s);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool parse_int64(std::string_view s, std::int64_t* out) {
  // from_chars accepts a leading '-' but not a '+', so "+60" is read as "60". A lone "+" becomes
  // empty and is refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // For "12x" this stores 12 before the check below fails, so *out means nothing after a false
  // return.
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

bool parse_script(std::string_view text, const std::string& name, Script* out, std::string* error) {
  Script script;
  script.name = name;
  LineReader lines(text, name);
  for (std::string_view line; lines.next(&line);) {
    const std::string_view raw = trim_blanks(line);
    if (raw.empty() || raw.front() == '#') continue;
    const auto fail = [&](const std::string& what) {
      if (error) *error = lines.where(what);
      return false;
    };
    std::string_view head = raw.substr(0, raw.find_first_of(" \t"));
    ScriptCommand cmd;
    cmd.line = lines.line_number();
    // Must come before the word splitting below, which would lose the exact spacing inside a
    // label's text.
    if (head == "tap-text") {
      // The text is the rest of the line as it stands ('#' included: level labels read "# 3").
      const std::string_view rest = raw.size() > head.size() ? trim_blanks(raw.substr(head.size())) : std::string_view{};
      if (rest.empty()) return fail("tap-text needs the label's text");
      cmd.kind = CommandKind::tap_text;
      cmd.text = std::string(rest);
      script.commands.push_back(std::move(cmd));
      continue;
    }
    const auto words = split_words(strip_comment(raw));
    // raw starts with a character that is neither blank nor '#', so there is at least one word and
    // the subtraction cannot wrap below zero.
    const std::size_t args = words.size() - 1;
    const auto want_args = [&](std::size_t n, const char* usage) {
      return args == n ? true : fail(std::string("usage: ") + usage);
    };
    if (head == "wait") {
      if (!want_args(1, "wait SECONDS")) return false;
      if (!parse_double(words[1], &cmd.seconds) || cmd.seconds < 0)
        return fail("wait needs a non-negative number of seconds, not '" + std::string(words[1]) + "'");
      if (cmd.seconds > static_cast<double>(kMaxScriptClock))
        return fail("wait needs at most " + std::to_string(kMaxScriptClock) + " seconds, not '" +
                    std::string(words[1]) + "'");
      cmd.kind = CommandKind::wait;
    } else if (head == "clock") {
      if (!want_args(1, "clock T | clock +S | clock -S")) return false;
      const std::string_view v = words[1];
      // The sign picks the meaning: "clock 60" sets the clock to 60, "clock -60" moves it back by
      // 60. Split words are never empty, so front() is valid.
      cmd.kind = (v.front() == '+' || v.front() == '-') ? CommandKind::clock_add : CommandKind::clock_set;
      if (!parse_int64(v, &cmd.clock) || (cmd.kind == CommandKind::clock_set && cmd.clock < 0))
        return fail("clock needs whole seconds since the epoch, or +S / -S, not '" + std::string(v) + "'");
      // The same limit bounds a relative step in both directions; set_clock may still refuse the
      // step at run time.
      if (cmd.clock > kMaxScriptClock || cmd.clock < -kMaxScriptClock)
        return fail("clock takes 0 to " + std::to_string(kMaxScriptClock) + " (the end of the year 9999), not '" +
                    std::string(v) + "'");
    } else if (head == "tap" || head == "down" || head == "move" || head == "up") {
      if (!want_args(2, "tap|down|move|up X Y")) return false;
      double x = 0, y = 0;
      if (!parse_double(words[1], &x) || !parse_double(words[2], &y))
        return fail(std::string(head) + " needs two numbers, X and Y in points");
      cmd.point = {static_cast<float>(x), static_cast<float>(y)};
      cmd.kind = head == "tap" ? CommandKind::tap : head == "down" ? CommandKind::down
                 : head == "move"  ? CommandKind::move : CommandKind::up;
    } else if (head == "tap-picture") {
      if (args != 1 && args != 2) return fail("usage: tap-picture NAME [N]");
      cmd.kind = CommandKind::tap_picture;
      cmd.text = std::string(words[1]);
      if (args == 2) {
        std::int64_t n = 0;
        if (!parse_int64(words[2], &n) || n < 1 || n > 1000000) return fail("tap-picture's N must be 1 or more");
        cmd.index = static_cast<int>(n);
      }
    } else if (head == "http") {
      if (!want_args(1, "http hold | http release")) return false;
      if (words[1] == "hold")
        cmd.kind = CommandKind::http_hold;
      else if (words[1] == "release")
        cmd.kind = CommandKind::http_release;
      else
        return fail("http takes 'hold' or 'release', not '" + std::string(words[1]) + "'");
    } else if (head == "background" || head == "foreground" || head == "dismiss" || head == "quit") {
      if (!want_args(0, std::string(head).c_str())) return false;
      cmd.kind = head == "background"   ? CommandKind::background
                 : head == "foreground" ? CommandKind::foreground
                 : head == "dismiss"    ? CommandKind::dismiss
                                        : CommandKind::quit;
    } else if (head == "screenshot" || head == "dump") {
      if (!want_args(1, head == "dump" ? "dump FILE" : "screenshot FILE")) return false;
      cmd.kind = head == "dump" ? CommandKind::dump : CommandKind::screenshot;
      cmd.text = std::string(words[1]);
    } else {
      return fail("unknown command '" + std::string(head) + "'");
    }
    script.commands.push_back(std::move(cmd));
  }
  *out = std::move(script);
  return true;
}

bool load_script(const std::string& path, Script* out, std::string* error) {
  std::string text;
  if (path == "-") {
    std::stringstream ss;
    ss << std::cin.rdbuf();
    text = ss.str();
  } else if (std::string why; !read_regular_file(path, &text, &why)) {
    if (error) *error = path + ": cannot read the script (" + why + ")";
    return false;
  }
  return parse_script(text, path == "-" ? "<stdin>" : path, out, error);
}

namespace {

// Checks the node itself as well as its ancestors, because one hidden parent rules out its whole
// subtree.
bool ancestors_visible(const Node* n) {
  for (; n; n = n->parent())
    if (!n->visible()) return false;
  return true;
}

// Accepts the full name or just the part after the last slash: "ui/ok.png" matches "ui/ok.png" and
// "ok.png", but not "k.png".
bool base_name_matches(const std::string& full, const std::string& name) {
  if (full == name) return true;
  const std::size_t slash = full.find_last_of('/');
  return slash != std::string::npos && full.compare(slash + 1, std::string::npos, name) == 0;
}

}  // namespace

// n counts matches from 1 in drawing order, and label text must match exactly. Returns false, with
// *centre untouched, when no scene is running or there are fewer than n visible matches.
bool find_node_centre(const std::string& name, int n, bool text, Vec2* centre) {
  const Node* scene = Director::instance().running_scene();
  if (!scene) return false;
  int seen = 0;
  const Node* found = nullptr;
  visit_in_drawing_order(scene, [&](const Node* node) {
    bool match = false;
    if (text) {
      if (node->kind() == NodeKind::bitmap_label) match = static_cast<const BitmapLabel*>(node)->string() == name;
      if (node->kind() == NodeKind::system_label) match = static_cast<const SystemLabel*>(node)->string() == name;
    } else if (node->kind() == NodeKind::sprite) {
      match = base_name_matches(static_cast<const Sprite*>(node)->picture_name(), name);
    }
    // The order of the tests matters: seen grows only for a visible match. With three matches, the
    // first of them hidden, n = 2 selects the third.
    if (match && ancestors_visible(node) && ++seen == n) {
      found = node;
      return true;
    }
    return false;
  });
  if (!found) return false;
  // Half the content size is the middle in the node's own coordinates, (50, 20) for a node of 100
  // by 40; the conversion then gives the world point to tap.
  const Size s = found->content_size();
  *centre = found->convert_to_world_space({s.width / 2, s.height / 2});
  return true;
}

// Returns 0 when the script ends, quits or finds the driver stopped, and 2 when a command fails.
int run_script(const Script& script, ScriptDriver& driver) {
  for (const ScriptCommand& cmd : script.commands) {
    // Tested before each command, so a stop during a successful command skips the rest and still
    // counts as success.
    if (driver.stopped()) return 0;
    std::string error;
    bool ok = true;
    switch (cmd.kind) {
      case CommandKind::wait:
        // Asked first, so a refused wait never reaches run_for and the script fails with the
        // driver's reason.
        ok = driver.can_wait(cmd.seconds, &error);
        if (ok) driver.run_for(cmd.seconds);
        break;
      case CommandKind::clock_set: ok = driver.set_clock(cmd.clock, false, &error); break;
      case CommandKind::clock_add: ok = driver.set_clock(cmd.clock, true, &error); break;
      case CommandKind::tap: driver.tap(cmd.point); break;
      case CommandKind::down: driver.touch(TouchPhase::began, cmd.point); break;
      case CommandKind::move: driver.touch(TouchPhase::moved, cmd.point); break;
      case CommandKind::up: driver.touch(TouchPhase::ended, cmd.point); break;
      case CommandKind::tap_picture:
      case CommandKind::tap_text: {
        Vec2 centre;
        const bool text = cmd.kind == CommandKind::tap_text;
        if (!find_node_centre(cmd.text, cmd.index, text, &centre)) {
          ok = false;
          error = text ? "no visible label reads '" + cmd.text + "'"
                       : "no visible node number " + std::to_string(cmd.index) + " shows picture '" + cmd.text + "'";
        } else {
          driver.tap(centre);
        }
        break;
      }
      case CommandKind::http_hold: ok = driver.set_http_hold(true, &error); break;
      case CommandKind::http_release: ok = driver.set_http_hold(false, &error); break;
      case CommandKind::background: driver.enter_background(); break;
      case CommandKind::foreground: driver.enter_foreground(); break;
      case CommandKind::dismiss:
        ok = PlatformServices::instance().dismiss_front_message_box();
        if (!ok) error = "no message box is open";
        break;
      case CommandKind::screenshot: ok = driver.screenshot(cmd.text, &error); break;
      case CommandKind::dump: ok = write_state_dump(cmd.text, driver.wall_clock(), &error); break;
      case CommandKind::quit: return 0;
    }
    if (!ok) {
      // Printed as name:line: reason, with the line number stored at parse time, so the message
      // points into the script.
      std::fprintf(stderr, "%s:%d: %s\n", script.name.c_str(), cmd.line, error.c_str());
      return 2;
    }
  }
  return 0;
}

}  // namespace engine
