// The HUD pieces every screen shares: the texts of the level and gem counters, the button hit test,
// the HUD's labels, and pictures and bitmap text placed as the layouts say (screens include this;
// nothing here includes a screen).
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/types.h"

namespace engine {
class BitmapLabel;
class KeyValueStore;
class Node;
class Sprite;
class SystemLabel;
}  // namespace engine

namespace ridori {

// "# %i" with the level as stored.
std::string level_text(std::int64_t level);
// "%i" with the gems: the stored `points` minus one.
std::string gem_text(std::int64_t points);
// "%i" of a number (shown energy, prices).
std::string number_text(std::int64_t value);

// True when `point` (in the node's parent space) lies strictly inside the node's box: its content
// size times its scale, centred on its position whatever its anchor. A node of zero size is never hit.
bool hit_test(const engine::Node* node, engine::Vec2 point);

// The colour of the HUD numbers.
inline constexpr engine::Color3B kHudInk{58, 102, 113};
// The font of the HUD numbers.
inline constexpr char kHudNumberFont[] = "Arial Rounded MT Bold";

// A system-font label for the HUD as both screens make them: no box, left/top alignment, anchor
// (1, 0.5), the HUD ink, at `position` inside `parent`, size `font_size`; owned by the tree.
engine::SystemLabel* add_hud_label(engine::Node* parent, const std::string& text, const std::string& font,
                                   float font_size, engine::Vec2 position, int z_order);

// The bitmap font of every title and counter.
inline constexpr char kBitmapFont[] = "fonts/font.fnt";

// Adds a sprite of `picture` to `parent`, anchored at its centre; returns it (owned by the tree).
engine::Sprite* add_picture(engine::Node* parent, const std::string& picture, engine::Vec2 position, float scale,
                            int z_order);
// Adds a left-aligned label of the game's bitmap font with no line-width limit; returns it (owned by
// the tree), or null when the font cannot be read.
engine::BitmapLabel* add_bitmap_text(engine::Node* parent, const std::string& text, engine::Vec2 position, float scale,
                                     int z_order);

}  // namespace ridori
