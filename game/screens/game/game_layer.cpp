/*
 * Plays one trivia question, from the request to the answer and on to the next screen. The set-up
 * builds the page transparent and asks for a question; the reply fills in the texts, shuffles the
 * answers and starts the fades that make the cards tappable. A tapped card opens the energy popup,
 * counts as a wrong try or finishes the question, which is then recorded in the profile and
 * reported to the server. Next builds a new layer instead of resetting this one. Opacity, scale
 * and tint double as the record of what can be pressed, so the animations' end values and the
 * touch tests must change together.
 */
#include "game/screens/game/game_layer.h"

#include <cstdlib>
#include <utility>

#include "engine/media/sound_player.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "game/ads/admob_helper.h"
#include "game/app/game_app.h"
#include "game/hud/hud.h"
#include "game/net/trivia_link.h"
#include "game/profile/profile.h"
#include "game/screens/energy_popup/no_more_energy_layer.h"
#include "game/screens/game/question_text.h"
#include "game/screens/game/scoring.h"
#include "game/screens/main/main_menu_layer.h"
#include "game/screens/screen_helpers.h"

namespace ridori {
namespace {

constexpr char kButtonSound[] = "sound/button.mp3";
constexpr engine::Color3B kInkDark{0, 47, 47};
constexpr engine::Color3B kWrongTint{255, 128, 128};
constexpr engine::Color3B kRightTint{128, 255, 128};

engine::FiniteTimeAction* after(double delay, engine::FiniteTimeAction* action) {
  return engine::Sequence::create({engine::DelayTime::create(delay), action});
}

engine::FiniteTimeAction* glide(engine::ActionInterval* move) { return engine::EaseSineInOut::create(move); }

// The page's pictures: picture, dx, dy, tall-screen dy, scale, z, opacity, fade delay and time.
constexpr LayoutRow kLoadingRow{"loading.png", 0, 90, 0, 0.3f, 5000, 0, 0, 0};
constexpr LayoutRow kQuestionCardRow{"card_question.png", 0, 90, 0, 0.9f, 90, 0, 1.3, 1};
constexpr LayoutRow kNextRow{"btn_next_question.png", 1, -180, 20, 1, 300, 0, 0, 0};
constexpr LayoutRow kResultBannerRow{"banner_great.png", 0, 185, -15, 1, 300, 0, 0, 0};

// Answer card i (0 to 3): 45 units apart, each raised 6 units more than the last on a tall screen.
LayoutRow answer_row(int i) {
  // Card 0 sits at -65 and card 3 at -(65 + 135) = -200; their tall-screen shifts are 10 and 28.
  const float step = static_cast<float>(i);
  return {"card_answer.png", 0, -(65 + 45 * step), 10 + 6 * step, 1, 110, 0, 0, 0};
}
// Where the correct card glides to.
constexpr float kAnsweredDy = -125, kAnsweredTallDy = 8;
// A card's label sits this many layout units above the card's centre.
constexpr float kLabelAboveCard = 2;

engine::SystemLabel* add_boxed_text(engine::Node* parent, float font_size, engine::Size box, engine::Vec2 at, int z) {
  // Made empty and transparent, because the text arrives with the server's reply and is faded in
  // then. Gives null when the label cannot be made.
  engine::SystemLabel* label = engine::SystemLabel::create("", kQuestionFont, font_size, box,
                                                           engine::TextHAlign::center, engine::TextVAlign::center);
  if (!label) return nullptr;
  label->set_color(kInkDark);
  label->set_position(at);
  label->set_opacity(0);
  parent->add_child(label, z);
  return label;
}

}  // namespace

// Shuffles by growing the mixed part: step p swaps place p with a random place from 1 to p, and
// drawing p itself changes nothing. With remainders 0, 2 and 1 the order goes 2134, 2134, 2431.
// Value 1 stands for the correct answer and 2 to 4 for the wrong ones.
std::array<int, 4> shuffled_answer_order() {
  std::array<int, 4> order = {1, 2, 3, 4};
  for (int p = 2; p <= 4; ++p) {
    const auto r = static_cast<unsigned long>(lrand48());
    const int j = static_cast<int>(r % static_cast<unsigned long>(p)) + 1;
    std::swap(order[static_cast<std::size_t>(p - 1)], order[static_cast<std::size_t>(j - 1)]);
  }
  return order;
}

GameLayer* GameLayer::create() { return engine::create_auto<GameLayer>(); }

GameLayer::~GameLayer() = default;

bool GameLayer::init() {
  if (!engine::Layer::init()) return false;
  ScreenSetup::take(*this);
  leaving = 0;
  target_page = 0;
  wrong_answers = 0;
  answered = 0;
  // Runs before the top bar is built from the same profile, and the time it returns is the one the
  // countdown starts from.
  const std::int64_t now = energy::catch_up(*profile);
  add_hud();
  top_bar.start_countdown(now, [this](float dt) { life_increase_counter(dt); });
  add_page();
  touch_listener.reset(listen_to_touches(this, 10, true));
  // Comes last, since the reply writes into the labels and cards that add_page creates.
  get_question();
  return true;
}

void GameLayer::add_hud() {
  top_bar.add(this, GameApp::instance()->screen_metrics(), *profile, {0.3f, 0.5f, 0.8f, 0.5f});
  const float u = layout_unit;
  back_button = add_picture(this, "btn_back.png", {center_x - 135 * u, 2 * center_y - 17 * u}, 0.75f * sprite_scale, 200);
  back_button->set_opacity(0);
  // The fade ends at 128 after 1.8 s, which is the least opacity touch_began accepts, so back
  // cannot be pressed before then. A lower end value would disable the button.
  back_button->run_action(after(1.3, engine::FadeTo::create(0.5, 128)));
  schedule([this](float dt) { gem_counter(dt); }, 0.5f);
}

void GameLayer::add_page() {
  const ScreenMetrics& m = GameApp::instance()->screen_metrics();
  const float cx = center_x, cy = center_y, u = layout_unit, k = sprite_scale;
  loading_sprite = add_row(this, m, kLoadingRow);
  loading_sprite->run_action(engine::RepeatForever::create(engine::RotateBy::create(2, 360)));
  // Kept in a member so that the reply can stop this fade alone while the endless rotation goes
  // on.
  loading_fade_in.reset(after(1.3, engine::FadeTo::create(0.5, 255)));
  loading_sprite->run_action(loading_fade_in.get());

  question_card = add_row(this, m, kQuestionCardRow);
  question_label = add_boxed_text(this, 16 * u, {230 * u, 170 * u}, {cx, cy + 105 * u}, 120);

  for (int i = 0; i < 4; ++i) {
    const LayoutRow row = answer_row(i);
    answer_cards[static_cast<std::size_t>(i)] = add_row(this, m, row);
    answer_labels[static_cast<std::size_t>(i)] = add_boxed_text(
        this, 12 * u, {220 * u, 40 * u}, row_position(m, row.dx, row.dy + kLabelAboveCard, row.tall_dy), 200);
  }
  reward_popup = add_picture(this, "popup_energy-1.png", {0, 0}, 0.5f * k, 1000);
  reward_popup->set_opacity(0);
  next_button = add_row(this, m, kNextRow);
  result_banner = add_row(this, m, kResultBannerRow);
}

void GameLayer::life_increase_counter(float) { top_bar.tick_energy(); }

void GameLayer::gem_counter(float) { top_bar.refresh_gems(); }

bool GameLayer::check_button_click(engine::Sprite* sprite, engine::Vec2 point) const { return hit_test(sprite, point); }

// --- touches, back and next ---

bool GameLayer::touch_began(engine::Touch* touch, engine::Event*) {
  const engine::Vec2 p = convert_touch_to_node_space(touch);
  // The page takes 1.5 s to go. Touches in that time are taken but ignored, so a second tap cannot
  // start another switch.
  if (leaving == 1) return true;
  engine::SoundPlayer& sound = engine::SoundPlayer::instance();
  if (check_button_click(back_button, p) && back_button->opacity() >= 128) {
    sound.play_effect(kButtonSound);
    leaving = 1;
    switch_page(0);
    return true;
  }
  // Full opacity is reached 2 s after the correct answer, so next does nothing until then.
  if (check_button_click(next_button, p) && next_button->opacity() == 255) {
    sound.play_effect(kButtonSound);
    leaving = 1;
    switch_page(1);
    return true;
  }
  // Right after the popup closed the cards wait a moment: the rest of a double tap that closed it
  // must not judge the card beneath. Back and next are never held.
  if (engine::Director::instance().total_time() < cards_resume_at_ - 1e-9) return true;
  for (int i = 0; i < 4; ++i) {
    engine::Sprite* c = card(i);
    // A card counts once its entrance has ended: full opacity and exactly the resting scale. Both
    // tints have a blue of 128, so a card already judged fails the colour test even while it is
    // still opaque, and `answered` closes the rest after a correct answer.
    if (!check_button_click(c, p) || c->opacity() != 255 || c->scale() != sprite_scale || c->color().b != 255 ||
        answered != 0)
      continue;
    // Stored energy is one above the shown value, so 1 means empty. This test comes before the
    // answer is judged, so a player without energy does not learn whether the card was right.
    if (sat_sub(profile->read_int(keys::energy), 1) < 1) {
      no_more_energy();
    } else if (correct_answer == i + 1) {
      correct_answer_func(i + 1);
    } else {
      c->stop_all_actions();
      label(i)->stop_all_actions();
      c->set_color(kWrongTint);
      c->run_action(after(1, engine::FadeTo::create(0.5, 64)));
      // Placed before the call, because remove_one_energy moves the popup by an offset from where
      // it stands.
      reward_popup->set_position(c->position().x + 100 * layout_unit, c->position().y);
      remove_one_energy();
    }
    break;
  }
  return true;
}

void GameLayer::touch_moved(engine::Touch*, engine::Event*) {}

void GameLayer::touch_ended(engine::Touch*, engine::Event*) {}

void GameLayer::switch_page(int page) {
  target_page = page;
  std::vector<engine::Node*> page_nodes = {question_card, question_label, reward_popup, next_button, result_banner};
  for (int i = 0; i < 4; ++i) {
    page_nodes.push_back(label(i));
    page_nodes.push_back(card(i));
  }
  back_button->stop_all_actions();
  loading_sprite->stop_all_actions();
  // Entrances and glides still running are stopped first; otherwise they would go on changing the
  // opacity and position of nodes that are fading out.
  for (engine::Node* n : page_nodes) n->stop_all_actions();
  loading_sprite->set_opacity(0);

  const auto fade_after = [](double delay) { return after(delay, engine::FadeTo::create(0.5, 0)); };
  top_bar.leave({back_button});
  for (engine::Node* n : page_nodes) n->run_action(fade_after(0.4));
  // Handled apart from the list above, since the picture may not have arrived or the question may
  // have none.
  if (has_image == 1 && question_image) {
    question_image->stop_all_actions();
    question_image->run_action(fade_after(0.4));
  }
  // The page's fades end 0.9 s after the tap (0.4 + 0.5), so the new screen is made when they are
  // over.
  run_action(after(1.5, engine::CallFunc::create([this] { switch_page_call(); })));
}

void GameLayer::switch_page_call() {
  // The parent is fetched while this layer is still attached. The new screen is added to it before
  // this one leaves, and if none could be made this layer stays.
  engine::Node* main_scene = parent();
  engine::Node* next = nullptr;
  if (target_page == 1) {
    if (GameLayer* game = GameLayer::create()) {
      main_scene->add_child(game, 0);
      next = game;
    }
  }
  if (!next) {
    // Back, or no next screen could be made: the menu, so that the player always has something to press.
    if (MainMenuLayer* menu = MainMenuLayer::create()) {
      main_scene->add_child(menu, 100);
      next = menu;
    }
  }
  if (next) leave_screen(this, touch_listener.get());
}

// --- question loading ---

void GameLayer::get_question() {
  net::send_question(this, *profile,
                     [this](engine::HttpClient* c, engine::HttpResponse* r) { get_question_complete(c, r); });
}

void GameLayer::get_question_complete(engine::HttpClient*, engine::HttpResponse* response) {
  // A reply that comes after back was pressed must not start the entrance on a page that is fading
  // out.
  if (leaving == 1) return;
  net::Question q;
  // A field that does not arrive leaves its value in the question as it was, so these seeds are
  // what the id and the picture flag fall back to.
  q.trivia_id = trivia_id;
  q.has_image = has_image;
  // After either message the cards stay transparent and cannot be tapped, while back still works.
  switch (net::question_result(response, &q, *profile)) {
    case net::QuestionOutcome::failed:
      engine::message_box(
          "Internet is required to fetch next zidezo zevezion. Please check internet connection and try again.",
          "Question load failed");
      return;
    case net::QuestionOutcome::no_question:
      engine::message_box(
          "Congradulations! You have completed all zidezo zevezions we got so far for this category!\n\nWe update "
          "zidezo zevezions weekly, so check back soon!\n\nIn the mean time, why not try trivia from another "
          "category in our 'Quizmoor' series",
          "More trivia coming soon!");
      return;
    case net::QuestionOutcome::question:
      lay_out_question(q);
      return;
  }
}

void GameLayer::lay_out_question(const net::Question& q) {
  trivia_id = q.trivia_id;
  question_text = q.question_text;
  has_image = q.has_image;
  const std::array<int, 4> order = shuffled_answer_order();
  // Slot s takes answer order[s]. For the order 2, 4, 3, 1 the slots get wrong answers 0, 2 and 1
  // and then the correct one, and correct_answer becomes 4, counted from 1 as touch_began expects.
  for (std::size_t s = 0; s < 4; ++s) {
    const int v = order[s];
    if (v == 1) {
      answer_texts[s] = q.correct_answer;
      correct_answer = static_cast<int>(s) + 1;
    } else {
      answer_texts[s] = q.wrong_answers[v - 2];
    }
  }

  const float cx = center_x, cy = center_y, u = layout_unit, k = sprite_scale;
  question_label->set_font_size(kSmallestTextUnits * u);
  TextSlot slot = TextSlot::question;
  if (has_image != 0) {
    slot = TextSlot::question_with_picture;
    const engine::Size box = text_box_units(slot);
    question_label->set_dimensions({box.width * u, box.height * u});
    question_label->set_position(cx, cy + 172 * u);
  }
  // The table's size, or a smaller one where the text would overflow its box.
  question_label->set_font_size(fit_text(slot, question_text, u).font_units * u);
  question_label->set_string(question_text);
  for (int i = 0; i < 4; ++i) {
    const std::string& text = answer_texts[static_cast<std::size_t>(i)];
    // 16u up to 24 bytes, else the set-up size of 12u; smaller where the text would overflow its card.
    label(i)->set_font_size(fit_text(TextSlot::answer, text, u).font_units * u);
    label(i)->set_string(text);
  }

  // A quick reply can come before the loading picture has finished fading in. Without this stop
  // the two fades would set its opacity against each other.
  loading_sprite->stop_action(loading_fade_in.get());
  loading_sprite->run_action(engine::FadeTo::create(0.5, 0));

  question_label->run_action(after(1.3, engine::FadeTo::create(1, 255)));
  const float pulse_card = static_cast<float>(static_cast<double>(k) * 1.1);
  for (int i = 0; i < 4; ++i) {
    // Cards start at 2.5, 3.0, 3.5 and 4.0 s and take 1 s each, so the first can be tapped after
    // 3.5 s and the last after 5 s.
    const double delay = 2.5 + 0.5 * i;
    const auto entrance = [&](float rest, float peak) {
      // The fade and the two half-second scalings end together. The last scaling must end at
      // exactly the sprite scale for cards, because touch_began compares for equality.
      return after(delay, engine::Spawn::create(
                              {engine::FadeTo::create(1, 255),
                               engine::Sequence::create({engine::EaseSineInOut::create(engine::ScaleTo::create(0.5, peak)),
                                                         engine::EaseSineInOut::create(engine::ScaleTo::create(0.5, rest))})}));
    };
    label(i)->run_action(entrance(1.0f, 1.1f));
    card(i)->run_action(entrance(k, pulse_card));
  }
  if (has_image == 1) downLoadImage();
}

void GameLayer::downLoadImage() {
  net::send_picture(this, trivia_id, [this](engine::HttpClient* c, engine::HttpResponse* r) { onImageDownLoaded(c, r); });
}

void GameLayer::onImageDownLoaded(engine::HttpClient*, engine::HttpResponse* response) {
  engine::Sprite* picture = net::picture_result(response);
  // Without a picture the question stays playable with its text alone.
  if (!picture) return;
  if (question_image) question_image->remove_from_parent();
  question_image = picture;
  const float u = layout_unit;
  // After the correct answer the page has glided down: the picture goes where that layout puts it.
  const float y = center_y + 80 * u - (answered == 1 ? 61 * u : 0);
  question_image->set_position(center_x, y);
  question_image->set_scale(sprite_scale);
  question_image->set_opacity(0);
  add_child(question_image, 120);
  question_image->run_action(after(1.3, engine::FadeTo::create(1, 255)));
}

// --- answering ---

void GameLayer::remove_one_energy() {
  engine::SoundPlayer::instance().play_effect("sound/wrong.mp3");
  ++wrong_answers;
  // Up to level 4 a wrong answer costs no energy and shows no popup, but it has already been
  // counted and lowers nothing else here; from level 5 on it costs a point as well.
  if (profile->read_int(keys::level) <= 4) return;
  reward_popup->stop_all_actions();
  reward_popup->set_picture("popup_energy-1.png");
  reward_popup->set_opacity(255);
  // The popup rises for 2 s and stays opaque for the first of them, then fades out during the
  // second.
  reward_popup->run_action(engine::Spawn::create(
      {engine::EaseSineInOut::create(engine::MoveBy::create(2, {0, 30 * layout_unit})),
       after(1, engine::FadeTo::create(1, 0))}));
  top_bar.spend_energy();
}

void GameLayer::correct_answer_func(int slot) {
  // Set first, so no other card can be judged while the page animates.
  answered = 1;
  // Read before the record raises it: the ad rule and the new level both start from the level just
  // played.
  const std::int64_t level = profile->read_int(keys::level);
  if (full_ad_due(level, profile->read_int(keys::show_ads)))
    ad_timer_ = schedule([this](float dt) { show_ad_counter(dt); }, 1.8f);
  engine::SoundPlayer::instance().play_effect("sound/right.mp3");
  const AnswerScore score = score_answer(wrong_answers);
  animate_correct_answer(slot, score);
  // Must precede the report, which is given the same profile and so finds the raised level in it.
  record_correct_answer(level, score);
  update_user_solved_on_server();
}

void GameLayer::animate_correct_answer(int slot, const AnswerScore& score) {
  question_card->stop_all_actions();
  question_label->stop_all_actions();
  // A player can answer before all the cards have come in, so their entrances are stopped here or
  // they would go on fading in cards that are meant to vanish.
  for (int i = 0; i < 4; ++i) {
    label(i)->stop_all_actions();
    card(i)->stop_all_actions();
  }
  const ScreenMetrics& m = GameApp::instance()->screen_metrics();
  const float cx = center_x, cy = center_y, u = layout_unit, T = tall_screen;
  for (int i = 0; i < 4; ++i) {
    // The other cards are gone after 0.5 s, just when the correct one starts to glide. Its label
    // aims 2 units above the same target, which keeps the pair together.
    if (i + 1 == slot) {
      const engine::Vec2 card_to = row_position(m, 0, kAnsweredDy, kAnsweredTallDy);
      const engine::Vec2 label_to = row_position(m, 0, kAnsweredDy + kLabelAboveCard, kAnsweredTallDy);
      card(i)->set_color(kRightTint);
      card(i)->run_action(after(0.5, glide(engine::MoveTo::create(0.5, card_to))));
      label(i)->run_action(after(0.5, glide(engine::MoveTo::create(0.5, label_to))));
    } else {
      label(i)->run_action(engine::FadeTo::create(0.5, 0));
      card(i)->run_action(engine::FadeTo::create(0.5, 0));
    }
  }
  // Makes a new action on each call, as several nodes run it. The 61 units must match the shift in
  // onImageDownLoaded, which places a late picture where this glide ends.
  const auto page_down = [u] { return after(0.5, glide(engine::MoveBy::create(0.5, {0, -61 * u}))); };
  question_card->run_action(page_down());
  question_label->run_action(page_down());
  if (has_image == 1 && question_image) {
    question_image->stop_all_actions();
    // A fade-in cut short by the answer still ends fully shown.
    question_image->run_action(engine::Spawn::create({page_down(), engine::FadeTo::create(0.5, 255)}));
  }
  reward_popup->stop_all_actions();
  reward_popup->set_opacity(0);
  // Also clears what a wrong answer left running. At a tall_screen value of 1 the popup starts 90
  // units above the centre instead of 130.
  reward_popup->set_position(cx - 3 * u, cy + 130 * u - 40 * T * u);
  result_banner->set_picture(score.banner);
  // A score may carry no popup picture; the popup then stays transparent and only the banner
  // shows.
  if (score.popup) {
    reward_popup->set_picture(score.popup);
    reward_popup->run_action(engine::Spawn::create(
        {engine::EaseSineInOut::create(engine::MoveBy::create(2, {0, 30 * u})), engine::FadeTo::create(1, 255)}));
  }
  result_banner->run_action(after(1, engine::FadeTo::create(1, 255)));
  next_button->run_action(after(1, engine::FadeTo::create(1, 255)));
}

void GameLayer::record_correct_answer(std::int64_t level, const AnswerScore& score) {
  const std::int64_t gems = sat_sub(profile->read_int(keys::points), 1);
  // No value from completed_with means the stored list is left untouched.
  if (auto completed = completed_with(profile->read_string(keys::completed_trivia_id), trivia_id, kCompletedListLimit))
    profile->write_string(keys::completed_trivia_id, *completed);
  profile->write_int(keys::current_trivia_id, 0);
  profile->write_int(keys::level, sat_add(level, 1));
  // Takes off the stored extra one, adds the reward and puts it back: a stored 81 with a reward of
  // 5 becomes 80 + 5 + 1 = 86.
  profile->write_int(keys::points, sat_add(sat_add(gems, score.gems), 1));
  profile->flush();
}

void GameLayer::no_more_energy() {
  NoMoreEnergyLayer* popup = NoMoreEnergyLayer::create();
  if (!popup) return;
  // The popup hangs on the parent, not on this layer, so it could close after this layer is gone;
  // the guard is checked before `this` is used.
  popup->set_on_closed([this, guard = liveness_guard()] {
    if (guard.alive()) popup_closed();
  });
  parent()->add_child(popup, 500);
}

void GameLayer::popup_closed() {
  // Set on the same frame clock that touch_began compares with.
  cards_resume_at_ = engine::Director::instance().total_time() + kAfterPopupSeconds;
  top_bar.resume_energy();
}

void GameLayer::show_ad_counter(float) {
  // The schedule repeats every 1.8 s, so the first call removes it and the ad is asked for once.
  unschedule(ad_timer_);
  ad_timer_ = 0;
  AdmobHelper::showFullAd();
}

void GameLayer::update_user_solved_on_server() {
  // An unregistered player (no user id yet) has nothing the server could record.
  if (profile->read_int(keys::user_id) < 1) return;
  net::send_report(this, *profile, [this](engine::HttpClient* c, engine::HttpResponse* r) {
    onHttpRequestCompletedReportSolved(c, r);
  });
}

// The reply is ignored: the answer is already saved in the profile, and a failed report is not
// sent again from here.
void GameLayer::onHttpRequestCompletedReportSolved(engine::HttpClient*, engine::HttpResponse*) {}

}  // namespace ridori
