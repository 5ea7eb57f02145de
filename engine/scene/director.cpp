/*
 * Runs the program frame by frame: main_loop advances the clock, feeds input, timers, actions and
 * queued tasks, and draws only when something changed or the view wants every frame. replace_scene
 * only fills next_, so the running scene is not torn down inside its own update. Other threads
 * hand work in through the task list, which tasks_mutex_ guards together with the wake handler.
 * The GLView bodies here are defaults that draw nothing.
 */
#include "engine/scene/director.h"

#include <algorithm>

#include "engine/base/redraw.h"
#include "engine/base/ref.h"
#include "engine/platform/log.h"
#include "engine/platform/platform.h"
#include "engine/scene/node.h"

namespace engine {

// --- GLView ---

namespace {
GLContextAttrs g_attrs;
}  // namespace

GLView::GLView(std::string title, Size frame_size, float pixel_ratio)
    : title_(std::move(title)), frame_size_(frame_size), pixel_ratio_(pixel_ratio > 0 ? pixel_ratio : 1.0f) {}

GLView::~GLView() = default;
void GLView::render(Scene*) {}
void GLView::present() {}

bool GLView::save_screenshot(const std::string&, std::string* error) {
  if (error) *error = "no renderer yet";
  return false;
}

void GLView::set_gl_context_attrs(GLContextAttrs attrs) { g_attrs = attrs; }
GLContextAttrs GLView::gl_context_attrs() { return g_attrs; }

GLView* GLView::create(const std::string& title) {
  const auto& make = platform().make_view;
  return make ? make(title) : nullptr;
}

// --- Director ---

Director& Director::instance() {
  // Never destroyed: nodes reach the Director from their destructors until the process ends.
  static Director* director = new Director();
  return *director;
}

void Director::set_gl_view(GLView* view) {
  if (view == view_) return;
  if (view) view->retain();
  if (view_) view_->release();
  view_ = view;
}

Size Director::win_size() const { return view_ ? view_->frame_size() : Size{}; }

Size Director::win_size_in_pixels() const { return view_ ? view_->frame_size_in_pixels() : Size{}; }

float Director::content_scale_factor() const { return view_ ? view_->pixel_ratio() : 1.0f; }

void Director::set_animation_interval(double seconds) {
  if (seconds > 0) animation_interval_ = seconds;
}

void Director::run_with_scene(Scene* scene) {
  if (!scene) return;
  if (running_) {
    replace_scene(scene);
    return;
  }
  scene->retain();
  running_ = scene;
  running_->on_enter();
  mark_frame_changed();
}

void Director::replace_scene(Scene* scene) {
  // Asking again for the pending scene changes nothing, so it is retained once; asking for another
  // releases the earlier request without entering it.
  if (!scene || scene == next_) return;
  scene->retain();
  if (next_) next_->release();
  next_ = scene;
}

void Director::switch_scene_if_needed() {
  if (!next_) return;
  mark_frame_changed();
  Scene* old = running_;
  // Both pointers move before any callback runs: a replace_scene called from on_exit or on_enter
  // then finds next_ empty and waits for the next switch.
  running_ = next_;
  next_ = nullptr;
  if (old) {
    old->on_exit();
    old->cleanup();
    old->release();
  }
  running_->on_enter();
}

void Director::main_loop(double dt) {
  ++frame_;
  total_time_ += dt;
  switch_scene_if_needed();
  dispatcher_.dispatch_queued();
  scheduler_.update(dt, frame_);
  actions_.update(dt, frame_);
  run_main_thread_tasks();
  // The second switch lets a scene requested by this frame's input, timers, actions or tasks be
  // the one drawn below.
  switch_scene_if_needed();
  last_drawn_ = false;
  if (view_ && (frame_changed() || view_->draws_every_frame())) {
    view_->render(running_);
    view_->present();
    // Lowered after drawing: whatever the drawing itself lays out is in this frame already.
    clear_frame_changed();
    last_drawn_ = true;
    ++frames_drawn_;
  }
  AutoreleasePool::instance().drain();
}

void Director::perform_in_main_thread(std::function<void()> task) {
  std::function<void()> wake;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
    // Copied under the lock but called after it: a handler that queued a task itself would
    // otherwise lock tasks_mutex_ twice on one thread.
    wake = wake_;
  }
  if (wake) wake();
}

void Director::set_wake_handler(std::function<void()> handler) {
  std::lock_guard lock(tasks_mutex_);
  wake_ = std::move(handler);
}

double Director::seconds_until_next_frame() {
  if (frame_changed() || next_) return 0;
  {
    std::lock_guard lock(tasks_mutex_);
    if (!tasks_.empty()) return 0;
  }
  double next = actions_.seconds_until_seen_change();
  if (next <= 0) return 0;
  const double timer = scheduler_.seconds_until_next_due();
  // A negative timer means none waits: 0.5 from the actions and a timer at 0.2 give 0.2, while a
  // timer of -1 leaves 0.5.
  if (timer >= 0) next = std::min(next, timer);
  return next;
}

void Director::run_main_thread_tasks() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(tasks_mutex_);
    // One swap takes the whole list, so tasks run unlocked, and a task queued by another task
    // waits for the next batch.
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
}

void Director::end() {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.clear();
  }
  dispatcher_.remove_all_listeners();
  if (next_) {
    next_->release();
    next_ = nullptr;
  }
  if (running_) {
    Scene* s = running_;
    // Cleared first, so running_scene() is already null while the scene's exit code runs.
    running_ = nullptr;
    s->on_exit();
    s->cleanup();
    s->release();
  }
  actions_.clear();
  AutoreleasePool::instance().drain();
  set_gl_view(nullptr);
  AutoreleasePool::instance().drain();
}

}  // namespace engine
