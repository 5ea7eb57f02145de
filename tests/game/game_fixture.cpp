/*
 * Prepares and drives the game for tests, then looks up what it shows. A test scripts the server's
 * replies with serve, calls launch, and may then swap the menu for a game screen, which needs the
 * running scene that launch leaves behind. The lookups walk that scene afresh at each call and
 * hand out the scene's own nodes, so a pointer is good only while its node lives.
 */
#include "tests/game/game_fixture.h"

#include <SDL.h>
#include <SDL_image.h>

#include "engine/scene/draw_order.h"
#include "engine/scene/node.h"
#include "game/screens/game/game_layer.h"
#include "tests/support/files.h"

namespace game_test {

// The image goes through a file because IMG_SavePNG writes to a path; the temporary directory is
// gone before the bytes are returned.
std::string png_bytes(int w, int h) {
  const std::string dir = testing_support::make_temp_dir();
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 30, 120, 200, 255));
  IMG_SavePNG(s, (dir + "/p.png").c_str());
  SDL_FreeSurface(s);
  std::string bytes = testing_support::read_file(dir + "/p.png");
  testing_support::remove_tree(dir);
  return bytes;
}

std::vector<engine::Node*> scene_nodes() {
  std::vector<engine::Node*> out;
  if (engine::Scene* s = engine::Director::instance().running_scene())
    engine::visit_in_drawing_order(s, [&](const engine::Node* n) {
      out.push_back(const_cast<engine::Node*>(n));
      // False keeps the walk going, so that the list covers the whole scene.
      return false;
    });
  return out;
}

engine::Sprite* sprite_of(const std::string& picture, int n) {
  for (engine::Node* node : scene_nodes())
    if (node->kind() == engine::NodeKind::sprite) {
      auto* sprite = static_cast<engine::Sprite*>(node);
      // n counts down only on a name match, as && stops before it otherwise: with n = 2 the first
      // match leaves 1 and the second returns.
      if (sprite->picture_name() == picture && --n == 0) return sprite;
    }
  return nullptr;
}

engine::Node* screen_of(const std::string& cls) {
  engine::Scene* s = engine::Director::instance().running_scene();
  if (!s || s->children().empty()) return nullptr;
  // Only direct children of the scene's first child are compared; a match nested deeper is not
  // found.
  for (engine::Node* c : s->children().front()->children())
    if (c->class_name() == cls) return c;
  return nullptr;
}

engine::SystemLabel* label_with(const std::string& text) {
  for (engine::Node* node : scene_nodes())
    if (node->kind() == engine::NodeKind::system_label) {
      auto* label = static_cast<engine::SystemLabel*>(node);
      if (label->string() == text) return label;
    }
  return nullptr;
}

std::vector<std::string> sounds() {
  std::vector<std::string> out;
  for (const auto& r : engine::SoundPlayer::instance().played()) out.push_back(r.file);
  return out;
}

void GameFixture::launch() {
  if (!harness.backend().launch()) throw std::runtime_error("the game did not launch");
  harness.frames(15);  // the intro's 0.25 s: the main scene with its menu is set up in this frame
}

void GameFixture::open_game_screen() {
  engine::Node* main = engine::Director::instance().running_scene()->children().front();
  if (engine::Node* menu = screen_of("MainMenuLayer")) {
    // This drops all the dispatcher's listeners, not just the menu's, so it must come before the
    // new screen is created.
    engine::Director::instance().event_dispatcher().remove_all_listeners();
    menu->remove_from_parent();
  }
  main->add_child(ridori::GameLayer::create(), 0);
}

engine::Vec2 GameFixture::centre(const engine::Node* node) {
  // A position is relative to the parent, so the parent converts it; a node without one is already
  // in world points.
  return node->parent() ? node->parent()->convert_to_world_space(node->position()) : node->position();
}

void GameFixture::tap(const engine::Node* target) { harness.backend().tap(centre(target)); }

void GameFixture::serve(std::string question_body, std::string picture) {
  // The function outlives this call, so it owns both strings. An empty picture makes picture
  // requests fall through to the 404.
  answer([q = std::move(question_body), pic = std::move(picture)](const link_test::SeenRequest& r) {
    if (r.target == trivia_wire::kRegisterPath) return link_test::Reply::text(M + "42");
    if (r.target == trivia_wire::kCountPath) return link_test::Reply::text(M + "10");
    if (r.target == trivia_wire::kQuestionPath) return link_test::Reply::text(q);
    if (r.target == trivia_wire::kReportPath) return link_test::Reply::text(M + "1");
    if (r.target.rfind(trivia_wire::kPicturePrefix, 0) == 0 && !pic.empty()) return link_test::Reply::text(pic);
    return link_test::Reply::text("", 404);
  });
}

std::vector<link_test::SeenRequest> GameFixture::requests_to(const std::string& path) const {
  std::vector<link_test::SeenRequest> out;
  for (const auto& r : server.requests())
    if (r.target == path) out.push_back(r);
  return out;
}

}  // namespace game_test
