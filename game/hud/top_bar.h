// The HUD along the top edge that the main menu and the game screen both carry, as a component the
// screen holds: the banner, the tag hanging from it with the game's name and the level, the gem bar
// and the energy bar with their labels, sliding in from above the window (only the banner's and the
// tag's timings differ); the one energy timer with its countdown; the counters' refresh; and the
// exit, when the bar leaves with its screen. The screen keeps the fields and methods the game's
// rules name, pointing into the component and forwarding to it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "engine/scene/label.h"
#include "engine/scene/node.h"
#include "engine/scene/sprite.h"
#include "game/app/screen_metrics.h"
#include "game/hud/energy.h"

namespace engine {
class KeyValueStore;
}

namespace ridori {

// When the banner and the tag start sliding in and how long each slide takes, in seconds.
struct TopBarEntrance {
  float banner_delay, banner_time, tag_delay, tag_time;
};

class TopBar {
 public:
  // The nodes, owned by the screen's node tree once add() has run.
  engine::Sprite* banner_sprite = nullptr;
  engine::Sprite* banner_tag_sprite = nullptr;
  engine::BitmapLabel* level_label = nullptr;
  engine::Sprite* gem_bar = nullptr;
  engine::SystemLabel* gem_label = nullptr;
  engine::Sprite* energy_bar = nullptr;
  engine::SystemLabel* energy_timer_label = nullptr;
  engine::SystemLabel* energy_label = nullptr;
  // Seconds to the next energy point, as the timer label shows them.
  std::int64_t energy_countdown = 0;

  // Adds the bar to `screen` from the profile as it is now (level, gems, shown energy; the timer
  // label says "max") and starts the entrance. `screen` and `profile` must outlive the bar.
  void add(engine::Node* screen, const ScreenMetrics& m, engine::KeyValueStore& profile,
           const TopBarEntrance& entrance);

  // The energy bar as the energy rules see it.
  energy::Bar energy_view() { return {*profile_, energy_label, energy_timer_label, energy_countdown}; }
  // Below the cap: shows the countdown from `now` and starts the 1 s timer, whose ticks call
  // `tick` (the screen's life_increase_counter, which forwards to tick_energy).
  void start_countdown(std::int64_t now, std::function<void(float)> tick);
  // One tick of the energy timer; the timer stops once the cap is reached.
  void tick_energy();
  // A wrong answer's energy (from level 5), and the resumption after the no-more-energy popup.
  void spend_energy();
  void resume_energy();
  // The counters, rewritten from the profile.
  void refresh_level();
  void refresh_gems();
  // The exit: the tag rises at once, the bars, their labels and `also` fade out after 0.2 s, the
  // banner rises after 0.5 s. Actions still running on the bar's pictures stop first.
  void leave(std::initializer_list<engine::Node*> also);

 private:
  engine::Node* screen_ = nullptr;
  engine::KeyValueStore* profile_ = nullptr;
  float layout_unit_ = 0;
  energy::Timer timer_;
  std::function<void(float)> tick_;
};

// What a screen that carries the bar holds (as a base): the bar, and its nodes and countdown under
// the names the game's rules use on that screen.
struct TopBarHolder {
  TopBar top_bar;
  engine::Sprite*& banner_sprite = top_bar.banner_sprite;
  engine::Sprite*& banner_tag_sprite = top_bar.banner_tag_sprite;
  engine::Sprite*& gem_bar = top_bar.gem_bar;
  engine::Sprite*& energy_bar = top_bar.energy_bar;
  engine::BitmapLabel*& level_label = top_bar.level_label;
  engine::SystemLabel*& gem_label = top_bar.gem_label;
  engine::SystemLabel*& energy_timer_label = top_bar.energy_timer_label;
  engine::SystemLabel*& energy_label = top_bar.energy_label;
  std::int64_t& energy_countdown = top_bar.energy_countdown;
};

}  // namespace ridori
