#include "engine/media/fonts.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <map>
#include <set>
#include <utility>

#include "engine/platform/log.h"

namespace engine {

struct FontLibrary::Impl {
  bool ttf_ready = false;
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
  FcConfig* config = FcConfigGetCurrent();
  if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue)) {
    ENGINE_LOG_ERROR("font", "cannot load font aliases from '%s'", path.c_str());
    return false;
  }
  impl().resolved.clear();
  return true;
}

std::string FontLibrary::resolve(const std::string& family) {
  Impl& im = impl();
  if (auto it = im.resolved.find(family); it != im.resolved.end()) return it->second;
  std::string file;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // fontconfig does not read a weight out of a family name; take it from the name ourselves.
  const bool bold = family.find(" Bold") != std::string::npos;
  if (bold) FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (match) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) file = reinterpret_cast<char*>(path);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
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
