// The popup over the game screen (z-order 500) when an answer is tapped with no energy left: the
// player's gems and three offers (a video for one point, at most ten per 1440 s period; a refill for
// gems; one more maximum for gems) and back. It takes and swallows every touch at priority 5.
// Prices come from the profile as it was when the popup opened. Never reused.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "engine/base/ref.h"
#include "engine/input/event_dispatcher.h"
#include "engine/scene/label.h"
#include "engine/scene/node.h"
#include "engine/scene/sprite.h"
#include "engine/store/key_value_store.h"

namespace ridori {

class NoMoreEnergyLayer : public engine::Layer {
 public:
  // The popup, set up and auto-released; null when the set-up fails.
  static NoMoreEnergyLayer* create();
  ~NoMoreEnergyLayer() override;
  bool init() override;

  // Touch-down takes every touch and acts on an offer or back; moved and ended do nothing.
  bool touch_began(engine::Touch* touch, engine::Event* event);
  void touch_moved(engine::Touch* touch, engine::Event* event);
  void touch_ended(engine::Touch* touch, engine::Event* event);

  // Rewrites the gem label from the profile (every second).
  void energy_page_gem_counter(float dt);
  // True when `point` (layer space) falls on the picture.
  bool check_button_click(engine::Sprite* sprite, engine::Vec2 point) const;

  // Called once when the popup has closed (back or an offer taken), after it left its parent.
  void set_on_closed(std::function<void()> on_closed) { on_closed_ = std::move(on_closed); }

  // Offers are refused for this long after the popup opened (a double tap on a card must not buy).
  static constexpr double kOfferDelaySeconds = 0.3;
  // Videos allowed in one period.
  static constexpr std::int64_t kVideosPerPeriod = 10;

 private:
  friend struct ScreenSetup;
  void close();
  void watch_video();
  // An offer paid with gems: its button, its price (refused unless the purchase fits 64 bits), the
  // stored energy after it and, for the raise, the new maximum. refill and add_max buy one each.
  struct GemOffer {
    engine::Sprite* button;
    std::int64_t price;
    bool fits;
    std::int64_t energy_after;
    std::optional<std::int64_t> max_after;
  };
  GemOffer refill_offer() const;
  GemOffer add_max_offer() const;
  // Clicks; with enough gems writes the gems left, the energy (and the maximum), flushes, closes.
  void buy(const GemOffer& offer);
  void refill();
  void add_max();

  engine::KeyValueStore* profile = nullptr;
  float center_x = 0, center_y = 0, layout_unit = 0, sprite_scale = 0, text_unit = 0;
  engine::RefPtr<engine::TouchListener> touch_listener;
  std::int64_t refill_price = 0;
  std::int64_t add_max_price = 0;
  std::int64_t max_energy_at_open = 0;
  std::int64_t gems_at_open = 0;
  engine::Sprite* back_button = nullptr;
  engine::Sprite* watch_button = nullptr;
  engine::Sprite* refill_button = nullptr;
  engine::Sprite* add_max_button = nullptr;
  engine::Sprite* gem_bar = nullptr;
  engine::SystemLabel* gem_label = nullptr;

  double opened_at_ = 0;  // frame clock
  bool refill_fits_ = false, add_max_fits_ = false;
  std::function<void()> on_closed_;
};

// The raise price for a maximum of `max_energy`: 100 x 2^(max_energy - 5), in double precision and
// truncated. nullopt when it does not fit a 64-bit integer (the offer is then refused).
std::optional<std::int64_t> add_max_price_for(std::int64_t max_energy);

}  // namespace ridori
