#include "game/hud/top_bar.h"

#include "engine/action/action.h"
#include "engine/store/key_value_store.h"
#include "game/hud/energy.h"
#include "game/hud/hud.h"
#include "game/profile/profile.h"

namespace ridori {
namespace {

// Waits `delay`, then glides to `to` in `time` with a sine ease-out.
engine::Action* slide_in(float delay, float time, engine::Vec2 to) {
  return engine::Sequence::create(
      {engine::DelayTime::create(delay), engine::EaseSineOut::create(engine::MoveTo::create(time, to))});
}

}  // namespace

TopBar add_top_bar(engine::Node* screen, const ScreenMetrics& m, engine::KeyValueStore& profile,
                   const TopBarEntrance& entrance) {
  const float cx = m.center_x, top = 2 * m.center_y, u = m.layout_unit, k = m.sprite_scale, t = m.text_unit;
  TopBar bar;
  bar.banner_sprite = add_picture(screen, "banner.png", {cx, top + 25 * u}, k, 100);
  bar.banner_sprite->run_action(slide_in(entrance.banner_delay, entrance.banner_time, {cx, top - 10 * u}));

  bar.banner_tag_sprite = add_picture(screen, "banner_tag.png", {cx - 65 * u, top + 100 * u}, k, 110);
  bar.banner_tag_sprite->run_action(slide_in(entrance.tag_delay, entrance.tag_time, {cx - 65 * u, top + 20 * u}));
  add_bitmap_text(bar.banner_tag_sprite, "R I D O R I", {44 * t, 32 * t}, 0.3f, 110);
  bar.level_label = add_bitmap_text(bar.banner_tag_sprite, level_text(profile.read_int(keys::level)), {44 * t, 16 * t}, 0.3f, 190);

  bar.gem_bar = add_picture(screen, "icon_diamond_bar_no_plus.png", {cx + 50 * u, top + 100 * u}, 0.4f * k, 110);
  bar.gem_bar->run_action(slide_in(0.5f, 0.3f, {cx + 50 * u, top - 20 * u}));
  bar.gem_label = add_hud_label(bar.gem_bar, gem_text(profile.read_int(keys::points)), kHudNumberFont, 30 * t,
                                {92 * t, 30 * t}, 150);

  bar.energy_bar = add_picture(screen, "icon_energy_bar_no_plus.png", {cx + 120 * u, top + 100 * u}, 0.4f * k, 110);
  bar.energy_bar->run_action(slide_in(0.5f, 0.3f, {cx + 120 * u, top - 20 * u}));
  bar.energy_timer_label = add_hud_label(bar.energy_bar, energy::kMaxText, "Arial", 20 * t, {70 * t, 28 * t}, 150);
  bar.energy_timer_label->set_opacity(128);
  bar.energy_label = add_hud_label(bar.energy_bar, number_text(sat_sub(profile.read_int(keys::energy), 1)),
                                   kHudNumberFont, 30 * t, {100 * t, 30 * t}, 150);
  return bar;
}

}  // namespace ridori
