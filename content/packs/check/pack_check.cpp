/*
 * Checks one pack directory and returns its findings ordered by line. check_pack starts with the
 * import's own reader, then parses questions.csv again and tests texts, answers and pictures row
 * by row, and last looks for files that no row names. Messages gather under their line number,
 * with 0 for the pack as a whole, and are flattened into the report at the end. Texts are measured
 * with the game's fit_text, so ready_fonts should have succeeded before check_pack runs.
 */
#include "pack_check.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include "admin/csv.h"
#include "admin/pack.h"
#include "admin/picture.h"
#include "engine/base/ref.h"
#include "engine/media/fonts.h"
#include "engine/media/image.h"
#include "game/app/screen_metrics.h"
#include "game/screens/game/question_text.h"
#include "protocol/trivia_wire.h"

namespace pack_check {
namespace {

constexpr std::uintmax_t kMaxCsvBytes = 256 * 1024 * 1024;
constexpr std::uintmax_t kMaxPictureBytes = 32 * 1024 * 1024;
// Entry k names field 2 + k of a row, so the order here must follow the columns of questions.csv.
constexpr const char* kAnswerColumns[] = {"correct", "wrong1", "wrong2", "wrong3"};
// A question that asks what is highlighted ("Which country is highlighted?") shows it in the maps'
// highlight colour (content/art/STYLE.md), filled or ringed; fewer pixels of that colour than
// kMinHighlightPixels are too few to see on the game screen.
constexpr unsigned char kHighlightColour[3] = {0xFF, 0x93, 0x1A};
// Applied to each channel on its own: red 215..255, green 107..187 and blue 0..66 count as the
// highlight colour.
constexpr int kHighlightTolerance = 40;
constexpr std::size_t kMinHighlightPixels = 100;

// Code points of valid UTF-8 (a stray byte stands for itself, so nothing is lost on bad input).
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many continuation bytes follow; -1 marks a continuation byte with no
    // lead byte before it.
    const int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    // The length test comes first, so the loop after it cannot read past the end of a sequence
    // that was cut short.
    bool whole = extra >= 0 && i + static_cast<std::size_t>(extra) < s.size();
    for (int k = 1; whole && k <= extra; ++k) whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!whole) {
      out.push_back(c);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte. For C3 A9, extra is 1, C3 & 1F is 3, and
    // (3 << 6) | 29 gives E9, the letter é.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Reverses decode for valid text. A stray byte that decode kept as a code point from 80 to FF
// comes back as two bytes, so bad input does not survive the round trip unchanged.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Covers the no-break and ideographic spaces as well as the ASCII ones, so trimming and the
// doubled-space test treat them alike.
bool is_space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Tab and newline are included, so a question or answer has to be a single line without tabs.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that show nothing but change how a text breaks or reads.
bool is_invisible(char32_t c) {
  return c == 0xAD || (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

// The C.UTF-8 locale for the Unicode case tables; null when it is missing (ASCII rules then).
locale_t utf8_locale() {
  // Created on first use and kept for the life of the process, because the case functions below
  // ask for it for each character.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return utf8;
}

// Maps one code point to one code point, so pairs that differ in length do not meet: "Straße" and
// "STRASSE" stay different answers.
char32_t fold(char32_t c) {
  if (locale_t utf8 = utf8_locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

bool is_lower(char32_t c) {
  if (locale_t utf8 = utf8_locale()) return iswlower_l(static_cast<wint_t>(c), utf8) != 0;
  return c >= 'a' && c <= 'z';
}

// A letter with an upper and a lower case.
bool has_case(char32_t c) {
  // Digits, punctuation and letters of scripts without case map to themselves both ways, so the
  // two results are equal for them.
  if (locale_t utf8 = utf8_locale())
    return towlower_l(static_cast<wint_t>(c), utf8) != towupper_l(static_cast<wint_t>(c), utf8);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string hex(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }

// The entity at `at` ("&amp;", "&#38;", "&#x26;"), or "".
std::string entity_at(std::string_view s, std::size_t at) {
  // The caller has found '&' at `at`. Names are not looked up in a list: a letter, then letters or
  // digits, then a semicolon is enough, while the "&" in "Salt & Pepper" fails on the space after
  // it.
  std::size_t i = at + 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    const bool hex_digits = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex_digits) ++i;
    const std::size_t digits = i;
    while (i < s.size() && (hex_digits ? std::isxdigit(static_cast<unsigned char>(s[i])) != 0
                                       : (s[i] >= '0' && s[i] <= '9')))
      ++i;
    // "&#;" and "&#x;" have no digits and so are no entities.
    if (i == digits) return "";
  } else {
    if (i >= s.size() || !ascii_alpha(s[i])) return "";
    while (i < s.size() && ascii_alnum(s[i])) ++i;
  }
  return i < s.size() && s[i] == ';' ? std::string(s.substr(at, i + 1 - at)) : "";
}

// The tag starting at `at` ("<b>", "</i>", "<br/>", "<!--"), or "".
std::string tag_at(std::string_view s, std::size_t at) {
  if (at + 1 >= s.size()) return "";
  const char next = s[at + 1];
  // The character after '<' decides, so "a < b" and "<3" are not taken for tags.
  if (!ascii_alpha(next) && next != '/' && next != '!' && next != '?') return "";
  const std::size_t close = s.find('>', at);
  // The piece quoted in the message ends at '>' or after 16 bytes, whichever comes first. A tag
  // that is never closed is still reported.
  const std::size_t end = std::min({close == std::string_view::npos ? s.size() : close + 1, at + 16, s.size()});
  return std::string(s.substr(at, end - at));
}

// Leaves `out` untouched when it returns false, which covers a missing path, a directory and a
// file larger than `max`.
bool read_file(const std::filesystem::path& p, std::uintmax_t max, std::string& out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  const auto size = std::filesystem::file_size(p, ec);
  if (ec || size > max) return false;
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  // A file that could not be opened has failed without reaching its end, so it is refused here; an
  // empty file succeeds with an empty `out`.
  if (!in && !in.eof()) return false;
  out = ss.str();
  return true;
}

// What a PNG says about transparency: "" when it has none.
std::string png_alpha(std::string_view b) {
  // The colour type is byte 25: 8 bytes of signature, 8 of chunk length and type, 8 of width and
  // height, then 1 of bit depth. Types 4 and 6 are grey and RGB with alpha.
  if (b.size() < 26) return "";
  const auto colour_type = static_cast<unsigned char>(b[25]);
  if (colour_type == 4 || colour_type == 6) return "has an alpha channel";
  // Chunks after the signature: length, type, data, CRC. A tRNS chunk makes some colour transparent.
  for (std::size_t at = 8; at + 8 <= b.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + k])); };
    const std::uint32_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    const std::string_view type = b.substr(at + 4, 4);
    if (type == "tRNS") return "has a transparent colour (tRNS)";
    // A tRNS chunk has to stand before the image data, so the search can stop at IDAT. The loop
    // condition guarantees at + 8 <= size, so the subtraction cannot wrap, and a length beyond the
    // file ends the walk.
    if (type == "IDAT" || type == "IEND" || length > b.size() - at - 8) break;
    // The 12 is length, type and CRC at 4 bytes each. With its 13 data bytes, IHDR takes the walk
    // from 8 to 33.
    at += 12 + static_cast<std::size_t>(length);
  }
  return "";
}

// Matches case and wording exactly, so a question phrased in another way gets no highlight test.
bool asks_for_highlight(std::string_view question) {
  return question.starts_with("Which ") && question.ends_with(" is highlighted?");
}

// Pixels of a picture within kHighlightTolerance of kHighlightColour in every channel; nothing when it
// does not decode (or declares more than the import takes).
std::optional<std::size_t> highlight_pixels(std::string_view bytes) {
  engine::Image image;
  const int side = static_cast<int>(trivia_pack::kMaxPictureSide);
  if (!image.load_bytes(bytes, side, side, nullptr)) return std::nullopt;
  std::size_t count = 0;
  const std::vector<std::uint8_t>& px = image.pixels();
  // Pixels are 4 bytes each and the alpha byte is ignored. The channels are widened to int so that
  // a negative difference stays negative before abs.
  for (std::size_t at = 0; at + 3 < px.size(); at += 4) {
    bool near = true;
    for (std::size_t c = 0; c < 3; ++c) near = near && std::abs(int{px[at + c]} - int{kHighlightColour[c]}) <= kHighlightTolerance;
    count += near ? 1 : 0;
  }
  return count;
}

std::string window_name(const Window& w) { return std::to_string(w.width) + " x " + std::to_string(w.height); }

std::string box_name(ridori::TextSlot slot) {
  const engine::Size box = ridori::text_box_units(slot);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%gu x %gu", box.width, box.height);
  return buf;
}

// fit_text, remembered: answers repeat across a pack.
class FitCache {
 public:
  bool fits(ridori::TextSlot slot, const std::string& text, float layout_unit) {
    // The layout unit is part of the key because the same text can fit at one window size and
    // overflow at another.
    auto key = std::make_tuple(static_cast<int>(slot), layout_unit, text);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    const bool ok = ridori::fit_text(slot, text, layout_unit).fits;
    // Only texts that were really measured count towards the 256, not cache hits. Draining at
    // intervals keeps a large pack from piling up autoreleased objects until the destructor drains
    // the rest.
    if (++since_drain_ == 256) {
      engine::AutoreleasePool::instance().drain();
      since_drain_ = 0;
    }
    return cache_.emplace(std::move(key), ok).first->second;
  }
  ~FitCache() { engine::AutoreleasePool::instance().drain(); }

 private:
  std::map<std::tuple<int, float, std::string>, bool> cache_;
  int since_drain_ = 0;
};

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

// The list is a static local, so the returned reference stays valid after the call.
const std::vector<Window>& default_windows() {
  static const std::vector<Window> windows = {{640, 960}, {768, 1024}, {1080, 1920}};
  return windows;
}

// Goes from the file to the aliases to the font itself, and stops with a message at the first step
// that fails.
bool ready_fonts(const std::filesystem::path& content_dir, std::string& error) {
  // fontconfig reads a relative name against its own directory, not ours.
  const std::filesystem::path conf = std::filesystem::absolute(content_dir / "fonts" / "fonts.conf");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(conf, ec)) {
    error = conf.string() + ": missing (give the built content directory)";
    return false;
  }
  engine::FontLibrary& fonts = engine::FontLibrary::instance();
  if (!fonts.load_aliases(conf.string())) {
    error = conf.string() + ": not a fontconfig file";
    return false;
  }
  const std::string file = fonts.resolve(ridori::kQuestionFont);
  int width = 0;
  // Measuring a short sample shows that the resolved file really opens and yields glyphs, which a
  // resolved name alone does not. A width of zero counts as failure.
  if (file.empty() || !fonts.measure(file, 20, "Ag", &width, nullptr) || width <= 0) {
    error = std::string("the question font \"") + ridori::kQuestionFont + "\" does not open (" +
            (file.empty() ? "no installed match" : file) + ")";
    return false;
  }
  return true;
}

// Builds the form in which answers are compared: "  Oslo " and "OSLO" both give "oslo". Space and
// invisible characters go only at the ends, so inner differences still tell answers apart, and a
// blank answer gives an empty key.
std::string answer_key(std::string_view text) {
  std::u32string cps = decode(text);
  std::size_t begin = 0, end = cps.size();
  while (begin < end && (is_space(cps[begin]) || is_invisible(cps[begin]))) ++begin;
  while (end > begin && (is_space(cps[end - 1]) || is_invisible(cps[end - 1]))) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) append_utf8(out, fold(cps[i]));
  return out;
}

// Returns the faults joined with commas, or an empty string when there are none. The first pass
// works on code points, the second on bytes.
std::string text_fault(std::string_view text) {
  std::vector<std::string> faults;
  const auto add = [&](std::string fault) {
    // A repeated fault is listed once, but two different control characters give two entries
    // because their code is part of the text.
    if (std::find(faults.begin(), faults.end(), fault) == faults.end()) faults.push_back(std::move(fault));
  };
  const std::u32string cps = decode(text);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (is_control(c)) add("a control character (" + hex(c) + ")");
    else if (is_invisible(c)) add("an invisible character (" + hex(c) + ")");
    if (i > 0 && is_space(c) && is_space(cps[i - 1])) add("doubled white space");
  }
  if (!cps.empty() && (is_space(cps.front()) || is_space(cps.back()))) add("white space at its start or end");
  // Searching bytes is enough, since '<' and '&' never occur inside a multi-byte UTF-8 sequence.
  for (std::size_t at = text.find_first_of("<&"); at != std::string_view::npos; at = text.find_first_of("<&", at + 1)) {
    if (text[at] == '<') {
      if (std::string tag = tag_at(text, at); !tag.empty()) add("markup (" + in_quotes(tag) + ")");
    } else if (std::string entity = entity_at(text, at); !entity.empty()) {
      add("a character entity (" + in_quotes(entity) + ")");
    }
  }
  std::string out;
  for (const auto& f : faults) out += (out.empty() ? "" : ", ") + f;
  return out;
}

// Looks at the nearest non-space character on either side of each slash and needs a letter on
// both: "Holland / Netherlands" and "AC/DC" count, "1/2" does not.
bool two_names(std::string_view answer) {
  // A letter (or the end of a non-ASCII letter), optional spaces, a slash, optional spaces, a letter.
  const auto letter = [](char c) { return ascii_alpha(c) || static_cast<unsigned char>(c) >= 0x80; };
  for (std::size_t at = answer.find('/'); at != std::string_view::npos; at = answer.find('/', at + 1)) {
    std::size_t left = at, right = at + 1;
    while (left > 0 && answer[left - 1] == ' ') --left;
    while (right < answer.size() && answer[right] == ' ') ++right;
    if (left > 0 && right < answer.size() && letter(answer[left - 1]) && letter(answer[right])) return true;
  }
  return false;
}

// Splits the answer at white space and returns `single` below two words. One long word that starts
// in lower case makes the whole answer `lower`; otherwise it is `capitalised`, even when it holds
// no letters, as in "10 000".
Capitals capitals_of(std::string_view answer) {
  const std::u32string cps = decode(answer);
  std::size_t words = 0;
  bool lower = false;
  for (std::size_t i = 0; i < cps.size();) {
    while (i < cps.size() && is_space(cps[i])) ++i;
    if (i == cps.size()) break;
    const std::size_t start = i;
    std::size_t letters = 0;
    for (; i < cps.size() && !is_space(cps[i]); ++i) letters += has_case(cps[i]) ? 1 : 0;
    ++words;
    // Words with fewer than four cased letters are passed over, so "Isle of Man" stays capitalised
    // while "Caribbean guilder" becomes lower.
    if (letters >= 4 && is_lower(cps[start])) lower = true;
  }
  if (words < 2) return Capitals::single;
  return lower ? Capitals::lower : Capitals::capitalised;
}

PackReport check_pack(const std::filesystem::path& dir, const std::vector<Window>& windows) {
  PackReport report;
  // An ordered map lets the checks add messages in whatever order they run and still yields
  // findings sorted by line.
  std::map<std::size_t, std::vector<std::string>> by_line;

  // First what the import itself refuses: a pack the server would not take fails here too.
  const trivia_pack::Pack imported = trivia_pack::read_pack(dir);
  // Added first, so on each line the import's refusals stand before the findings of the checks
  // below.
  for (const auto& issue : imported.issues) by_line[issue.line].push_back("refused by the import: " + issue.message);

  std::string text;
  const bool readable = read_file(dir / "questions.csv", kMaxCsvBytes, text);
  std::vector<trivia_pack::CsvRecord> records;
  if (readable) {
    // Dropped before parsing so that the byte-order mark does not become part of the first header
    // field.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    records = trivia_pack::parse_csv(text);
  }
  // The code below relies on fixed positions: field 1 is the question, 2 to 5 the answers and 6
  // the picture. With another header all row checks are skipped, and so is the search for stray
  // files, which would otherwise report each picture.
  const bool header_ok = !records.empty() && records[0].error.empty() &&
                         records[0].fields.size() == 8 && records[0].fields[1] == "question";
  if (header_ok) {
    std::vector<float> units;
    // units[i] belongs to windows[i]; check_fit pairs them by index.
    for (const Window& w : windows) {
      units.push_back(ridori::compute_screen_metrics(static_cast<float>(w.width), static_cast<float>(w.height),
                                                     static_cast<float>(w.width))
                          .layout_unit);
    }
    FitCache fit;
    std::map<std::pair<std::string, std::string>, std::size_t> asked;  // (question, picture) -> line
    std::map<std::string, std::size_t> picture_user;                    // picture -> first line
    std::unordered_map<std::string, std::string> picture_by_bytes;      // file bytes -> picture

    // Record 0 is the header, so rows start at 1.
    for (std::size_t r = 1; r < records.size(); ++r) {
      const trivia_pack::CsvRecord& rec = records[r];
      // Counted before the row is validated, so the summary includes malformed rows.
      ++report.rows;
      if (!rec.error.empty() || rec.fields.size() != 8) continue;  // the import has said why
      const auto& f = rec.fields;
      // The reference stays good while other lines are added, because a std::map does not move its
      // elements.
      std::vector<std::string>& here = by_line[rec.line];
      bool utf8 = true;
      // One badly encoded field turns off the text checks for the whole row; the duplicate and
      // picture checks below still run.
      for (const auto& field : f) utf8 = utf8 && trivia_pack::valid_utf8(field);
      const std::string& question = f[1];
      const std::string& picture = f[6];

      if (utf8) {
        if (std::string fault = text_fault(question); !fault.empty()) here.push_back("question has " + fault);
        for (std::size_t k = 0; k < 4; ++k) {
          const std::string& answer = f[2 + k];
          if (std::string fault = text_fault(answer); !fault.empty())
            here.push_back(std::string(kAnswerColumns[k]) + " " + in_quotes(answer) + " has " + fault);
          if (two_names(answer))
            here.push_back(std::string(kAnswerColumns[k]) + " " + in_quotes(answer) +
                           " gives two names for one thing; name it once");
        }
        // Names in one style: several-word answers of a row capitalised alike.
        Capitals caps[4];
        bool any_capitalised = false;
        for (std::size_t k = 0; k < 4; ++k) {
          caps[k] = capitals_of(f[2 + k]);
          any_capitalised = any_capitalised || caps[k] == Capitals::capitalised;
        }
        // Needs at least one capitalised answer to compare with, so a row whose several-word
        // answers are all lower case passes.
        for (std::size_t k = 0; k < 4 && any_capitalised; ++k) {
          if (caps[k] == Capitals::lower)
            here.push_back(std::string(kAnswerColumns[k]) + " " + in_quotes(f[2 + k]) +
                           " is not capitalised like the other answers of its row");
        }
        std::string keys[4];
        for (std::size_t k = 0; k < 4; ++k) keys[k] = answer_key(f[2 + k]);
        for (std::size_t a = 0; a < 4; ++a) {
          for (std::size_t b = a + 1; b < 4; ++b) {
            // Blank answers are not reported as equal to each other. Three equal answers give
            // three findings, one for each pair.
            if (keys[a].empty() || keys[a] != keys[b]) continue;
            here.push_back(a == 0 ? "the correct answer " + in_quotes(f[2]) + " is also a distractor (" +
                                        kAnswerColumns[b] + " " + in_quotes(f[2 + b]) + ")"
                                  : std::string(kAnswerColumns[a]) + " and " + kAnswerColumns[b] +
                                        " are the same answer (" + in_quotes(f[2 + a]) + ", " + in_quotes(f[2 + b]) + ")");
          }
        }
        // The game's text rule at every window: a text that overflows even at the smallest size.
        const ridori::TextSlot question_slot =
            picture.empty() ? ridori::TextSlot::question : ridori::TextSlot::question_with_picture;
        // Tries the text at each window and puts the sizes that fail into one message, instead of
        // one finding per window.
        const auto check_fit = [&](ridori::TextSlot slot, const std::string& what, const std::string& value) {
          std::string failing;
          for (std::size_t w = 0; w < windows.size(); ++w) {
            if (!fit.fits(slot, value, units[w])) failing += (failing.empty() ? "" : ", ") + window_name(windows[w]);
          }
          if (!failing.empty())
            here.push_back(what + " does not fit its " + box_name(slot) + " box at " + failing + " even at " +
                           std::to_string(static_cast<int>(ridori::kSmallestTextUnits)) + "u");
        };
        if (!question.empty()) check_fit(question_slot, "question", question);
        for (std::size_t k = 0; k < 4; ++k) {
          if (!f[2 + k].empty()) check_fit(ridori::TextSlot::answer, std::string(kAnswerColumns[k]) + " " + in_quotes(f[2 + k]), f[2 + k]);
        }
      }

      // Compares exact bytes, without the folding used for answers. emplace keeps the first entry,
      // so a third copy also points to the first line; rows without a picture share the empty name
      // and are compared by question alone.
      if (auto [it, fresh] = asked.emplace(std::make_pair(question, picture), rec.line); !fresh)
        here.push_back("asks the same question with the same picture as line " + std::to_string(it->second));

      if (picture.empty()) continue;
      ++report.pictures;
      // A picture that an earlier row already named is reported once here and not examined again.
      if (auto [it, fresh] = picture_user.emplace(picture, rec.line); !fresh) {
        here.push_back("picture " + picture + " is also the picture of line " + std::to_string(it->second));
        continue;
      }
      std::string bytes;
      // A name containing ".." is not opened, and neither it nor an unreadable or oversized file
      // goes through the checks below.
      if (picture.find("..") != std::string::npos || !read_file(dir / picture, kMaxPictureBytes, bytes)) continue;
      const trivia_pack::ImageKind kind = trivia_pack::sniff_image(bytes);
      if (kind == trivia_pack::ImageKind::other) continue;  // the import has said so
      // The size comes from the file's header, so the box test needs no decoding.
      if (auto size = trivia_pack::header_size(bytes, kind)) {
        if (size->width > static_cast<std::uint32_t>(trivia_wire::kPictureMaxWidth) ||
            size->height > static_cast<std::uint32_t>(trivia_wire::kPictureMaxHeight)) {
          here.push_back("picture " + picture + " is " + std::to_string(size->width) + " x " +
                         std::to_string(size->height) + ", larger than the question-picture box " +
                         std::to_string(trivia_wire::kPictureMaxWidth) + " x " +
                         std::to_string(trivia_wire::kPictureMaxHeight));
        }
        if (asks_for_highlight(question)) {
          const std::optional<std::size_t> shown = highlight_pixels(bytes);
          // Exactly 100 pixels pass. An empty result means the picture did not decode, and this
          // test then adds nothing.
          if (shown && *shown < kMinHighlightPixels) {
            // Room for '#', six hex digits and the terminating zero, with nothing to spare.
            char colour[8];
            std::snprintf(colour, sizeof colour, "#%02X%02X%02X", kHighlightColour[0], kHighlightColour[1],
                          kHighlightColour[2]);
            here.push_back("picture " + picture + " shows " + std::to_string(*shown) + " pixels of the highlight colour " +
                           colour + ", fewer than " + std::to_string(kMinHighlightPixels) +
                           ": what it highlights is too small to see (ring it)");
          }
        }
      }
      if (kind == trivia_pack::ImageKind::png) {
        if (std::string alpha = png_alpha(bytes); !alpha.empty()) here.push_back("picture " + picture + " " + alpha);
      }
      // The content itself is the key, so only byte-for-byte copies under another name match.
      // `bytes` is moved from here and must not be used afterwards.
      if (auto [it, fresh] = picture_by_bytes.emplace(std::move(bytes), picture); !fresh)
        here.push_back("picture " + picture + " is the same file as " + it->second);
    }

    // Every file of the pack is its list or a picture that one row names.
    std::error_code ec;
    std::vector<std::string> strays;
    // Stepping with increment(ec) rather than ++ means a directory that cannot be read ends the
    // walk instead of throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) continue;
      // The path relative to the pack, with forward slashes, must equal the name in the CSV
      // exactly: a row that says "./a.png" does not account for the file "a.png".
      const std::string name = it->path().lexically_relative(dir).generic_string();
      if (name != "questions.csv" && !picture_user.count(name)) strays.push_back(name);
    }
    // The walk's order is unspecified, so sorting keeps the report stable.
    std::sort(strays.begin(), strays.end());
    for (const auto& name : strays) by_line[0].push_back(name + " is not the picture of any row");
  }

  for (auto& [line, messages] : by_line) {
    for (auto& m : messages) report.findings.push_back({line, std::move(m)});
  }
  return report;
}

}  // namespace pack_check
