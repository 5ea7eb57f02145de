// The bare SDL programs the game's window is measured against: a window of the same size with the
// renderer the game asks for (accelerated, vsync where offered), the intro's two pictures drawn as
// the intro shows them, frames paced at 60 a second as the game paces them where vsync does not wait.
//   bare_window CONTENT_DIR WxH start            one presented frame, then exit
//   bare_window CONTENT_DIR WxH redraw SECONDS   redraw and present both pictures every frame
//   bare_window CONTENT_DIR WxH clear SECONDS    clear and present every frame (nothing drawn)
// SECONDS 0 runs until the window is closed or the process is asked to quit.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  int w = 0, h = 0;
  if (argc < 4 || std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
    std::fprintf(stderr, "usage: bare_window CONTENT_DIR WxH start|redraw|clear [SECONDS]\n");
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
  SDL_Texture* background = IMG_LoadTexture(sdl, (content + "/background.png").c_str());
  SDL_Texture* title = IMG_LoadTexture(sdl, (content + "/title.png").c_str());
  if (!background || !title) {
    std::fprintf(stderr, "bare_window: %s\n", IMG_GetError());
    return 1;
  }
  int bw = 0, bh = 0, tw = 0, th = 0;
  SDL_QueryTexture(background, nullptr, nullptr, &bw, &bh);
  SDL_QueryTexture(title, nullptr, nullptr, &tw, &th);
  const float k = static_cast<float>(w) / 640.0f;
  const SDL_FRect bg{w / 2.0f - bw * k / 2, h / 2.0f - bh * k / 2, bw * k, bh * k};
  const SDL_FRect tt{w / 2.0f - tw * k / 2, h / 2.0f - 40 * k - th * k / 2, tw * k, th * k};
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
    if (draw) {
      SDL_RenderCopyF(sdl, background, nullptr, &bg);
      SDL_RenderCopyF(sdl, title, nullptr, &tt);
    }
    SDL_RenderPresent(sdl);
    if (mode == "start") break;
    const double now = static_cast<double>(SDL_GetPerformanceCounter() - start) / static_cast<double>(freq);
    if (seconds > 0 && now >= seconds) break;
    next = next <= 0 || now - next > interval ? now + interval : next + interval;
    if (next > now) SDL_Delay(static_cast<Uint32>((next - now) * 1000.0));
  }
  SDL_DestroyTexture(title);
  SDL_DestroyTexture(background);
  SDL_DestroyRenderer(sdl);
  SDL_DestroyWindow(window);
  IMG_Quit();
  SDL_Quit();
  return 0;
}
