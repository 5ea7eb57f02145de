/*
 * Runs the home menu from its entrance to its own removal. init builds the HUD, the buttons and
 * the touch listener in that order. From then on a touch is carried between the three handlers by
 * pressed_button alone: touch-down writes a button's name, sliding off clears it, and release runs
 * the action of the button still named. Releasing play sets leaving, which blocks new presses
 * while the screen fades, and one second later makeTransition adds the successor to the parent and
 * removes this layer.
 */
#include "game/screens/main/main_menu_layer.h"

#include <array>

#include "engine/action/action.h"
#include "engine/media/sound_player.h"
#include "engine/platform/application.h"
#include "game/app/game_app.h"
#include "game/hud/hud.h"
#include "game/profile/profile.h"
#include "game/screens/game/game_layer.h"
#include "game/screens/screen_helpers.h"
#include "game/screens/settings/setting_layer.h"

namespace ridori {
namespace {

constexpr engine::Color3B kPressedTint{230, 230, 230};
constexpr char kButtonSound[] = "sound/button.mp3";

}  // namespace

MainMenuLayer* MainMenuLayer::create() { return engine::create_auto<MainMenuLayer>(); }

MainMenuLayer::~MainMenuLayer() = default;

bool MainMenuLayer::init() {
  if (!engine::Layer::init()) return false;
  ScreenSetup::take(*this);
  leaving = 0;
  // The profile goes through catch_up before add_hud hands it to the top bar, and the time
  // returned here is the one the countdown starts from. The profile must therefore exist before a
  // menu is created.
  const std::int64_t now = energy::catch_up(*profile);
  add_hud();
  top_bar.start_countdown(now, [this](float dt) { life_increase_counter(dt); });
  add_buttons();
  // Not swallowing leaves the touches available to listeners that come after this one.
  touch_listener.reset(listen_to_touches(this, 8, false));
  return true;
}

void MainMenuLayer::add_hud() {
  const float cx = center_x, cy = center_y, u = layout_unit, k = sprite_scale, T = tall_screen;
  title_sprite = add_picture(this, "title.png", {cx, cy + 20 * u}, k, 100);
  // The title starts 20 units above the centre and glides up. With tall_screen 0 it stops at 130
  // units, with 1 at 110.
  title_sprite->run_action(engine::EaseSineOut::create(engine::MoveTo::create(0.5, {cx, cy + (130 - 20 * T) * u})));

  top_bar.add(this, GameApp::instance()->screen_metrics(), *profile, {0.5f, 0.3f, 0.8f, 0.3f});
  schedule([this](float dt) { level_counter(dt); }, 0.5f);
}

// All four start transparent and reach full opacity 1.3 s after set-up (0.8 s wait, 0.5 s fade).
// touch_began relies on that final 255 to accept a press.
void MainMenuLayer::add_buttons() {
  // Picture, dx, dy, tall-screen dy, scale, z, opacity, fade delay and time; the field it fills.
  const std::pair<LayoutRow, engine::Sprite* MainMenuLayer::*> rows[] = {
      {{"btn_play.png", 0, -30, 0, 1, 200, 0, 0.8, 0.5}, &MainMenuLayer::play_button},
      {{"btn_moregame.png", 0, -118, 5, 1, 200, 0, 0.8, 0.5}, &MainMenuLayer::more_games_button},
      {{"btn_setting.png", -107, -170, 10, 1, 200, 0, 0.8, 0.5}, &MainMenuLayer::setting_button},
      {{"btn_facebook.png", 0, -170, 10, 1, 200, 0, 0.8, 0.5}, &MainMenuLayer::facebook_button},
  };
  const ScreenMetrics& m = GameApp::instance()->screen_metrics();
  // Each row carries a pointer to the member that receives its sprite, so a new button needs a row
  // here, a field, and an entry in buttons() to react to touches.
  for (const auto& [row, field] : rows) this->*field = add_row(this, m, row);
}

std::array<MainMenuLayer::Button, 4> MainMenuLayer::buttons() const {
  return {{{play_button, "play", &MainMenuLayer::play},
           {more_games_button, "more", &MainMenuLayer::open_more_games},
           {facebook_button, "facebook", &MainMenuLayer::open_social_page},
           {setting_button, "setting", &MainMenuLayer::open_settings}}};
}

void MainMenuLayer::life_increase_counter(float) { top_bar.tick_energy(); }

void MainMenuLayer::level_counter(float) { top_bar.refresh_level(); }

bool MainMenuLayer::check_button_click(engine::Sprite* sprite, engine::Vec2 point) const {
  return hit_test(sprite, point);
}

bool MainMenuLayer::touch_began(engine::Touch* touch, engine::Event*) {
  // The touch is still claimed while leaving, but no name is stored, so its release does nothing.
  if (leaving == 1) return true;
  const engine::Vec2 p = convert_touch_to_node_space(touch);
  for (const Button& b : buttons()) {
    // Requiring exactly 255 ignores buttons that are still fading in or already fading out.
    if (check_button_click(b.sprite, p) && b.sprite->opacity() == 255) {
      pressed_button = b.name;
      b.sprite->set_color(kPressedTint);
      break;
    }
  }
  return true;
}

void MainMenuLayer::touch_moved(engine::Touch* touch, engine::Event*) {
  const engine::Vec2 p = convert_touch_to_node_space(touch);
  for (const Button& b : buttons()) {
    // A press that slid off is gone for good: moving back onto the button does not restore it,
    // because the name is now empty.
    if (pressed_button == b.name && !check_button_click(b.sprite, p)) {
      pressed_button.clear();
      b.sprite->set_color(engine::Color3B::white());
      break;
    }
  }
}

// The release position is not tested here; touch_moved has already cleared the name if the finger
// left the button.
void MainMenuLayer::touch_ended(engine::Touch*, engine::Event*) {
  for (const Button& b : buttons()) {
    if (pressed_button != b.name) continue;
    engine::SoundPlayer::instance().play_effect(kButtonSound);
    b.sprite->set_color(engine::Color3B::white());
    // Cleared before the action runs, so no press is left over when the action opens a popup or
    // starts leaving.
    pressed_button.clear();
    (this->*b.action)();
    break;
  }
  pressed_button.clear();
}

// The exit takes one second: the three side buttons fade from 0 to 0.5 s, play and the title from
// 0.5 to 1.0 s, and the transition follows at 1.0 s.
void MainMenuLayer::play() {
  leaving = 1;
  const auto fade_after = [](double delay) {
    return engine::Sequence::create({engine::DelayTime::create(delay), engine::FadeTo::create(0.5, 0)});
  };
  for (engine::Node* n : {static_cast<engine::Node*>(more_games_button), static_cast<engine::Node*>(setting_button),
                          static_cast<engine::Node*>(facebook_button)})
    n->run_action(fade_after(0));
  play_button->run_action(fade_after(0.5));
  title_sprite->run_action(fade_after(0.5));
  top_bar.leave({});
  run_action(engine::Sequence::create(
      {engine::DelayTime::create(1.0), engine::CallFunc::create([this] { makeTransition(); })}));
}

void MainMenuLayer::open_more_games() { engine::Application::instance()->open_url(GameApp::settings().more_games_url); }

void MainMenuLayer::open_social_page() {
  engine::Application::instance()->open_url(GameApp::settings().social_page_url);
}

void MainMenuLayer::open_settings() {
  // Added to the parent, not to the menu, so that its z-order of 800 is compared with the menu's
  // own 100.
  if (SettingLayer* settings_popup = SettingLayer::create()) parent()->add_child(settings_popup, 800);
}

void MainMenuLayer::makeTransition() {
  // The parent is read first and the menu leaves last: the successor needs a parent to join, and
  // leave_screen detaches this layer from it.
  engine::Node* main_scene = parent();
  GameLayer* game = GameLayer::create();
  if (!game) {
    // Without a game screen the menu stays, usable again, rather than leaving nothing to press.
    MainMenuLayer* fresh = MainMenuLayer::create();
    if (!fresh) return;
    main_scene->add_child(fresh, 100);
  } else {
    main_scene->add_child(game, 0);
  }
  leave_screen(this, touch_listener.get());
}

}  // namespace ridori
