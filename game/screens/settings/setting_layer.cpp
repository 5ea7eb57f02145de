/*
 * Builds the settings popup and answers its touches. init places the pictures and labels from
 * layout rows and registers one touch listener; after that everything happens in touch_began,
 * which tests the controls in turn and acts on the first one hit. The sound state lives in two
 * places, the sound player's effect volume and the profile's sound_on key, and the switch changes
 * both together.
 */
#include "game/screens/settings/setting_layer.h"

#include "engine/media/sound_player.h"
#include "engine/platform/application.h"
#include "engine/platform/services.h"
#include "game/app/game_app.h"
#include "game/hud/hud.h"
#include "game/profile/profile.h"
#include "game/screens/screen_helpers.h"

namespace ridori {
namespace {

constexpr char kButtonSound[] = "sound/button.mp3";
// Picture, dx, dy, tall-screen dy, scale, z, opacity, fade delay and time.
constexpr LayoutRow kBackRow{"btn_back.png", -120, 102, 0, 1, 110, 255, 0, 0};
// Both fixed rows use opacity 255 with no fade delay or time. touch_began ignores a control at any
// other opacity, so a row given a fade would not answer until it reached 255.
constexpr LayoutRow kReviewRow{"btn_review.png", 0, -36, 0, 1, 200, 255, 0, 0};

}  // namespace

std::string disclaimer_text(const std::string& contact_email) {
  // Adjacent literals merge before + runs, so contact_email is the std::string operand that makes
  // the first + legal. An empty address leaves a blank line in the text.
  return "Quizmoor zidezo zevezions are original contents submitted by third party contributers in association "
         "with Quillfern. If you are the right holder to any zidezo zevezion, solution, or image and do not want it "
         "shown in this app, please contact us at\n" +
         contact_email +
         "\nand we will get it removed instantly.\n\nWe would like to express our gratitude to all respective "
         "corporations, organizations, product designers, brand makers, advertising agencies and manufacturers that "
         "are constantly impacting our world through their ideas and creations. Thank you.";
}

SettingLayer* SettingLayer::create() { return engine::create_auto<SettingLayer>(); }

SettingLayer::~SettingLayer() = default;

bool SettingLayer::init() {
  if (!engine::Layer::init()) return false;
  // The position and scale fields start at 0 and profile at null, and nothing else in this class
  // assigns them, so this has to come before the reads below.
  ScreenSetup::take(*this);
  const ScreenMetrics& m = GameApp::instance()->screen_metrics();
  const float cx = center_x, cy = center_y, u = layout_unit, k = sprite_scale;
  add_row(this, m, kPopupBackdropRow);
  add_row(this, m, kPopupCardRow);
  back_button = add_row(this, m, kBackRow);
  add_bitmap_text(this, "Setting", {cx, cy + 100 * u}, 0.6f * k, 100);
  // The first picture follows the player's live volume, while touch_began decides from the stored
  // sound_on value. The exact comparison works because the switch sets only 0.0f or 1.0f.
  const bool on = engine::SoundPlayer::instance().effect_volume() == 1.0f;
  sound_button = add_row(this, m, {on ? "btn_sound_on.png" : "btn_sound_off.png", 0, 40, 0, 1, 200, 255, 0, 0});
  review_button = add_row(this, m, kReviewRow);
  disclaimer_label = add_bitmap_text(this, "Disclaimer", {cx + 85 * u, cy - 83 * u}, 0.3f * k, 200);
  // Kept in a member because the back button hands this same listener to leave_screen.
  touch_listener.reset(listen_to_touches(this, 1, true));
  return true;
}

bool SettingLayer::check_button_click(engine::Sprite* sprite, engine::Vec2 point) const {
  return hit_test(sprite, point);
}

bool SettingLayer::check_button_click_label(engine::BitmapLabel* label, engine::Vec2 point) const {
  return hit_test(label, point);
}

bool SettingLayer::touch_began(engine::Touch* touch, engine::Event*) {
  const engine::Vec2 p = convert_touch_to_node_space(touch);
  engine::SoundPlayer& sound = engine::SoundPlayer::instance();
  const auto ready = [](const engine::Node* n) { return n->opacity() == 255; };
  if (check_button_click(back_button, p) && ready(back_button)) {
    sound.play_effect(kButtonSound);
    leave_screen(this, touch_listener.get());
  } else if (check_button_click(sound_button, p) && ready(sound_button)) {
    // Only a stored 1 counts as on. Off is written as -1, and any other value also takes the
    // branch that turns sound on.
    if (profile->read_int(keys::sound_on) == 1) {
      profile->write_int(keys::sound_on, -1);
      sound.set_effect_volume(0.0f);
      sound_button->set_picture("btn_sound_off.png");
    } else {
      sound.play_effect(kButtonSound);
      sound.set_effect_volume(1.0f);
      profile->write_int(keys::sound_on, 1);
      sound_button->set_picture("btn_sound_on.png");
    }
    profile->flush();
  } else if (check_button_click(review_button, p) && ready(review_button)) {
    sound.play_effect(kButtonSound);
    engine::Application::instance()->open_url(GameApp::settings().review_url);
  } else if (check_button_click_label(disclaimer_label, p) && ready(disclaimer_label)) {
    sound.play_effect(kButtonSound);
    engine::message_box(disclaimer_text(GameApp::settings().contact_email), "");
  }
  return true;
}

void SettingLayer::touch_moved(engine::Touch*, engine::Event*) {}

void SettingLayer::touch_ended(engine::Touch*, engine::Event*) {}

}  // namespace ridori
