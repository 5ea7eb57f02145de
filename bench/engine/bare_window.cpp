// The bare SDL programs the game's window is measured against: a window of the same size with the
// renderer the game asks for (accelerated, vsync where offered), the intro's two pictures drawn as
// the intro shows them, frames paced at 60 a second as the game paces them where vsync does not wait.
//   bare_window CONTENT_DIR WxH start                         one presented frame, then exit
//   bare_window CONTENT_DIR WxH redraw SECONDS [ITEM...]      redraw and present every frame
//   bare_window CONTENT_DIR WxH clear SECONDS                 clear and present every frame
// SECONDS 0 runs until the window is closed or the process is asked to quit. Given ITEMs, redraw
// draws those, each at its own size in the middle, instead of the intro's two: a PICTURE (a file
// under CONTENT_DIR) or a line of system-font text, `--text FAMILY PIXEL_SIZE R,G,B,OPACITY LINE`
// (bare_text.h). The memory bench passes the pictures, font page and text lines the game shows at
// that moment.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/engine/bare_text.h"

int main(int argc, char** argv) {
  int w = 0, h = 0;
  if (argc < 4 || std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
    std::fprintf(stderr, "usage: bare_window CONTENT_DIR WxH start|redraw|clear [SECONDS [PICTURE | --text FAMILY PIXEL_SIZE R,G,B,OPACITY LINE]...]\n");
    return 2;
  }
  const std::string content = argv[1], mode = argv[3];
  const double seconds = argc > 4 ? std::atof(argv[4]) : 0;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
    return 1;
  }
  IMG_Init(IMG_INIT_PNG);
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                        SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_SHOWN);
  SDL_Renderer* sdl = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC) : nullptr;
  if (!sdl && window) sdl = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!sdl) {
    std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
    return 1;
  }
  struct Drawn {
    SDL_Texture* texture;
    SDL_FRect dst;
  };
  std::vector<Drawn> drawn;
  const auto load = [&](const std::string& name, float scale, float dy) {
    SDL_Texture* t = IMG_LoadTexture(sdl, (content + "/" + name).c_str());
    if (!t) {
      std::fprintf(stderr, "bare_window: %s: %s\n", name.c_str(), IMG_GetError());
      return false;
    }
    int tw = 0, th = 0;
    SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
    drawn.push_back({t, SDL_FRect{w / 2.0f - tw * scale / 2, h / 2.0f + dy - th * scale / 2, tw * scale, th * scale}});
    return true;
  };
  const float k = static_cast<float>(w) / 640.0f;
  bare::Text text(content);
  if (mode == "redraw" && argc > 5) {
    for (int i = 5; i < argc; ++i) {
      if (std::string(argv[i]) != "--text") {
        if (!load(argv[i], 1.0f, 0)) return 1;
        continue;
      }
      if (i + 4 >= argc) {
        std::fprintf(stderr, "bare_window: --text needs FAMILY PIXEL_SIZE R,G,B,OPACITY LINE\n");
        return 2;
      }
      SDL_Texture* t = text.line(sdl, argv[i + 1], std::atoi(argv[i + 2]), argv[i + 3], argv[i + 4]);
      i += 4;
      int tw = 0, th = 0;
      SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
      drawn.push_back({t, SDL_FRect{(w - tw) / 2.0f, (h - th) / 2.0f, float(tw), float(th)}});
    }
  } else if (!load("background.png", k, 0) || !load("title.png", k, -40 * k)) {
    return 1;
  }
  const bool draw = mode != "clear";
  const Uint64 freq = SDL_GetPerformanceFrequency(), start = SDL_GetPerformanceCounter();
  const double interval = 1.0 / 60.0;
  double next = 0;
  bool quit = false;
  for (int frame = 0; !quit; ++frame) {
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_QUIT) quit = true;
    SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
    SDL_RenderClear(sdl);
    if (draw)
      for (const Drawn& d : drawn) SDL_RenderCopyF(sdl, d.texture, nullptr, &d.dst);
    SDL_RenderPresent(sdl);
    if (mode == "start") break;
    const double now = static_cast<double>(SDL_GetPerformanceCounter() - start) / static_cast<double>(freq);
    if (seconds > 0 && now >= seconds) break;
    next = next <= 0 || now - next > interval ? now + interval : next + interval;
    if (next > now) SDL_Delay(static_cast<Uint32>((next - now) * 1000.0));
  }
  for (const Drawn& d : drawn) SDL_DestroyTexture(d.texture);
  SDL_DestroyRenderer(sdl);
  SDL_DestroyWindow(window);
  IMG_Quit();
  SDL_Quit();
  return 0;
}
