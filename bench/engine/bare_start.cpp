// The bare SDL program the game's start and memory are measured against: a software renderer on an
// offscreen surface, the intro's two pictures loaded and drawn as the intro shows them, then either
// one presented frame (start) or FRAMES frames (memory).
//   bare_start CONTENT_DIR WxH [FRAMES]
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int w = 0, h = 0;
  if (argc < 3 || std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
    std::fprintf(stderr, "usage: bare_start CONTENT_DIR WxH [FRAMES]\n");
    return 2;
  }
  const std::string content = argv[1];
  const int frames = argc > 3 ? std::atoi(argv[3]) : 1;
  IMG_Init(IMG_INIT_PNG);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Renderer* sdl = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
  if (!sdl) return 1;
  SDL_Texture* background = IMG_LoadTexture(sdl, (content + "/background.png").c_str());
  SDL_Texture* title = IMG_LoadTexture(sdl, (content + "/title.png").c_str());
  if (!background || !title) {
    std::fprintf(stderr, "bare_start: %s\n", IMG_GetError());
    return 1;
  }
  SDL_SetTextureScaleMode(background, SDL_ScaleModeLinear);
  SDL_SetTextureScaleMode(title, SDL_ScaleModeLinear);
  int bw = 0, bh = 0, tw = 0, th = 0;
  SDL_QueryTexture(background, nullptr, nullptr, &bw, &bh);
  SDL_QueryTexture(title, nullptr, nullptr, &tw, &th);
  const float k = static_cast<float>(w) / 640.0f;  // the game's picture scale on a tall window
  const SDL_FRect bg{w / 2.0f - bw * k / 2, h / 2.0f - bh * k / 2, bw * k, bh * k};
  const SDL_FRect tt{w / 2.0f - tw * k / 2, h / 2.0f - 40 * k - th * k / 2, tw * k, th * k};
  for (int i = 0; i < frames; ++i) {
    SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
    SDL_RenderClear(sdl);
    SDL_RenderCopyF(sdl, background, nullptr, &bg);
    SDL_RenderCopyF(sdl, title, nullptr, &tt);
    SDL_RenderPresent(sdl);
  }
  SDL_DestroyTexture(title);
  SDL_DestroyTexture(background);
  SDL_DestroyRenderer(sdl);
  SDL_FreeSurface(surface);
  IMG_Quit();
  return 0;
}
