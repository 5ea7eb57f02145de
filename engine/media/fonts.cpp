#include "engine/media/fonts.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <map>
#include <set>
#include <utility>

#include <fstream>
#include <vector>

#include "engine/platform/log.h"
#include "engine/platform/shared_library.h"

namespace engine {
namespace {

#define ENGINE_FC_FUNCTIONS(X)                                                                  \
  X(config_get_current, FcConfigGetCurrent) X(config_parse_and_load, FcConfigParseAndLoad)      \
  X(pattern_create, FcPatternCreate) X(pattern_add_string, FcPatternAddString)                  \
  X(pattern_add_integer, FcPatternAddInteger) X(config_substitute, FcConfigSubstitute)          \
  X(default_substitute, FcDefaultSubstitute) X(font_match, FcFontMatch)                         \
  X(pattern_get_string, FcPatternGetString) X(pattern_destroy, FcPatternDestroy)

// fontconfig's functions, loaded at the first font lookup: reading its configuration costs a few
// dozen files, which a start that draws no system-font text does not need.
struct FcApi {
#define ENGINE_FC_FIELD(field, function) decltype(&::function) field = nullptr;
  ENGINE_FC_FUNCTIONS(ENGINE_FC_FIELD)
#undef ENGINE_FC_FIELD
};

}  // namespace

struct FontLibrary::Impl {
  bool ttf_ready = false;
  FcApi fc;
  unsigned fc_generation = 0;         // library_generation() when fc was loaded; 0: not loaded
  bool fc_failed_logged = false;
  std::vector<std::string> aliases;   // alias files, applied when fontconfig is loaded
  std::size_t aliases_applied = 0;
  std::map<std::string, std::string> resolved;
  std::map<std::pair<std::string, int>, TTF_Font*> fonts;
  std::set<std::string> failed_files;

  ~Impl() {
    for (auto& [key, font] : fonts)
      if (font) TTF_CloseFont(font);
    if (ttf_ready) TTF_Quit();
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
  impl().aliases.push_back(path);
  impl().resolved.clear();
  return true;
}

bool FontLibrary::fontconfig_ready() {
  Impl& im = impl();
  if (im.fc_generation == 0 || im.fc_generation != library_generation()) {
    static const char* const names[] = {
#define ENGINE_FC_NAME(field, function) #function,
        ENGINE_FC_FUNCTIONS(ENGINE_FC_NAME)
#undef ENGINE_FC_NAME
    };
    constexpr int count = static_cast<int>(sizeof names / sizeof names[0]);
    void* pointers[count] = {};
    std::string error;
    const unsigned generation = library_generation();
    if (!load_library_functions(kFontconfigLibrary, names, pointers, count, &error)) {
      im.fc_generation = 0;
      if (!im.fc_failed_logged) ENGINE_LOG_ERROR("font", "%s: system-font text is not drawn", error.c_str());
      im.fc_failed_logged = true;
      return false;
    }
    int i = 0;
#define ENGINE_FC_FILL(field, function) im.fc.field = reinterpret_cast<decltype(im.fc.field)>(pointers[i++]);
    ENGINE_FC_FUNCTIONS(ENGINE_FC_FILL)
#undef ENGINE_FC_FILL
    im.fc_generation = generation;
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

std::string FontLibrary::resolve(const std::string& family) {
  Impl& im = impl();
  if (auto it = im.resolved.find(family); it != im.resolved.end()) return it->second;
  std::string file;
  if (!fontconfig_ready()) return file;  // not remembered: a later lookup may find the library
  const FcApi& fc = im.fc;
  FcPattern* pattern = fc.pattern_create();
  fc.pattern_add_string(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // fontconfig does not read a weight out of a family name; take it from the name ourselves.
  const bool bold = family.find(" Bold") != std::string::npos;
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

void* FontLibrary::ttf_font(const std::string& file, int pixel_size) {
  Impl& im = impl();
  if (file.empty() || pixel_size <= 0) return nullptr;
  if (!im.ttf_ready) {
    if (TTF_Init() != 0) {
      ENGINE_LOG_ERROR("font", "SDL_ttf does not start: %s", TTF_GetError());
      return nullptr;
    }
    im.ttf_ready = true;
  }
  const auto key = std::make_pair(file, pixel_size);
  if (auto it = im.fonts.find(key); it != im.fonts.end()) return it->second;
  TTF_Font* font = TTF_OpenFont(file.c_str(), pixel_size);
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
    h = TTF_FontHeight(font);
  } else if (TTF_SizeUTF8(font, std::string(text).c_str(), &w, &h) != 0) {
    return false;
  }
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

int FontLibrary::line_skip(const std::string& file, int pixel_size) {
  auto* font = static_cast<TTF_Font*>(ttf_font(file, pixel_size));
  return font ? TTF_FontLineSkip(font) : 0;
}

}  // namespace engine
