// The game screen: one question, asked and answered. A fresh screen for every question: the menu's
// play adds the first one; back leads to a new main menu and next to a new game screen, each 1.5 s
// after it was accepted. The screen builds the HUD and an empty page, asks the trivia server for its
// question, lays it out with the answers shuffled into four cards, judges taps on the cards (energy
// from level 5, gems, the level, the progress report, paced advertisements) and opens the
// no-more-energy popup when an answer is tapped without energy.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/action/action.h"
#include "engine/base/ref.h"
#include "engine/input/event_dispatcher.h"
#include "engine/scene/label.h"
#include "engine/scene/node.h"
#include "engine/scene/sprite.h"
#include "engine/store/key_value_store.h"
#include "game/hud/top_bar.h"

namespace engine {
class HttpClient;
class HttpResponse;
}  // namespace engine

namespace ridori {

namespace net {
struct Question;
}
struct AnswerScore;

class GameLayer : public engine::Layer, private TopBarHolder {
 public:
  // The screen, set up and auto-released (its question request already sent); null when the
  // set-up fails.
  static GameLayer* create();
  ~GameLayer() override;
  bool init() override;

  // Touch-down takes and swallows every touch: back, next, then the answer cards. Moved and ended
  // do nothing.
  bool touch_began(engine::Touch* touch, engine::Event* event);
  void touch_moved(engine::Touch* touch, engine::Event* event);
  void touch_ended(engine::Touch* touch, engine::Event* event);

  // Starts leaving: 0 back to the main menu, 1 on to the next question.
  void switch_page(int page);
  // Replaces the screen with its successor (1.5 s after switch_page).
  void switch_page_call();

  // HUD timers: the gem label every 0.5 s, the energy bar every second.
  void gem_counter(float dt);
  void life_increase_counter(float dt);
  // True when `point` (layer space) falls on the picture.
  bool check_button_click(engine::Sprite* sprite, engine::Vec2 point) const;

  // Question loading: the request, its completion, the picture's request and completion.
  void get_question();
  void get_question_complete(engine::HttpClient* client, engine::HttpResponse* response);
  void downLoadImage();
  void onImageDownLoaded(engine::HttpClient* client, engine::HttpResponse* response);

  // Answering: the correct card in `slot` (1 to 4), a wrong answer's cost, the popup, the paced
  // advertisement and the progress report.
  void correct_answer_func(int slot);
  void remove_one_energy();
  void no_more_energy();
  void show_ad_counter(float dt);
  void update_user_solved_on_server();
  void onHttpRequestCompletedReportSolved(engine::HttpClient* client, engine::HttpResponse* response);

  // The answer cards ignore touches for this long after the no-more-energy popup closed.
  static constexpr double kAfterPopupSeconds = 0.3;
  // The longest `completed_trivia_id` that is written; an append past it is refused.
  static constexpr std::size_t kCompletedListLimit = 99999;

 private:
  friend struct ScreenSetup;
  void add_hud();
  void add_page();
  void lay_out_question(const net::Question& q);
  // The two halves of the correct answer: the page's animations, and the profile's writes (with
  // their flush).
  void animate_correct_answer(int slot, const AnswerScore& score);
  void record_correct_answer(std::int64_t level, const AnswerScore& score);
  void popup_closed();
  // Card i (0-based) and its label.
  engine::Sprite* card(int i) const { return answer_cards[static_cast<std::size_t>(i)]; }
  engine::SystemLabel* label(int i) const { return answer_labels[static_cast<std::size_t>(i)]; }

  engine::KeyValueStore* profile = nullptr;
  float center_x = 0;
  float center_y = 0;
  float layout_unit = 0;
  float sprite_scale = 0;
  float text_unit = 0;
  float tall_screen = 0;
  engine::RefPtr<engine::TouchListener> touch_listener;
  int leaving = 0;
  int target_page = 0;
  int wrong_answers = 0;
  int answered = 0;
  std::int32_t trivia_id = 0;
  std::int32_t has_image = 0;
  engine::Sprite* loading_sprite = nullptr;
  engine::RefPtr<engine::Action> loading_fade_in;  // retained: stopping it after it ended does nothing
  engine::Sprite* back_button = nullptr;
  engine::Sprite* question_card = nullptr;
  engine::SystemLabel* question_label = nullptr;
  engine::Sprite* question_image = nullptr;
  std::string question_text;
  std::array<engine::Sprite*, 4> answer_cards{};
  std::array<engine::SystemLabel*, 4> answer_labels{};
  std::array<std::string, 4> answer_texts;
  int correct_answer = 0;
  engine::Sprite* reward_popup = nullptr;
  engine::Sprite* result_banner = nullptr;
  engine::Sprite* next_button = nullptr;

  engine::TimerId ad_timer_ = 0;
  double cards_resume_at_ = 0;  // frame clock
};

// The answer order for one question: the classic forward swap on lrand48 over 1, 2, 3, 4 (1 is the
// correct answer, 2 to 4 the wrong ones in payload order).
std::array<int, 4> shuffled_answer_order();

}  // namespace ridori
