// System-font text for the bare reference programs, found and drawn as the game does it: the
// content's font aliases (CONTENT_DIR/fonts/fonts.conf) parsed into fontconfig's configuration, a
// family matched by name (a " Bold" in the name asks for a bold weight, which fontconfig does not
// read out of a family name), the font opened once per file and pixel size with SDL_ttf, each line
// rendered blended in its colour and made a texture, drawn with its opacity. Like the game, it loads
// fontconfig and SDL_ttf (with FreeType and HarfBuzz behind it) only at the first line of text, so
// a reference without text maps none of them.
//   --text FAMILY PIXEL_SIZE R,G,B,OPACITY LINE      one line of text (the bench reads these from
//                                                    the game's dump)
// Header-only: shared by bare_start and bare_window. The fonts stay open until the program ends.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace bare {

// The functions used, looked up in the libraries the game loads by the same names.
#define BARE_FC_FUNCTIONS(X)                                                                          \
  X(FcConfigGetCurrent) X(FcConfigParseAndLoad) X(FcPatternCreate) X(FcPatternAddString)              \
  X(FcPatternAddInteger) X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontMatch)                 \
  X(FcPatternGetString) X(FcPatternDestroy)
#define BARE_TTF_FUNCTIONS(X)                                                                         \
  X(TTF_Init) X(TTF_Quit) X(TTF_OpenFont) X(TTF_CloseFont) X(TTF_RenderUTF8_Blended)

class Text {
 public:
  // `content` is the game's resource folder; its font aliases are read at the first line.
  explicit Text(std::string content) : content_(std::move(content)) {}
  ~Text() {
    for (auto& [key, font] : fonts_) api_.TTF_CloseFont(font);
    if (ttf_) api_.TTF_Quit();
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  // The texture of one line (the caller destroys it), its alpha set to the opacity; exits with a
  // message when the font or the line cannot be made.
  SDL_Texture* line(SDL_Renderer* sdl, const std::string& family, int pixel_size, const std::string& rgba,
                    const std::string& text) {
    int r = 0, g = 0, b = 0, a = 255;
    if (pixel_size <= 0 || std::sscanf(rgba.c_str(), "%d,%d,%d,%d", &r, &g, &b, &a) != 4) fail("bad --text " + rgba);
    TTF_Font* font = open(family, pixel_size);
    SDL_Surface* surface = api_.TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{Uint8(r), Uint8(g), Uint8(b), 255});
    SDL_Texture* texture = surface ? SDL_CreateTextureFromSurface(sdl, surface) : nullptr;
    SDL_FreeSurface(surface);
    if (!texture) fail("cannot render '" + text + "': " + SDL_GetError());
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    SDL_SetTextureAlphaMod(texture, Uint8(a));
    return texture;
  }

 private:
  struct Api {
#define BARE_POINTER(name) decltype(&::name) name = nullptr;
    BARE_FC_FUNCTIONS(BARE_POINTER)
    BARE_TTF_FUNCTIONS(BARE_POINTER)
#undef BARE_POINTER
  };

  // Loads both libraries at the first line; exits with a message when one is missing.
  void load() {
    if (loaded_) return;
    loaded_ = true;
    void* fc = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
    void* ttf = dlopen("libSDL2_ttf-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!fc || !ttf) fail(dlerror());
#define BARE_LOOKUP(library, name)                                              \
  api_.name = reinterpret_cast<decltype(api_.name)>(dlsym(library, #name));      \
  if (!api_.name) fail(std::string("no ") + #name);
#define BARE_FC(name) BARE_LOOKUP(fc, name)
#define BARE_TTF(name) BARE_LOOKUP(ttf, name)
    BARE_FC_FUNCTIONS(BARE_FC)
    BARE_TTF_FUNCTIONS(BARE_TTF)
#undef BARE_TTF
#undef BARE_FC
#undef BARE_LOOKUP
  }

  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "bare text: %s\n", why.c_str());
    std::exit(1);
  }

  std::string file_of(const std::string& family) {
    if (auto it = files_.find(family); it != files_.end()) return it->second;
    load();
    if (!aliases_read_) {
      aliases_read_ = true;
      // fontconfig reads a relative name against its own folder: hand it an absolute one.
      const std::string conf = std::filesystem::absolute(content_ + "/fonts/fonts.conf").string();
      if (std::FILE* f = std::fopen(conf.c_str(), "r")) {
        std::fclose(f);
        if (!api_.FcConfigParseAndLoad(api_.FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue))
          fail("cannot load font aliases from " + conf);
      }
    }
    FcPattern* pattern = api_.FcPatternCreate();
    api_.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (family.find(" Bold") != std::string::npos) api_.FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    api_.FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    api_.FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = api_.FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* path = nullptr;
    if (match && api_.FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) file = reinterpret_cast<char*>(path);
    if (match) api_.FcPatternDestroy(match);
    api_.FcPatternDestroy(pattern);
    if (file.empty()) fail("no installed font matches '" + family + "'");
    return files_[family] = file;
  }

  TTF_Font* open(const std::string& family, int pixel_size) {
    const std::string file = file_of(family);
    if (auto it = fonts_.find({file, pixel_size}); it != fonts_.end()) return it->second;
    if (!ttf_) {
      if (api_.TTF_Init() != 0) fail(std::string("SDL_ttf does not start: ") + SDL_GetError());
      ttf_ = true;
    }
    TTF_Font* font = api_.TTF_OpenFont(file.c_str(), pixel_size);
    if (!font) fail("cannot open " + file + ": " + SDL_GetError());
    return fonts_[{file, pixel_size}] = font;
  }

  std::string content_;
  Api api_;
  bool loaded_ = false, aliases_read_ = false, ttf_ = false;
  std::map<std::string, std::string> files_;
  std::map<std::pair<std::string, int>, TTF_Font*> fonts_;
};

}  // namespace bare
