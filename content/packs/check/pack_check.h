// The pack checker: holds a question pack (DIR/questions.csv and its pictures) to the standard every
// shipped pack meets. It reads the pack as `ridori-admin import` does, then judges the texts, the
// pictures and the text sizes, the last by the game screen's own rule (game/screens/game/question_text.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pack_check {

// A window the texts must fit, in pixels at pixel ratio 1 (the game's layout unit follows from it).
struct Window {
  int width = 0;
  int height = 0;
};

// 640 x 960, 768 x 1024 and 1080 x 1920.
const std::vector<Window>& default_windows();

struct Finding {
  std::size_t line = 0;  // line of questions.csv; 0 for the pack as a whole or a stray file
  std::string message;   // one line
};

struct PackReport {
  std::size_t rows = 0;      // question rows read
  std::size_t pictures = 0;  // rows naming a picture
  std::vector<Finding> findings;  // in line order; empty when the pack passes
};

// Checks the pack in `dir` against every rule (see --help of ridori-pack-check). Needs the game's
// font aliases loaded (ready_fonts) for the text sizes.
PackReport check_pack(const std::filesystem::path& dir, const std::vector<Window>& windows = default_windows());

// Loads the font aliases shipped in `content_dir`/fonts/fonts.conf and makes sure the game's question
// font opens. False with a reason in `error`.
[[nodiscard]] bool ready_fonts(const std::filesystem::path& content_dir, std::string& error);

// The comparison key of an answer: white space trimmed at both ends, letters case-folded. Expects
// valid UTF-8.
std::string answer_key(std::string_view text);

// What is wrong with a question or answer text as the player would read it: control or invisible
// characters, markup, character entities, doubled or untrimmed white space; "" when nothing.
std::string text_fault(std::string_view text);

// True when an answer offers two names for one thing ("Panjabi / Punjabi", "Tagalog/Filipino").
bool two_names(std::string_view answer);

// How an answer of several words is capitalised: `capitalised` when every word of four letters or
// more starts with a capital ("Caribbean Guilder"), `lower` when one does not ("Caribbean guilder"),
// `single` for one word (any style goes with it).
enum class Capitals { single, capitalised, lower };
Capitals capitals_of(std::string_view answer);

}  // namespace pack_check
