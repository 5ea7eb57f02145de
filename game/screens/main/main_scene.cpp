/*
 * Builds the background and the menu, then brings the profile up to date with the trivia server.
 * Both requests are sent during init and answered later through callbacks, so the menu never waits
 * for them. Each callback writes and flushes the profile only after a usable integer arrived;
 * otherwise the stored value stays and the next set-up asks again.
 */
#include "game/screens/main/main_scene.h"

#include <algorithm>
#include <cstdio>

#include "engine/platform/services.h"
#include "engine/scene/sprite.h"
#include "game/ads/admob_helper.h"
#include "game/app/game_app.h"
#include "game/screens/main/main_menu_layer.h"
#include "game/screens/screen_helpers.h"
#include "game/net/trivia_link.h"
#include "game/profile/profile.h"

namespace ridori {

engine::Scene* MainScene::scene() { return scene_with<MainScene>(); }

MainScene* MainScene::create() { return engine::create_auto<MainScene>(); }

MainScene::~MainScene() = default;

bool MainScene::init() {
  if (!engine::Layer::init()) return false;
  ScreenSetup::take(*this);

  add_picture(this, "background.png", {center_x, center_y}, sprite_scale, 0);

  // Without a menu the layer still succeeds and shows its background.
  if (MainMenuLayer* menu = MainMenuLayer::create()) add_child(menu, 100);

  if (profile->read_int(keys::show_ads) == -1) AdmobHelper::hideAd();
  set_user_data();
  get_overall_trivia_count();
  return true;
}

void MainScene::set_user_data() {
  // Ids start at 1: a negative one (stored by an earlier version) is no registration either.
  if (profile->read_int(keys::user_id) > 0) return;
  net::send_register(this, *profile, [this](engine::HttpClient* c, engine::HttpResponse* r) {
    onHttpRequestCompleted(c, r);
  });
}

void MainScene::onHttpRequestCompleted(engine::HttpClient*, engine::HttpResponse* response) {
  const std::optional<std::int32_t> user_id = net::integer_result(response);
  if (!user_id) return;
  // A negative answer is no id, like an answer without digits: 0, so the next start registers again.
  profile->write_int(keys::user_id, std::max<std::int32_t>(*user_id, 0));
  profile->flush();
}

void MainScene::get_overall_trivia_count() {
  net::send_count(this, [this](engine::HttpClient* c, engine::HttpResponse* r) {
    onHttpRequestCompletedTriviaCount(c, r);
  });
}

void MainScene::onHttpRequestCompletedTriviaCount(engine::HttpClient*, engine::HttpResponse* response) {
  const std::optional<std::int32_t> count = net::integer_result(response);
  if (!count) return;
  const std::int64_t stored = profile->read_int(keys::trivia_count);
  // An equal or lower count is dropped, so the stored count never falls here.
  if (*count <= stored) return;
  profile->write_int(keys::trivia_count, *count);
  profile->flush();
  // The first count is stored silently. With 500 stored and 520 received, the message announces
  // 20.
  if (stored > 0) {
    // Enough room: the sentence has 46 characters besides the number, which has at most 10 digits
    // here.
    char text[96];
    std::snprintf(text, sizeof text, "We just added %lld new trivia while you were away!",
                  static_cast<long long>(*count - stored));
    engine::message_box(text, "New Trivia Added!");
  }
}

}  // namespace ridori
