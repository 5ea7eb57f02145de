// The HUD along the top edge that the main menu and the game screen both carry: the banner, the tag
// hanging from it with the game's name and the level, the gem bar and the energy bar with their
// labels, sliding in from above the window. Only the banner's and the tag's timings differ.
#pragma once

#include <cstdint>

#include "engine/scene/label.h"
#include "engine/scene/node.h"
#include "engine/scene/sprite.h"
#include "game/app/screen_metrics.h"

namespace engine {
class KeyValueStore;
}

namespace ridori {

// When the banner and the tag start sliding in and how long each slide takes, in seconds.
struct TopBarEntrance {
  float banner_delay, banner_time, tag_delay, tag_time;
};

// The nodes of the bar, owned by the screen's node tree.
struct TopBar {
  engine::Sprite* banner_sprite = nullptr;
  engine::Sprite* banner_tag_sprite = nullptr;
  engine::BitmapLabel* level_label = nullptr;
  engine::Sprite* gem_bar = nullptr;
  engine::SystemLabel* gem_label = nullptr;
  engine::Sprite* energy_bar = nullptr;
  engine::SystemLabel* energy_timer_label = nullptr;
  engine::SystemLabel* energy_label = nullptr;
};

// Adds the bar to `screen` from the profile as it is now (level, gems, shown energy; the timer label
// says "max") and starts the entrance.
TopBar add_top_bar(engine::Node* screen, const ScreenMetrics& m, engine::KeyValueStore& profile,
                   const TopBarEntrance& entrance);

}  // namespace ridori
