#include "engine/media/fonts.h"

#include <SDL_ttf.h>
#ifndef ENGINE_NO_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include <map>
#include <set>
#include <utility>

#include <algorithm>
#include <fstream>
#include <vector>

#include "engine/platform/log.h"
#include "engine/platform/shared_library.h"

namespace engine {
namespace {

#ifndef ENGINE_NO_FONTCONFIG
#define ENGINE_FC_FUNCTIONS(X)                                                                  \
  X(config_get_current, FcConfigGetCurrent) X(config_parse_and_load, FcConfigParseAndLoad)      \
  X(pattern_create, FcPatternCreate) X(pattern_add_string, FcPatternAddString)                  \
  X(pattern_add_integer, FcPatternAddInteger) X(config_substitute, FcConfigSubstitute)          \
  X(default_substitute, FcDefaultSubstitute) X(font_match, FcFontMatch)                         \
  X(pattern_get_string, FcPatternGetString) X(pattern_destroy, FcPatternDestroy)
#endif

#define ENGINE_TTF_FUNCTIONS(X)                                                                   \
  X(init, TTF_Init) X(quit, TTF_Quit) X(open_font, TTF_OpenFont) X(close_font, TTF_CloseFont)      \
  X(size_utf8, TTF_SizeUTF8) X(font_height, TTF_FontHeight) X(font_line_skip, TTF_FontLineSkip)   \
  X(render_utf8_blended, TTF_RenderUTF8_Blended)

// SDL_ttf's functions (with FreeType and HarfBuzz behind them), loaded at the first font opened.
ENGINE_LIBRARY_TABLE(TtfApi, ENGINE_TTF_FUNCTIONS);

#ifndef ENGINE_NO_FONTCONFIG
// fontconfig's functions, loaded at the first font lookup: reading its configuration costs a few
// dozen files, which a start that draws no system-font text does not need.
ENGINE_LIBRARY_TABLE(FcApi, ENGINE_FC_FUNCTIONS);
#endif

}  // namespace

struct FontLibrary::Impl {
  bool ttf_ready = false;
  TtfApi ttf;
  unsigned ttf_generation = 0;  // library_generation() when SDL_ttf was loaded
  bool ttf_failed_logged = false;
#ifndef ENGINE_NO_FONTCONFIG
  FcApi fc;
  LazyLibrary<FcApi> fc_library;
#endif
  bool fc_failed_logged = false;
  std::vector<std::string> aliases;   // alias files, applied when fontconfig is loaded
  std::size_t aliases_applied = 0;
  std::map<std::string, std::string> table;  // family -> file, from load_table
  std::map<std::string, std::string> resolved;
  std::map<std::pair<std::string, int>, TTF_Font*> fonts;
  std::set<std::string> failed_files;

  ~Impl() {
    for (auto& [key, font] : fonts)
      if (font) ttf.close_font(font);
    if (ttf_ready) ttf.quit();
  }
};

FontLibrary& FontLibrary::instance() {
  static FontLibrary library;
  return library;
}

FontLibrary::~FontLibrary() = default;

FontLibrary::Impl& FontLibrary::impl() {
  if (!impl_) impl_ = std::make_unique<Impl>();
  return *impl_;
}

bool FontLibrary::load_aliases(const std::string& path) {
  // Parsed with fontconfig's configuration at the first lookup; a file that cannot be read is
  // refused now.
  if (!std::ifstream(path).good()) {
    ENGINE_LOG_ERROR("font", "cannot load font aliases from '%s'", path.c_str());
    return false;
  }
  auto& aliases = impl().aliases;
  if (std::find(aliases.begin(), aliases.end(), path) == aliases.end()) aliases.push_back(path);
  impl().resolved.clear();
  return true;
}

namespace {

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

bool FontLibrary::load_table(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    ENGINE_LOG_ERROR("font", "cannot read the font table '%s'", path.c_str());
    return false;
  }
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::map<std::string, std::string> table;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    const auto eq = text.find('=');
    const std::string family = eq == std::string::npos ? "" : trimmed(text.substr(0, eq));
    const std::string file = eq == std::string::npos ? "" : trimmed(text.substr(eq + 1));
    if (family.empty() || file.empty()) {
      ENGINE_LOG_ERROR("font", "%s:%d: expected 'family = file'", path.c_str(), number);
      return false;
    }
    table[family] = file[0] == '/' ? file : folder + file;
  }
  if (in.bad()) {
    ENGINE_LOG_ERROR("font", "cannot read the font table '%s'", path.c_str());
    return false;
  }
  Impl& im = impl();
  im.table = std::move(table);
  im.resolved.clear();
  return true;
}

void FontLibrary::clear_table() {
  impl().table.clear();
  impl().resolved.clear();
}

#ifndef ENGINE_NO_FONTCONFIG
bool FontLibrary::fontconfig_ready() {
  Impl& im = impl();
  if (!im.fc_library.loaded()) {
    std::string error;
    const FcApi* api = im.fc_library.get(kFontconfigLibrary, &error);
    if (!api) {
      if (!im.fc_failed_logged) ENGINE_LOG_ERROR("font", "%s: system-font text is not drawn", error.c_str());
      im.fc_failed_logged = true;
      return false;
    }
    im.fc = *api;
    im.fc_failed_logged = false;
  }
  for (; im.aliases_applied < im.aliases.size(); ++im.aliases_applied) {
    const std::string& path = im.aliases[im.aliases_applied];
    FcConfig* config = im.fc.config_get_current();
    if (!im.fc.config_parse_and_load(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue))
      ENGINE_LOG_ERROR("font", "cannot load font aliases from '%s'", path.c_str());
  }
  return true;
}
#endif

std::string FontLibrary::resolve(const std::string& family) {
  Impl& im = impl();
  if (auto it = im.resolved.find(family); it != im.resolved.end()) return it->second;
  if (auto it = im.table.find(family); it != im.table.end()) return it->second;
  std::string file;
#ifdef ENGINE_NO_FONTCONFIG
  // This build resolves names through its font table only.
  ENGINE_LOG_ERROR("font", "no font in the table for '%s'", family.c_str());
  im.resolved[family] = file;
  return file;
}
#else
  // fontconfig does not read a weight out of a family name; take it from the name ourselves.
  const bool bold = family.find(" Bold") != std::string::npos;
  if (!fontconfig_ready()) return file;  // not remembered: a later lookup may find the library
  const FcApi& fc = im.fc;
  FcPattern* pattern = fc.pattern_create();
  fc.pattern_add_string(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (bold) fc.pattern_add_integer(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  fc.config_substitute(nullptr, pattern, FcMatchPattern);
  fc.default_substitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = fc.font_match(nullptr, pattern, &result);
  if (match) {
    FcChar8* path = nullptr;
    if (fc.pattern_get_string(match, FC_FILE, 0, &path) == FcResultMatch && path) file = reinterpret_cast<char*>(path);
    fc.pattern_destroy(match);
  }
  fc.pattern_destroy(pattern);
  if (file.empty()) ENGINE_LOG_ERROR("font", "no installed font matches '%s'", family.c_str());
  im.resolved[family] = file;
  return file;
}
#endif

void* FontLibrary::ttf_font(const std::string& file, int pixel_size) {
  Impl& im = impl();
  if (file.empty() || pixel_size <= 0) return nullptr;
  if (im.ttf_ready && im.ttf_generation != library_generation()) {
    // The library was pointed elsewhere (tests): close what the old one opened and load again.
    for (auto& [key, font] : im.fonts)
      if (font) im.ttf.close_font(font);
    im.fonts.clear();
    im.failed_files.clear();
    im.ttf.quit();
    im.ttf_ready = false;
  }
  if (!im.ttf_ready) {
    std::string error;
    const unsigned generation = library_generation();
    if (!im.ttf.load(kTtfLibrary, &error)) {
      if (!im.ttf_failed_logged) ENGINE_LOG_ERROR("font", "%s: system-font text is not drawn", error.c_str());
      im.ttf_failed_logged = true;
      return nullptr;  // not remembered: a later font may find the library
    }
    if (im.ttf.init() != 0) {
      ENGINE_LOG_ERROR("font", "SDL_ttf does not start: %s", TTF_GetError());
      return nullptr;
    }
    im.ttf_ready = true;
    im.ttf_generation = generation;
    im.ttf_failed_logged = false;
  }
  const auto key = std::make_pair(file, pixel_size);
  if (auto it = im.fonts.find(key); it != im.fonts.end()) return it->second;
  TTF_Font* font = im.ttf.open_font(file.c_str(), pixel_size);
  if (!font && im.failed_files.insert(file).second)
    ENGINE_LOG_ERROR("font", "cannot open font '%s': %s", file.c_str(), TTF_GetError());
  im.fonts[key] = font;
  return font;
}

bool FontLibrary::measure(const std::string& file, int pixel_size, std::string_view text, int* width, int* height) {
  auto* font = static_cast<TTF_Font*>(ttf_font(file, pixel_size));
  if (!font) return false;
  int w = 0, h = 0;
  if (text.empty()) {
    h = impl().ttf.font_height(font);
  } else if (impl().ttf.size_utf8(font, std::string(text).c_str(), &w, &h) != 0) {
    return false;
  }
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

int FontLibrary::line_skip(const std::string& file, int pixel_size) {
  auto* font = static_cast<TTF_Font*>(ttf_font(file, pixel_size));
  return font ? impl().ttf.font_line_skip(font) : 0;
}

void* FontLibrary::render_line(void* font, const std::string& text, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  if (!font || !impl().ttf_ready) return nullptr;
  return impl().ttf.render_utf8_blended(static_cast<TTF_Font*>(font), text.c_str(), SDL_Color{r, g, b, 255});
}

}  // namespace engine
