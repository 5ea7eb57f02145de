// One game screen at 640x960 whose question comes from a hostile scripted server, from the tap on
// play to the first frame drawn with the page laid out (and its picture, if any); run it under
// side_by_side for wall time and peak memory against a reference case that shows the same thing
// from an ordinary reply.
//   hostile_bench CONTENT_DIR CASE [SCREENSHOT.png [WxH]]
// CASE: word      a question of one word as long as the link allows (1 MiB)
//       words     1 MiB of distinct short words
//       box_text  reference for both: a question that just fills its box
//       picture   a 4096 x 4096 picture (55 KB as PNG), shown inside the 460 x 260 box
//       fitting   reference: the same picture made at the 260 x 260 it is shown at
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/backend/headless/headless_view.h"
#include "engine/backend/runner/script.h"
#include "engine/net/http_client.h"
#include "engine/platform/paths.h"
#include "engine/scene/director.h"
#include "engine/scene/sprite.h"
#include "protocol/trivia_wire.h"
#include "tests/link/script_server.h"
#include "tests/support/engine_harness.h"
#include "tests/support/files.h"

namespace {

const std::string M(trivia_wire::kResultMarker), S(trivia_wire::kFieldSeparator);

std::string question(const std::string& text, bool picture) {
  return M + "22" + S + text + S + "Right" + S + "Wrong one" + S + "Wrong two" + S + "Wrong three" + S +
         (picture ? "1" : "0") + S;
}

// A square PNG with a pattern (so that scaling has something to average), encoded in memory.
std::string png(int side) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, side, side, 32, SDL_PIXELFORMAT_RGBA32);
  for (int y = 0; y < side; ++y) {
    auto* row = static_cast<Uint32*>(s->pixels) + y * (s->pitch / 4);
    for (int x = 0; x < side; ++x)
      row[x] = ((x / (side / 8) + y / (side / 8)) % 2) ? SDL_MapRGBA(s->format, 30, 120, 200, 255)
                                                       : SDL_MapRGBA(s->format, 240, 200, 40, 255);
  }
  const std::string dir = testing_support::make_temp_dir();
  IMG_SavePNG(s, (dir + "/p.png").c_str());
  SDL_FreeSurface(s);
  std::string bytes = testing_support::read_file(dir + "/p.png");
  testing_support::remove_tree(dir);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hostile_bench CONTENT_DIR word|words|box_text|picture|fitting [SCREENSHOT.png [WxH]]\n");
    return 2;
  }
  const std::string kind = argv[2];
  const std::size_t room = engine::HttpClient::kTextBodyCap - question("", false).size();
  std::string reply, picture;
  if (kind == "word") {
    reply = question(std::string(room, 'x'), false);
  } else if (kind == "words") {
    std::string text;
    for (int i = 0;; ++i) {
      const std::string w = "w" + std::to_string(i) + " ";
      if (text.size() + w.size() > room) break;
      text += w;
    }
    reply = question(text, false);
  } else if (kind == "box_text") {
    std::string text;
    for (int i = 0; text.size() < 480; ++i) text += "w" + std::to_string(i) + " ";
    reply = question(text, false);
  } else if (kind == "picture" || kind == "fitting") {
    reply = question("Which picture is this?", true);
    picture = png(kind == "picture" ? 4096 : 260);
  } else {
    std::fprintf(stderr, "hostile_bench: unknown case '%s'\n", kind.c_str());
    return 2;
  }
  link_test::ScriptServer server([&](const link_test::SeenRequest& r) {
    if (r.target == trivia_wire::kQuestionPath) return link_test::Reply::text(reply);
    if (r.target.rfind(trivia_wire::kPicturePrefix, 0) == 0) return link_test::Reply::text(picture);
    return link_test::Reply::text(M + "1");
  });
  testing_support::HarnessOptions options;
  int w = 640, h = 960;
  if (argc > 4 && (std::sscanf(argv[4], "%dx%d", &w, &h) != 2 || w < 200 || h < 200)) {
    std::fprintf(stderr, "hostile_bench: WxH, not '%s'\n", argv[4]);
    return 2;
  }
  options.window = {static_cast<float>(w), static_cast<float>(h)};
  testing_support::EngineHarness harness(options);
  engine::FileUtils::instance().set_resource_roots({std::filesystem::absolute(argv[1]).string()});
  harness.launch_game(server.base_url(), "0123456789abcdef0123456789abcdef");
  harness.run_for(2.5);  // the menu after its entrance
  engine::Vec2 play;
  if (!engine::find_node_centre("btn_play.png", 1, false, &play)) {
    std::fprintf(stderr, "hostile_bench: no play button on the menu\n");
    return 1;
  }
  harness.backend().tap(play);
  harness.run_for(7.0);  // the game screen, its question and picture, every card at rest
  auto* view = static_cast<engine::HeadlessView*>(engine::Director::instance().gl_view());
  std::string error;
  const std::string shot = argc > 3 ? argv[3] : "";
  engine::Image frame;
  if (!(shot.empty() ? view->read_frame(&frame) : view->save_screenshot(shot, &error))) {
    std::fprintf(stderr, "hostile_bench: no frame: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
