// Actions: changes of a node's properties over frame-clock time, run by the Director's ActionManager.
// Create them with the static factories (auto-released) and hand them to Node::run_action, which keeps
// them alive while they run. Keep a RefPtr to an action you want to stop later; stopping a finished
// action is a no-op.
#pragma once

#include <functional>
#include <initializer_list>
#include <limits>
#include <vector>

#include "engine/base/ref.h"
#include "engine/base/types.h"

namespace engine {

class Node;

// What quiet_seconds returns when an action stays quiet to its end.
inline constexpr double kQuietForever = std::numeric_limits<double>::infinity();

class Action : public Ref {
 public:
  // Binds the action to its node and takes the start values from it.
  virtual void start_with_target(Node* target);
  // Unbinds the action; called once when it finishes or its owner stops it.
  virtual void stop();
  // Advances by dt seconds of the frame clock.
  virtual void step(double dt) = 0;
  virtual bool is_done() const = 0;
  // Applies progress t in [0, 1]; t == 1 gives the end values exactly.
  virtual void update(float t);
  Node* target() const { return target_; }
  // The kinds of change (ChangeKind) a step of this action may make to its target; an action the
  // engine does not know may do anything.
  virtual unsigned changes() const { return ~0u; }
  // Seconds from now during which stepping this action makes only changes of the kinds in `unseen`
  // and calls nothing, so frames may wait and step it later by the elapsed time with the same
  // result; kQuietForever when that holds to its end. With `fresh`, as if it started now.
  virtual double quiet_seconds(unsigned unseen, bool fresh) const;

 protected:
  Node* target_ = nullptr;
};

// An action with a known duration (0 for instant ones).
class FiniteTimeAction : public Action {
 public:
  double duration() const { return duration_; }

 protected:
  double duration_ = 0;
};

class ActionInstant : public FiniteTimeAction {
 public:
  void start_with_target(Node* target) override;
  void step(double dt) override;
  bool is_done() const override { return done_; }

 private:
  bool done_ = false;
};

// Calls a function once.
class CallFunc : public ActionInstant {
 public:
  static CallFunc* create(std::function<void()> fn);
  void start_with_target(Node* target) override;
  void update(float t) override;
  double quiet_seconds(unsigned unseen, bool fresh) const override;

 private:
  std::function<void()> fn_;
  bool called_ = false;
};

class ActionInterval : public FiniteTimeAction {
 public:
  void start_with_target(Node* target) override;
  void step(double dt) override;
  bool is_done() const override;
  double elapsed() const { return elapsed_; }

 protected:
  void set_duration(double d) { duration_ = d < 0 ? 0 : d; }
  double elapsed_ = 0;
};

class DelayTime : public ActionInterval {
 public:
  static DelayTime* create(double duration);
  unsigned changes() const override { return 0; }
};

class MoveTo : public ActionInterval {
 public:
  static MoveTo* create(double duration, Vec2 position);
  void start_with_target(Node* target) override;
  void update(float t) override;
  unsigned changes() const override;

 protected:
  Vec2 start_, end_;
};

class MoveBy : public MoveTo {
 public:
  static MoveBy* create(double duration, Vec2 delta);
  void start_with_target(Node* target) override;

 private:
  Vec2 delta_;
};

class FadeTo : public ActionInterval {
 public:
  static FadeTo* create(double duration, std::uint8_t opacity);
  void start_with_target(Node* target) override;
  void update(float t) override;
  unsigned changes() const override;

 private:
  std::uint8_t from_ = 0, to_ = 0;
};

struct FadeIn {
  // Fades to opacity 255.
  static FadeTo* create(double duration) { return FadeTo::create(duration, 255); }
};

struct FadeOut {
  // Fades to opacity 0.
  static FadeTo* create(double duration) { return FadeTo::create(duration, 0); }
};

class ScaleTo : public ActionInterval {
 public:
  static ScaleTo* create(double duration, float scale);
  static ScaleTo* create(double duration, float scale_x, float scale_y);
  void start_with_target(Node* target) override;
  void update(float t) override;
  unsigned changes() const override;

 protected:
  float start_x_ = 1, start_y_ = 1, end_x_ = 1, end_y_ = 1;
};

class ScaleBy : public ScaleTo {
 public:
  static ScaleBy* create(double duration, float factor);
  static ScaleBy* create(double duration, float factor_x, float factor_y);
  void start_with_target(Node* target) override;

 private:
  float factor_x_ = 1, factor_y_ = 1;
};

class RotateBy : public ActionInterval {
 public:
  // Degrees, clockwise.
  static RotateBy* create(double duration, float degrees);
  void start_with_target(Node* target) override;
  void update(float t) override;
  unsigned changes() const override;

 private:
  float start_ = 0, delta_ = 0;
};

// Runs actions one after another; time left over by one carries into the next within a frame.
class Sequence : public ActionInterval {
 public:
  static Sequence* create(std::initializer_list<FiniteTimeAction*> actions);
  ~Sequence() override;
  void start_with_target(Node* target) override;
  void stop() override;
  void update(float t) override;
  double quiet_seconds(unsigned unseen, bool fresh) const override;

 private:
  std::vector<FiniteTimeAction*> actions_;  // retained
  std::vector<double> starts_;
  std::size_t current_ = 0;
  bool current_started_ = false;
  double now_ = 0;  // seconds into the sequence at the last update (a nested one is updated, not stepped)
};

// Runs actions at the same time; lasts as long as the longest.
class Spawn : public ActionInterval {
 public:
  static Spawn* create(std::initializer_list<FiniteTimeAction*> actions);
  ~Spawn() override;
  void start_with_target(Node* target) override;
  void stop() override;
  void update(float t) override;
  double quiet_seconds(unsigned unseen, bool fresh) const override;

 private:
  std::vector<FiniteTimeAction*> actions_;  // retained
  std::vector<bool> finished_;
};

// Runs an action `times` times in a row.
class Repeat : public ActionInterval {
 public:
  static Repeat* create(FiniteTimeAction* action, unsigned times);
  ~Repeat() override;
  void start_with_target(Node* target) override;
  void stop() override;
  void update(float t) override;
  double quiet_seconds(unsigned unseen, bool fresh) const override;

 private:
  FiniteTimeAction* inner_ = nullptr;  // retained
  unsigned times_ = 1, completed_ = 0;
  bool inner_running_ = false;
  double now_ = 0;  // seconds into the repeat at the last update
};

// Runs an interval action again and again; never done (stop it, or remove its node).
class RepeatForever : public Action {
 public:
  static RepeatForever* create(ActionInterval* action);
  ~RepeatForever() override;
  void start_with_target(Node* target) override;
  void stop() override;
  // A step longer than a round runs every round it passed, so a long step ends where many short ones would.
  void step(double dt) override;
  bool is_done() const override { return false; }
  double quiet_seconds(unsigned unseen, bool fresh) const override;

 private:
  ActionInterval* inner_ = nullptr;  // retained
};

// Eases the progress of an interval action.
class ActionEase : public ActionInterval {
 public:
  ~ActionEase() override;
  void start_with_target(Node* target) override;
  void stop() override;
  void update(float t) override;
  double quiet_seconds(unsigned unseen, bool fresh) const override;

 protected:
  bool init_with(ActionInterval* inner);
  virtual float ease(float t) const = 0;
  ActionInterval* inner_ = nullptr;  // retained
};

// sin(t * pi / 2)
class EaseSineOut : public ActionEase {
 public:
  static EaseSineOut* create(ActionInterval* action);

 protected:
  float ease(float t) const override;
};

// -(cos(pi * t) - 1) / 2
class EaseSineInOut : public ActionEase {
 public:
  static EaseSineInOut* create(ActionInterval* action);

 protected:
  float ease(float t) const override;
};

}  // namespace engine
