// The bare SDL program the game's start and memory are measured against: a software renderer on an
// offscreen surface, pictures loaded and drawn, then either one presented frame (start) or FRAMES
// frames (memory). By default the intro's two pictures, placed as the intro shows them; given
// ITEMs, those instead, each once a frame at its own size in the middle: a PICTURE (a file under
// CONTENT_DIR) or a line of system-font text, `--text FAMILY PIXEL_SIZE R,G,B,OPACITY LINE`
// (bare_text.h). The memory bench passes the pictures, font page and text lines the game shows at
// that moment.
//   bare_start CONTENT_DIR WxH [FRAMES [ITEM...]]
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/engine/bare_text.h"

int main(int argc, char** argv) {
  int w = 0, h = 0;
  if (argc < 3 || std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
    std::fprintf(stderr, "usage: bare_start CONTENT_DIR WxH [FRAMES [PICTURE | --text FAMILY PIXEL_SIZE R,G,B,OPACITY LINE]...]\n");
    return 2;
  }
  const std::string content = argv[1];
  const int frames = argc > 3 ? std::atoi(argv[3]) : 1;
  IMG_Init(IMG_INIT_PNG);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Renderer* sdl = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
  if (!sdl) return 1;
  struct Drawn {
    SDL_Texture* texture;
    SDL_FRect dst;
  };
  std::vector<Drawn> drawn;
  const auto load = [&](const std::string& name) -> SDL_Texture* {
    SDL_Texture* t = IMG_LoadTexture(sdl, (content + "/" + name).c_str());
    if (!t) {
      std::fprintf(stderr, "bare_start: %s: %s\n", name.c_str(), IMG_GetError());
      std::exit(1);
    }
    SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
    return t;
  };
  const auto size_of = [](SDL_Texture* t) {
    int tw = 0, th = 0;
    SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
    return SDL_FPoint{static_cast<float>(tw), static_cast<float>(th)};
  };
  bare::Text text(content);
  if (argc > 4) {
    for (int i = 4; i < argc; ++i) {
      SDL_Texture* t = nullptr;
      if (std::string(argv[i]) == "--text") {
        if (i + 4 >= argc) {
          std::fprintf(stderr, "bare_start: --text needs FAMILY PIXEL_SIZE R,G,B,OPACITY LINE\n");
          return 2;
        }
        t = text.line(sdl, argv[i + 1], std::atoi(argv[i + 2]), argv[i + 3], argv[i + 4]);
        i += 4;
      } else {
        t = load(argv[i]);
      }
      const SDL_FPoint s = size_of(t);
      drawn.push_back({t, SDL_FRect{(w - s.x) / 2, (h - s.y) / 2, s.x, s.y}});
    }
  } else {
    const float k = static_cast<float>(w) / 640.0f;  // the game's picture scale on a tall window
    SDL_Texture* background = load("background.png");
    SDL_Texture* title = load("title.png");
    const SDL_FPoint b = size_of(background), t = size_of(title);
    drawn.push_back({background, SDL_FRect{w / 2.0f - b.x * k / 2, h / 2.0f - b.y * k / 2, b.x * k, b.y * k}});
    drawn.push_back({title, SDL_FRect{w / 2.0f - t.x * k / 2, h / 2.0f - 40 * k - t.y * k / 2, t.x * k, t.y * k}});
  }
  for (int i = 0; i < frames; ++i) {
    SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
    SDL_RenderClear(sdl);
    for (const Drawn& d : drawn) SDL_RenderCopyF(sdl, d.texture, nullptr, &d.dst);
    SDL_RenderPresent(sdl);
  }
  for (const Drawn& d : drawn) SDL_DestroyTexture(d.texture);
  SDL_DestroyRenderer(sdl);
  SDL_FreeSurface(surface);
  IMG_Quit();
  return 0;
}
