// The main scene's layer: the background, the host of every later screen (menu at 100, game screen
// at 0, popups at 500 and 800), and the account sync with the trivia server at set-up: registration
// while the profile has no user id, then the question count.
#pragma once

#include "engine/scene/node.h"
#include "engine/store/key_value_store.h"

namespace engine {
class HttpClient;
class HttpResponse;
}  // namespace engine

namespace ridori {

class MainScene : public engine::Layer {
 public:
  // A new scene holding one MainScene layer.
  static engine::Scene* scene();
  // The layer, set up and auto-released; null when the set-up fails.
  static MainScene* create();
  ~MainScene() override;
  bool init() override;

  // Sends the registration while the profile has no user_id of 1 or more.
  void set_user_data();
  // Registration completion: a usable integer result is written to user_id (a negative one as 0).
  void onHttpRequestCompleted(engine::HttpClient* client, engine::HttpResponse* response);
  // Sends the question-count request.
  void get_overall_trivia_count();
  // Count completion: a count above the stored one is stored, and announced when one was stored.
  void onHttpRequestCompletedTriviaCount(engine::HttpClient* client, engine::HttpResponse* response);

 private:
  friend struct ScreenSetup;
  float center_x = 0;
  float center_y = 0;
  float layout_unit = 0;
  float sprite_scale = 0;
  engine::KeyValueStore* profile = nullptr;
};

}  // namespace ridori
