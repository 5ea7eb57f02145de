// The real game on the headless backend against a scripted trivia server: launch, reach the menu or
// put a game screen up, find nodes by picture or text, tap them, read the profile.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/backend/runner/script.h"
#include "engine/media/sound_player.h"
#include "engine/scene/director.h"
#include "engine/scene/label.h"
#include "engine/scene/sprite.h"
#include "engine/store/key_value_store.h"
#include "protocol/trivia_wire.h"
#include "tests/link/link_fixture.h"

namespace game_test {

inline const std::string M(trivia_wire::kResultMarker);
inline const std::string S(trivia_wire::kFieldSeparator);

// A question payload: each field followed by the separator.
inline std::string question_payload(const std::vector<std::string>& fields) {
  std::string p = M;
  for (const std::string& f : fields) p += f + S;
  return p;
}

// An opaque w x h PNG of one colour, made with SDL_image.
std::string png_bytes(int w, int h);

// The shown nodes of the running scene in drawing order.
std::vector<engine::Node*> scene_nodes();
// The n-th (1-based) node showing `picture`, or null.
engine::Sprite* sprite_of(const std::string& picture, int n = 1);
// The layer of class `cls` directly in the main scene, or null.
engine::Node* screen_of(const std::string& cls);
// The system label whose text is `text`, or null.
engine::SystemLabel* label_with(const std::string& text);
// Sounds played so far, by file.
std::vector<std::string> sounds();

class GameFixture : public link_test::LinkFixture {
 public:
  explicit GameFixture(const testing_support::HarnessOptions& options = {}) : LinkFixture(options) {}
  engine::KeyValueStore& profile() { return *engine::KeyValueStore::shared(); }
  // Launches the game and runs the intro's 0.25 s: the menu has just been set up.
  void launch();
  // Replaces the menu with a game screen made now (as the menu's play does, without its exit).
  void open_game_screen();
  void frames(int n) { harness.frames(n); }
  void run_for(double s) { harness.run_for(s); }
  // Taps the centre of a node (in world points) and runs one frame.
  void tap(const engine::Node* target);
  void tap(engine::Vec2 p) { harness.backend().tap(p); }
  void touch(engine::TouchPhase phase, engine::Vec2 p) { harness.backend().touch(phase, p); }
  static engine::Vec2 centre(const engine::Node* node);

  // A server that registers, counts and hands out `question` (a whole payload) with picture bytes.
  void serve(std::string question_body, std::string picture = "");
  std::vector<link_test::SeenRequest> requests_to(const std::string& path) const;
};

}  // namespace game_test
