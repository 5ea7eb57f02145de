// The Director: runs the scene, owns the frame clock, the scheduler, the action manager and the touch
// dispatcher, and runs one frame at a time in this order: scene switch -> input -> timers -> actions
// -> main-thread tasks (HTTP completions) -> scene switch -> render -> present -> auto-release drain.
// Main thread only, except perform_in_main_thread.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "engine/action/action_manager.h"
#include "engine/base/types.h"
#include "engine/input/event_dispatcher.h"
#include "engine/schedule/scheduler.h"
#include "engine/scene/gl_view.h"

namespace engine {

class Scene;

class Director {
 public:
  static Director& instance();

  GLView* gl_view() const { return view_; }
  // Sets the view (retained); the window size follows it.
  void set_gl_view(GLView* view);
  // Window size in points (0x0 without a view).
  Size win_size() const;
  // Window size in physical pixels.
  Size win_size_in_pixels() const;
  // Pixels per point: pictures are shown at their pixel size divided by this.
  float content_scale_factor() const;

  double animation_interval() const { return animation_interval_; }
  void set_animation_interval(double seconds);

  // Runs the first scene (retained) at once.
  void run_with_scene(Scene* scene);
  // Replaces the running scene at the end of the current frame's updates; the old one is cleaned up.
  void replace_scene(Scene* scene);
  Scene* running_scene() const { return running_; }

  // Stops / starts the frame loop: while stopped the backends run no frames.
  void stop_animation() { animating_ = false; }
  void start_animation() { animating_ = true; }
  bool is_animating() const { return animating_; }

  // Runs one frame that advances the frame clock by dt seconds. The frame is rendered and presented
  // only when something drawn changed since the last drawn one, or when the view draws every frame.
  void main_loop(double dt);
  // True when the last main_loop rendered and presented; the number of such frames so far.
  bool last_frame_drawn() const { return last_drawn_; }
  std::uint64_t frames_drawn() const { return frames_drawn_; }
  // When the next frame must run, for any backend's loop to ask after a frame: 0 when it has work
  // now (a change to draw, a scene to switch to, queued main-thread tasks, an action whose next step
  // can be seen or calls back); else the frame-clock seconds until the next timer is due or a
  // running action next makes a change that can be seen; kNoFrameDue when only an event (input,
  // a main-thread task, the window) can bring work. Frames that wait step actions and timers by
  // the elapsed time, with the same results and callbacks at their times.
  double seconds_until_next_frame();
  static constexpr double kNoFrameDue = std::numeric_limits<double>::infinity();
  // Frame-clock seconds until the next timer is due (negative: no timer waits).
  double seconds_until_next_timer() const { return scheduler_.seconds_until_next_due(); }
  // Frames run so far, and the frame clock's total.
  std::uint64_t frame_index() const { return frame_; }
  double total_time() const { return total_time_; }

  Scheduler& scheduler() { return scheduler_; }
  ActionManager& action_manager() { return actions_; }
  EventDispatcher& event_dispatcher() { return dispatcher_; }

  // Queues a task for the main thread (any thread may call); tasks run in the frame's task phase.
  void perform_in_main_thread(std::function<void()> task);
  // Called (on the queuing thread) after each queued task, so a backend waiting for events wakes up.
  // The handler must be safe to call from any thread; empty: none.
  void set_wake_handler(std::function<void()> handler);
  // Runs the queued tasks now (main thread).
  void run_main_thread_tasks();

  // Releases the scenes, the view, listeners and pending objects; the process ends after it.
  void end();

 private:
  Director() = default;
  void switch_scene_if_needed();

  GLView* view_ = nullptr;
  Scene* running_ = nullptr;
  Scene* next_ = nullptr;
  double animation_interval_ = 1.0 / 60.0;
  bool animating_ = true;
  std::uint64_t frame_ = 0;
  std::uint64_t frames_drawn_ = 0;
  bool last_drawn_ = false;
  std::function<void()> wake_;
  double total_time_ = 0;
  Scheduler scheduler_;
  ActionManager actions_;
  EventDispatcher dispatcher_;
  std::mutex tasks_mutex_;
  std::vector<std::function<void()>> tasks_;
};

}  // namespace engine
