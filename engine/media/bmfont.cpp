/*
 * Reads BMFont text descriptions and decodes UTF-8 into code points, the key type of the glyph and
 * kerning tables. load_bmfont() finds the file, hands its text to BMFont::parse() and caches the
 * outcome by name. parse() takes one record per line, splits it into key=value pairs and converts
 * the numbers with to_int(). It fills a separate font and moves it into place only after the
 * closing checks.
 */
#include "engine/media/bmfont.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "engine/base/line_reader.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"

namespace engine {
namespace {

// key=value pairs of one record; values may be quoted.
std::map<std::string, std::string> parse_pairs(std::string_view line) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t key_start = i;
    while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t') ++i;
    std::string key(line.substr(key_start, i - key_start));
    // A bare word becomes a key with an empty value, which to_int() then rejects as a number.
    if (i >= line.size() || line[i] != '=') {
      if (!key.empty()) out[key] = "";
      continue;
    }
    ++i;
    std::string value;
    if (i < line.size() && line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      value = std::string(line.substr(i + 1, (end == std::string_view::npos ? line.size() : end) - i - 1));
      // A quoted value may contain blanks; without a closing quote it runs to the end of the line.
      i = end == std::string_view::npos ? line.size() : end + 1;
    } else {
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      value = std::string(line.substr(start, i - start));
    }
    out[key] = value;
  }
  return out;
}

// True only when the whole value is a decimal integer. A missing key leaves `out` alone, so
// optional keys keep their defaults; "12px" returns false although `out` has already become 12.
bool to_int(const std::map<std::string, std::string>& kv, const char* key, int& out) {
  auto it = kv.find(key);
  if (it == kv.end()) return false;
  const std::string& s = it->second;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Steps over the lead byte only, so that what follows is still read: E2 41 42 gives U+FFFD,
      // 'A', 'B'.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool BMFont::parse(std::string_view text, const std::string& dir, const std::string& name, std::string* error) {
  // Filled apart from *this, so every failing return leaves the caller's font as it was.
  BMFont f;
  bool have_common = false;
  LineReader lines(text, name);
  const auto fail = [&](const std::string& what) {
    if (error) *error = lines.where(what);
    return false;
  };
  for (std::string_view line; lines.next(&line);) {
    const std::size_t sp = line.find(' ');
    const std::string_view tag = line.substr(0, sp);
    const auto kv = parse_pairs(sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1));
    if (tag == "info") {
      if (auto it = kv.find("face"); it != kv.end()) f.face = it->second;
      to_int(kv, "size", f.size);
    } else if (tag == "common") {
      if (!to_int(kv, "lineHeight", f.line_height) || !to_int(kv, "base", f.base) ||
          !to_int(kv, "scaleW", f.scale_w) || !to_int(kv, "scaleH", f.scale_h))
        return fail("common record lacks lineHeight, base, scaleW or scaleH");
      if (f.line_height <= 0 || f.scale_w <= 0 || f.scale_h <= 0) return fail("common record has a non-positive size");
      have_common = true;
    } else if (tag == "page") {
      int id = -1;
      auto file = kv.find("file");
      if (!to_int(kv, "id", id) || file == kv.end() || id < 0 || id > 255) return fail("page record lacks id or file");
      if (file->second.find("..") != std::string::npos || (!file->second.empty() && file->second[0] == '/'))
        return fail("page file must lie beside the font");
      // Pages may come in any order. A lone page 2 makes three slots, the first two empty; an
      // empty slot matters only if a glyph names it.
      if (static_cast<std::size_t>(id) >= f.pages.size()) f.pages.resize(id + 1);
      f.pages[id] = dir + file->second;
    } else if (tag == "char") {
      int id = 0;
      BMGlyph g;
      if (!to_int(kv, "id", id) || !to_int(kv, "x", g.x) || !to_int(kv, "y", g.y) || !to_int(kv, "width", g.width) ||
          !to_int(kv, "height", g.height) || !to_int(kv, "xoffset", g.xoffset) || !to_int(kv, "yoffset", g.yoffset) ||
          !to_int(kv, "xadvance", g.xadvance))
        return fail("char record lacks one of id x y width height xoffset yoffset xadvance");
      // Optional: without the key the glyph stays on page 0.
      to_int(kv, "page", g.page);
      // The bounds check below needs scaleW and scaleH, so the common record has to come first.
      if (!have_common) return fail("char record before the common record");
      // A glyph may touch the far edge: x 250 with width 6 fits a page 256 wide, width 7 does not.
      if (id < 0 || g.x < 0 || g.y < 0 || g.width < 0 || g.height < 0 || g.x + g.width > f.scale_w ||
          g.y + g.height > f.scale_h || g.page < 0)
        return fail("char " + std::to_string(id) + " lies outside its page");
      f.glyphs[static_cast<char32_t>(id)] = g;
    } else if (tag == "kerning") {
      int a = 0, b = 0, amount = 0;
      if (!to_int(kv, "first", a) || !to_int(kv, "second", b) || !to_int(kv, "amount", amount))
        return fail("kerning record lacks first, second or amount");
      f.kernings[{static_cast<char32_t>(a), static_cast<char32_t>(b)}] = amount;
    }
    // "chars", "kernings" and unknown records carry nothing we need.
  }
  if (!have_common) return fail("no common record");
  if (f.pages.empty()) return fail("no page record");
  // Waits until all lines are read, since a page record may follow the glyphs that use it. The
  // error therefore carries the last line's number.
  for (const auto& [id, g] : f.glyphs)
    if (static_cast<std::size_t>(g.page) >= f.pages.size() || f.pages[g.page].empty())
      return fail("char " + std::to_string(id) + " names a missing page");
  *this = std::move(f);
  return true;
}

int BMFont::kerning(char32_t first, char32_t second) const {
  if (kernings.empty()) return 0;
  // The pair is ordered: an amount stored for (A, V) does not apply to (V, A).
  auto it = kernings.find({first, second});
  return it == kernings.end() ? 0 : it->second;
}

std::shared_ptr<const BMFont> load_bmfont(const std::string& name) {
  static std::map<std::string, std::shared_ptr<const BMFont>> cache;
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  std::shared_ptr<BMFont> font;
  const std::string path = FileUtils::instance().full_path_for(name);
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Keeps the final slash, as parse() joins the names directly: "a/b/x.fnt" gives "a/b/".
    // Without a slash, npos + 1 wraps to 0 and the folder is empty.
    const std::string dir = path.substr(0, path.find_last_of('/') + 1);
    auto parsed = std::make_shared<BMFont>();
    std::string error;
    if (in && parsed->parse(ss.str(), dir, path, &error))
      font = parsed;
    else
      ENGINE_LOG_ERROR("font", "cannot read bitmap font %s", in ? error.c_str() : (path + ": unreadable").c_str());
  }
  // Failures are stored too, as null, so a bad name is neither read nor logged again in this
  // process.
  cache[name] = font;
  return font;
}

}  // namespace engine
