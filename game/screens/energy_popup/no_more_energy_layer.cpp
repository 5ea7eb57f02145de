/*
 * Offers energy to a player who has run out: for a video, for gems, or together with a higher
 * maximum. The set-up copies the maximum from the profile and derives both prices from that copy,
 * so the price on a label is the price charged while the popup is open. A touch reaches at most
 * one button, and the two gem offers are described as data and share one purchase routine. An
 * accepted offer writes the profile, flushes it and closes the popup; back closes it without
 * writing.
 */
#include "game/screens/energy_popup/no_more_energy_layer.h"

#include <cmath>

#include "engine/media/sound_player.h"
#include "engine/platform/clock.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "game/ads/admob_helper.h"
#include "game/app/game_app.h"
#include "game/hud/hud.h"
#include "game/profile/profile.h"
#include "game/screens/screen_helpers.h"

namespace ridori {
namespace {

constexpr char kButtonSound[] = "sound/button.mp3";
constexpr engine::Color3B kInkDark{0, 47, 47};
constexpr engine::Color3B kPriceInk{58, 101, 112};

engine::SystemLabel* add_text(engine::Node* parent, const std::string& text, const char* font, float size,
                              engine::Size box, engine::Vec2 at, engine::Color3B colour, int z) {
  // A box width of 0 selects a label without a box, anchored at the middle of its left edge, so a
  // longer number grows to the right of `at`. Prices use this form.
  const bool boxed = box.width > 0;
  engine::SystemLabel* label =
      engine::SystemLabel::create(text, font, size, box, boxed ? engine::TextHAlign::center : engine::TextHAlign::left,
                                  boxed ? engine::TextVAlign::center : engine::TextVAlign::top);
  if (!label) return nullptr;
  if (!boxed) label->set_anchor_point({0.0f, 0.5f});
  label->set_color(colour);
  label->set_position(at);
  parent->add_child(label, z);
  return label;
}

// An offer's button row and, relative to the button's centre in layout units, its price label
// (none for the video) and its bonus ("+N" in the bitmap font).
struct OfferLayout {
  LayoutRow button;
  bool priced;
  float price_dx, price_dy;
  float bonus_dx, bonus_dy;
};
constexpr OfferLayout kWatchLayout{{"btn_watch.png", -65, 15, 0, 1, 100, 255, 0, 0}, false, 0, 0, 46, -20};
// Offsets add to the button's own: the refill price lies at (65, 15 - 9) = (65, 6) and its bonus
// at (65 + 46, 15 - 20) = (111, -5).
constexpr OfferLayout kRefillLayout{{"btn_refill.png", 65, 15, 0, 1, 100, 255, 0, 0}, true, 0, -9, 46, -20};
constexpr OfferLayout kAddMaxLayout{{"btn_add_max.png", 0, -110, 0, 1, 100, 255, 0, 0}, true, 0, -10, 90, -20};
// The rest of the popup's pictures.
constexpr LayoutRow kBackRow{"btn_back.png", -120, 170, 0, 1, 110, 192, 0, 0};
constexpr LayoutRow kGemBarRow{"icon_diamond_bar.png", 100, 170, 0, 0.4f, 110, 255, 0, 0};

bool fits_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return !__builtin_add_overflow(a, b, &r);
}

}  // namespace

std::optional<std::int64_t> add_max_price_for(std::int64_t max_energy) {
  // Exponents beyond these bounds give 0 or a price past any 64-bit value.
  if (max_energy < -2000) return 0;
  if (max_energy > 5 + 62) return std::nullopt;
  const double price = 100.0 * std::pow(2.0, static_cast<double>(max_energy - 5));
  // The literal becomes 2^63 as a double, and a price must lie below it for the cast to be
  // defined. A maximum of 61 still passes with 100 x 2^56, about 7.2e18; 62 doubles that and gives
  // nullopt. The cast drops fractions: 5 costs 100, 6 costs 200, and -2 costs 0 (100 / 128).
  if (!(price < 9223372036854775807.0)) return std::nullopt;
  return static_cast<std::int64_t>(price);
}

NoMoreEnergyLayer* NoMoreEnergyLayer::create() { return engine::create_auto<NoMoreEnergyLayer>(); }

NoMoreEnergyLayer::~NoMoreEnergyLayer() = default;

bool NoMoreEnergyLayer::init() {
  if (!engine::Layer::init()) return false;
  ScreenSetup::take(*this);
  opened_at_ = engine::Director::instance().total_time();

  max_energy_at_open = profile->read_int(keys::max_energy);
  std::int64_t price;
  // With a maximum of 5 the refill costs 50 and the raise 100, so a stored 81 (80 gems) pays for
  // the refill but not the raise. A price that overflows is shown as INT64_MAX and its offer is
  // marked as not fitting.
  refill_fits_ = !__builtin_mul_overflow(max_energy_at_open, 10, &price) && fits_add(max_energy_at_open, 1);
  refill_price = refill_fits_ ? price : INT64_MAX;
  const std::optional<std::int64_t> raise = add_max_price_for(max_energy_at_open);
  // The raise needs room for 2 more, because the stored energy is the new maximum, one higher,
  // plus the one that storage adds.
  add_max_fits_ = raise.has_value() && fits_add(max_energy_at_open, 2);
  add_max_price = raise.value_or(INT64_MAX);
  gems_at_open = sat_sub(profile->read_int(keys::points), 1);

  const ScreenMetrics& m = GameApp::instance()->screen_metrics();
  const float cx = center_x, cy = center_y, u = layout_unit, k = sprite_scale, t = text_unit;
  // An offer's button with its price and bonus labels.
  const auto add_offer = [&](const OfferLayout& o, std::int64_t cost, const std::string& bonus) {
    engine::Sprite* button = add_row(this, m, o.button);
    if (o.priced)
      add_text(this, number_text(cost), kHudNumberFont, 16 * u, {},
               row_position(m, o.button.dx + o.price_dx, o.button.dy + o.price_dy, 0), kPriceInk, 150);
    add_bitmap_text(this, bonus, row_position(m, o.button.dx + o.bonus_dx, o.button.dy + o.bonus_dy, 0), 0.25f * k,
                    110);
    return button;
  };
  add_row(this, m, kPopupBackdropRow);
  add_row(this, m, kPopupCardRow)->set_scale(k, 1.4f * k);
  back_button = add_row(this, m, kBackRow);
  gem_bar = add_row(this, m, kGemBarRow);
  gem_label = add_hud_label(gem_bar, number_text(gems_at_open), kHudNumberFont, 30 * t, {92 * t, 30 * t}, 150);
  schedule([this](float dt) { energy_page_gem_counter(dt); }, 1.0f);
  add_bitmap_text(this, "No More Energy", {cx, cy + 130 * u}, 0.6f * k, 100);
  add_text(this, "You don't have enough energy. Get a\nfull refill or watch a video!", "Arial", 14 * u,
           {240 * u, 60 * u}, {cx, cy + 80 * u}, kInkDark, 100);
  watch_button = add_offer(kWatchLayout, 0, "+" + number_text(profile->read_int(keys::video_worth)));
  refill_button = add_offer(kRefillLayout, refill_price, "+" + number_text(max_energy_at_open));
  add_text(this,
           "Or, permanently increase max energy\nfrom " + number_text(max_energy_at_open) + " to " +
               number_text(sat_add(max_energy_at_open, 1)) + "!",
           "Arial", 14 * u, {240 * u, 60 * u}, {cx, cy - 50 * u}, kInkDark, 100);
  add_max_button = add_offer(kAddMaxLayout, add_max_price, "+" + number_text(sat_add(max_energy_at_open, 1)));

  touch_listener.reset(listen_to_touches(this, 5, true));
  return true;
}

void NoMoreEnergyLayer::energy_page_gem_counter(float) {
  gem_label->set_string(gem_text(profile->read_int(keys::points)));
}

bool NoMoreEnergyLayer::check_button_click(engine::Sprite* sprite, engine::Vec2 point) const {
  return hit_test(sprite, point);
}

bool NoMoreEnergyLayer::touch_began(engine::Touch* touch, engine::Event*) {
  const engine::Vec2 p = convert_touch_to_node_space(touch);
  // Measured on the frame clock from the set-up. The 1e-9 slack keeps rounding from refusing a
  // touch at exactly 0.3 s. Back is tested without this delay.
  const bool offers_open = engine::Director::instance().total_time() - opened_at_ >= kOfferDelaySeconds - 1e-9;
  const auto offer = [&](engine::Sprite* button) {
    return offers_open && check_button_click(button, p) && button->opacity() == 255;
  };
  if (check_button_click(back_button, p) && back_button->opacity() > 189) {
    engine::SoundPlayer::instance().play_effect(kButtonSound);
    close();
  } else if (offer(watch_button)) {
    watch_video();
  } else if (offer(refill_button)) {
    refill();
  } else if (offer(add_max_button)) {
    add_max();
  }
  return true;
}

void NoMoreEnergyLayer::watch_video() {
  engine::SoundPlayer::instance().play_effect(kButtonSound);
  const std::int64_t period = engine::wall_clock_seconds() / kVideoPeriodSeconds;
  // Compares for inequality, so a clock set backwards also starts a new period. The count must go
  // back to 0 before it is read below, or the last period's videos would count against this one.
  if (profile->read_int(keys::video_view_day) != period) {
    profile->write_int(keys::video_view_day, period);
    profile->write_int(keys::video_viewed, 0);
    profile->flush();
  }
  const std::int64_t viewed = profile->read_int(keys::video_viewed);
  // A count of 9 still allows the tenth video; at 10 the message appears, nothing more is written
  // and the popup stays open for the other offers.
  if (viewed >= kVideosPerPeriod) {
    engine::message_box("We ran out of videos.\nPlease try again later.", "Oops");
    return;
  }
  profile->write_int(keys::video_viewed, viewed + 1);
  // Energy is set, not added to: a stored 2 is one point. It is written and flushed with the count
  // before the ad is called.
  profile->write_int(keys::energy, 2);
  profile->flush();
  AdmobHelper::showVideoAd();
  close();
}

NoMoreEnergyLayer::GemOffer NoMoreEnergyLayer::refill_offer() const {
  // Stored energy is the maximum plus one, so a maximum of 5 writes 6 and the player sees 5.
  return {refill_button, refill_price, refill_fits_, max_energy_at_open + 1, std::nullopt};
}

NoMoreEnergyLayer::GemOffer NoMoreEnergyLayer::add_max_offer() const {
  // From a maximum of 5 the new maximum is 6 and the stored energy 7, so the raise also fills the
  // bar to 6.
  return {add_max_button, add_max_price, add_max_fits_, max_energy_at_open + 2, max_energy_at_open + 1};
}

void NoMoreEnergyLayer::buy(const GemOffer& offer) {
  engine::SoundPlayer::instance().play_effect(kButtonSound);
  const std::int64_t gems = sat_sub(profile->read_int(keys::points), 1);
  // The balance is read again at the tap. A refused purchase has already clicked but writes
  // nothing and leaves the popup open.
  if (!offer.fits || gems < offer.price) return;
  profile->write_int(keys::points, sat_add(sat_sub(gems_at_open, offer.price), 1));
  profile->write_int(keys::energy, offer.energy_after);
  if (offer.max_after) profile->write_int(keys::max_energy, *offer.max_after);
  profile->flush();
  close();
}

void NoMoreEnergyLayer::refill() { buy(refill_offer()); }

void NoMoreEnergyLayer::add_max() { buy(add_max_offer()); }

void NoMoreEnergyLayer::close() {
  // The callback moves to a local first, so calling it needs no member of a layer that has left
  // its parent. Clearing the member means a second close would find nothing to call.
  std::function<void()> closed = std::move(on_closed_);
  on_closed_ = nullptr;
  leave_screen(this, touch_listener.get());
  if (closed) closed();
}

void NoMoreEnergyLayer::touch_moved(engine::Touch*, engine::Event*) {}

void NoMoreEnergyLayer::touch_ended(engine::Touch*, engine::Event*) {}

}  // namespace ridori
