/*
 * Builds the top bar above the window and slides it in, then keeps its counters and energy timer
 * current until it slides or fades away. add() must run first, because the other methods use the
 * nodes, the profile and the screen it stores. Energy calls pass a view of the profile, labels and
 * countdown to the energy rules, which decide the values; this code turns their answers into
 * starting or stopping the one timer. The level and gem refreshes read the profile again instead
 * of caching values.
 */
#include "game/hud/top_bar.h"

#include "engine/action/action.h"
#include "engine/store/key_value_store.h"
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

void TopBar::add(engine::Node* screen, const ScreenMetrics& m, engine::KeyValueStore& profile,
                 const TopBarEntrance& entrance) {
  screen_ = screen;
  profile_ = &profile;
  layout_unit_ = m.layout_unit;
  // Twice the centre height is the window's top edge; pictures start above it by adding to `top`
  // and come to rest below it or across it.
  const float cx = m.center_x, top = 2 * m.center_y, u = m.layout_unit, k = m.sprite_scale, t = m.text_unit;
  banner_sprite = add_picture(screen, "banner.png", {cx, top + 25 * u}, k, 100);
  banner_sprite->run_action(slide_in(entrance.banner_delay, entrance.banner_time, {cx, top - 10 * u}));

  banner_tag_sprite = add_picture(screen, "banner_tag.png", {cx - 65 * u, top + 100 * u}, k, 110);
  banner_tag_sprite->run_action(slide_in(entrance.tag_delay, entrance.tag_time, {cx - 65 * u, top + 20 * u}));
  // Children of the tag, placed in its own space, so both texts travel with it during the slide
  // and on leaving.
  add_bitmap_text(banner_tag_sprite, "R I D O R I", {44 * t, 32 * t}, 0.3f, 110);
  level_label = add_bitmap_text(banner_tag_sprite, level_text(profile.read_int(keys::level)), {44 * t, 16 * t}, 0.3f, 190);

  gem_bar = add_picture(screen, "icon_diamond_bar_no_plus.png", {cx + 50 * u, top + 100 * u}, 0.4f * k, 110);
  // Both bars use fixed timings, so they settle 0.8 s after add() whatever the `entrance` values
  // are.
  gem_bar->run_action(slide_in(0.5f, 0.3f, {cx + 50 * u, top - 20 * u}));
  gem_label = add_hud_label(gem_bar, gem_text(profile.read_int(keys::points)), kHudNumberFont, 30 * t,
                            {92 * t, 30 * t}, 150);

  energy_bar = add_picture(screen, "icon_energy_bar_no_plus.png", {cx + 120 * u, top + 100 * u}, 0.4f * k, 110);
  energy_bar->run_action(slide_in(0.5f, 0.3f, {cx + 120 * u, top - 20 * u}));
  energy_timer_label = add_hud_label(energy_bar, energy::kMaxText, "Arial", 20 * t, {70 * t, 28 * t}, 150);
  energy_timer_label->set_opacity(128);
  // The stored energy is one more than the shown one: a stored 6 reads "5".
  energy_label = add_hud_label(energy_bar, number_text(sat_sub(profile.read_int(keys::energy), 1)), kHudNumberFont,
                               30 * t, {100 * t, 30 * t}, 150);
}

void TopBar::start_countdown(std::int64_t now, std::function<void(float)> tick) {
  // Kept even when the countdown does not start: at the cap the timer stays off, yet a later
  // spend_energy() or resume_energy() starts it with this callback. So this method has to run
  // before either of them.
  tick_ = std::move(tick);
  if (energy::start_countdown(energy_view(), now)) timer_.start(screen_, tick_);
}

void TopBar::tick_energy() {
  // Stopping also clears the timer's id, which lets a later spend see that no timer runs and start
  // a new one.
  if (!energy::tick(energy_view())) timer_.stop(screen_);
}

void TopBar::spend_energy() {
  energy::spend_one(energy_view(), timer_, [this] { timer_.start(screen_, tick_); });
}

void TopBar::resume_energy() {
  energy::resume_if_needed(energy_view(), timer_, [this] { timer_.start(screen_, tick_); });
}

void TopBar::refresh_level() { level_label->set_string(level_text(profile_->read_int(keys::level))); }

void TopBar::refresh_gems() { gem_label->set_string(gem_text(profile_->read_int(keys::points))); }

void TopBar::leave(std::initializer_list<engine::Node*> also) {
  const float u = layout_unit_;
  // A slide still in progress would keep setting the position and work against the exit moves
  // below. Nodes in `also` are not stopped here.
  for (engine::Node* n : {static_cast<engine::Node*>(banner_sprite), static_cast<engine::Node*>(banner_tag_sprite),
                          static_cast<engine::Node*>(gem_bar), static_cast<engine::Node*>(energy_bar)})
    n->stop_all_actions();
  // Builds a new sequence on each call, because a running action belongs to a single node and
  // cannot be shared among those fading.
  const auto fade_after = [](double delay) {
    return engine::Sequence::create({engine::DelayTime::create(delay), engine::FadeTo::create(0.5, 0)});
  };
  banner_tag_sprite->run_action(engine::MoveBy::create(0.5, {0, 50 * u}));
  for (engine::Node* n : {static_cast<engine::Node*>(gem_bar), static_cast<engine::Node*>(energy_bar),
                          static_cast<engine::Node*>(energy_timer_label), static_cast<engine::Node*>(energy_label),
                          static_cast<engine::Node*>(gem_label)})
    n->run_action(fade_after(0.2));
  for (engine::Node* n : also) n->run_action(fade_after(0.2));
  // The last part to finish: 0.5 s of waiting plus 0.5 s of rising ends 1 s after the call, while
  // the fades are over at 0.7 s.
  banner_sprite->run_action(
      engine::Sequence::create({engine::DelayTime::create(0.5), engine::MoveBy::create(0.5, {0, 50 * u})}));
}

}  // namespace ridori
