// A page that proves the browser build's libraries and the test harness, without the game: SDL2
// draws into the canvas only when something changed (one animation frame per change, none at
// rest), clicks arrive as SDL mouse events in canvas coordinates, SDL_ttf renders with a font
// shipped in the page's files, SDL_image writes a PNG and reads it back, SQLite answers a query and
// SDL_mixer knows MP3. probe_dump() returns the state as JSON for window.ridoriDump().
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>
#include <emscripten.h>
#include <emscripten/html5.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr SDL_Rect kSquare{20, 20, 100, 100};

struct Probe {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* text = nullptr;
  SDL_Rect text_rect{20, 140, 0, 0};
  bool frame_requested = false;
  bool lit = false;
  int frames_drawn = 0;
  std::vector<std::pair<int, int>> clicks;
  int png_w = 0, png_h = 0;
  std::string sqlite_version;
  bool mp3 = false;
  std::string errors;
  std::string json;
};
Probe g;

void note_error(const char* what) {
  g.errors += std::string(what) + ": " + SDL_GetError() + "; ";
}

void draw() {
  SDL_SetRenderDrawColor(g.renderer, 16, 24, 64, 255);
  SDL_RenderClear(g.renderer);
  if (g.lit)
    SDL_SetRenderDrawColor(g.renderer, 0, 200, 0, 255);
  else
    SDL_SetRenderDrawColor(g.renderer, 200, 0, 0, 255);
  SDL_RenderFillRect(g.renderer, &kSquare);
  if (g.text) SDL_RenderCopy(g.renderer, g.text, nullptr, &g.text_rect);
  SDL_RenderPresent(g.renderer);
  ++g.frames_drawn;
}

EM_BOOL on_frame(double, void*) {
  g.frame_requested = false;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_MOUSEBUTTONDOWN) {
      g.clicks.emplace_back(e.button.x, e.button.y);
      const SDL_Point p{e.button.x, e.button.y};
      if (SDL_PointInRect(&p, &kSquare)) g.lit = !g.lit;
    }
  }
  draw();
  return EM_FALSE;  // one frame per request: none while nothing happens
}

void request_frame() {
  if (g.frame_requested) return;
  g.frame_requested = true;
  emscripten_request_animation_frame(on_frame, nullptr);
}

// Called from SDL's DOM handlers as each event is queued: the loop sleeps until one arrives.
int on_event(void*, SDL_Event* e) {
  if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_WINDOWEVENT) request_frame();
  return 0;
}

void check_libraries() {
  SDL_Surface* tiny = SDL_CreateRGBSurfaceWithFormat(0, 3, 2, 32, SDL_PIXELFORMAT_RGBA32);
  if (!tiny || IMG_SavePNG(tiny, "/tmp/probe.png") != 0) note_error("png save");
  if (tiny) SDL_FreeSurface(tiny);
  if (SDL_Surface* back = IMG_Load("/tmp/probe.png")) {
    g.png_w = back->w;
    g.png_h = back->h;
    SDL_FreeSurface(back);
  } else {
    note_error("png load");
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(":memory:", &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "select sqlite_version()", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    g.sqlite_version = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  g.mp3 = (Mix_Init(MIX_INIT_MP3) & MIX_INIT_MP3) != 0;
  if (TTF_Init() != 0) {
    note_error("ttf");
    return;
  }
  TTF_Font* font = TTF_OpenFont("/fonts/LiberationSans-Regular.ttf", 24);
  if (!font) {
    note_error("font");
    return;
  }
  SDL_Surface* line = TTF_RenderUTF8_Blended(font, "Ridori probe", SDL_Color{255, 255, 255, 255});
  if (line) {
    g.text = SDL_CreateTextureFromSurface(g.renderer, line);
    g.text_rect.w = line->w;
    g.text_rect.h = line->h;
    SDL_FreeSurface(line);
  } else {
    note_error("text");
  }
  TTF_CloseFont(font);
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE const char* probe_dump() {
  std::string clicks;
  for (const auto& [x, y] : g.clicks)
    clicks += (clicks.empty() ? "" : ",") + ("[" + std::to_string(x) + "," + std::to_string(y) + "]");
  g.json = "{\"frames_drawn\":" + std::to_string(g.frames_drawn) + ",\"lit\":" + (g.lit ? "true" : "false") +
           ",\"clicks\":[" + clicks + "],\"text\":[" + std::to_string(g.text_rect.w) + "," +
           std::to_string(g.text_rect.h) + "],\"png\":[" + std::to_string(g.png_w) + "," + std::to_string(g.png_h) +
           "],\"sqlite\":\"" + g.sqlite_version + "\",\"mp3\":" + (g.mp3 ? "true" : "false") + ",\"errors\":\"" +
           g.errors + "\"}";
  return g.json.c_str();
}

int main() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    note_error("init");
    return 1;
  }
  g.window = SDL_CreateWindow("probe", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 480, 0);
  g.renderer = g.window ? SDL_CreateRenderer(g.window, -1, 0) : nullptr;
  if (!g.renderer) {
    note_error("renderer");
    return 1;
  }
  check_libraries();
  SDL_AddEventWatch(on_event, nullptr);
  request_frame();
  return 0;  // the runtime stays: frames come from the browser's callbacks
}
