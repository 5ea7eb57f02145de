/*
 * Drives the engine from a script in virtual time. launch() installs a view if there is none and
 * starts the application; from then on waits and touches come down to calls of step_frame(), which
 * adds one animation interval to the virtual time and runs the main loop once while the director
 * animates. The wall clock is that virtual time plus a base, and clock commands move only the
 * base, so its progress follows the script and not the machine's speed.
 */
#include "engine/backend/headless/headless_backend.h"

#include <cmath>
#include <ctime>

#include "engine/net/curl_http_client.h"
#include "engine/platform/application.h"
#include "engine/platform/log.h"
#include "engine/scene/director.h"
#include "engine/backend/headless/headless_view.h"
#include "engine/backend/render/message_box_overlay.h"

namespace engine {

HeadlessBackend::HeadlessBackend(const HeadlessConfig& config) : config_(config) {
  clock_base_ = config.clock_start ? *config.clock_start : static_cast<std::int64_t>(std::time(nullptr));
}

HeadlessBackend::~HeadlessBackend() { MessageBoxOverlay::instance().reset(); }

Platform HeadlessBackend::platform() {
  Platform p;
  p.wall_clock = [this] { return wall_clock(); };
  p.make_view = [this](const std::string& title) { return make_view(title); };
  p.make_http_client = make_curl_http_client;
  p.http.settle_before_frame = true;
  p.http.log_capacity = 0;  // a dump lists every request of the run
  p.overlay_touch = [](TouchPhase phase, Vec2 point) { return MessageBoxOverlay::instance().on_touch(phase, point); };
  return p;
}

GLView* HeadlessBackend::make_view(const std::string& title) const {
  HeadlessView* view = HeadlessView::create(title, config_.window, config_.pixel_ratio);
  view->set_draw_every_frame(config_.draw_every_frame);
  return view;
}

std::int64_t HeadlessBackend::wall_clock() const {
  // Adding the interval over and over can fall just short of a whole second: with 0.9999999999
  // passed and a base of 1000, the small addition before floor gives 1001, not 1000.
  return clock_base_ + static_cast<std::int64_t>(std::floor(interval_at_frames_ + 1e-9));
}

bool HeadlessBackend::launch() {
  Application* app = Application::instance();
  if (!app) {
    ENGINE_LOG_ERROR("headless", "no application was created");
    return false;
  }
  // The attributes are applied before a view is made here, and the view is set before the
  // application launches, so launching code finds one.
  app->init_gl_context_attrs();
  Director& director = Director::instance();
  if (!director.gl_view()) director.set_gl_view(make_view(config_.title));
  return app->application_did_finish_launching();
}

int HeadlessBackend::run(const Script& script) {
  if (!launch()) return 1;
  return run_script(script, *this);
}

void HeadlessBackend::step_frame() {
  Director& director = Director::instance();
  const double dt = director.animation_interval();
  ++frames_;
  // Time advances before the animation check, so the wall clock keeps moving while the director
  // does not animate, though no frame runs.
  interval_at_frames_ += dt;
  if (!director.is_animating()) return;
  // A frame does not start while a request is in flight, so responses arrive at a repeatable frame.
  HttpClient::instance()->settle();
  director.main_loop(dt);
}

void HeadlessBackend::run_for(double seconds) {
  const double dt = Director::instance().animation_interval();
  // Rounds to whole frames: at 1/60 second, 0.01 seconds is 0.6 intervals and runs one frame,
  // 0.005 is 0.3 and runs none.
  const auto frames = static_cast<std::uint64_t>(std::llround(seconds / dt));
  for (std::uint64_t i = 0; i < frames; ++i) step_frame();
}

void HeadlessBackend::touch(TouchPhase phase, Vec2 point) {
  Director::instance().event_dispatcher().queue_touch(phase, 0, point);
  step_frame();
}

void HeadlessBackend::tap(Vec2 point) {
  // Both phases are queued before a single frame, whereas began and ended sent through touch()
  // take a frame each.
  EventDispatcher& d = Director::instance().event_dispatcher();
  d.queue_touch(TouchPhase::began, 0, point);
  d.queue_touch(TouchPhase::ended, 0, point);
  step_frame();
}

bool HeadlessBackend::can_wait(double seconds, std::string* error) const {
  // Compared as doubles, so a huge wait cannot overflow an integer. The wait is rounded up: one
  // second before the limit, 1.2 seconds counts as 2 and is refused.
  if (static_cast<double>(wall_clock()) + std::ceil(seconds) <= static_cast<double>(kMaxScriptClock)) return true;
  if (error)
    *error = "waiting that long would take the wall clock past " + std::to_string(kMaxScriptClock) + " (it is " +
             std::to_string(wall_clock()) + ")";
  return false;
}

bool HeadlessBackend::set_clock(std::int64_t seconds, bool relative, std::string* error) {
  const std::int64_t now = wall_clock();
  // Both within 0..kMaxScriptClock: neither the sum nor the difference can overflow.
  const bool in_range = relative ? seconds >= -kMaxScriptClock && seconds <= kMaxScriptClock && now + seconds >= 0 &&
                                       now + seconds <= kMaxScriptClock
                                 : seconds >= 0 && seconds <= kMaxScriptClock;
  if (!in_range) {
    if (error)
      *error = "the wall clock would leave 0 to " + std::to_string(kMaxScriptClock) + " (it is " + std::to_string(now) +
               ")";
    return false;
  }
  // Shifts the base by the difference to the wanted reading and leaves the virtual time, with its
  // fraction of a second, alone: at 1000, an absolute 1030 and a relative 30 both add 30.
  clock_base_ += (relative ? now + seconds : seconds) - now;
  return true;
}

bool HeadlessBackend::set_http_hold(bool hold, std::string* error) {
  if (HttpClient::instance()->set_hold(hold)) return true;
  if (error) *error = "http hold needs the platform of this backend (the engine was started with another)";
  return false;
}

void HeadlessBackend::enter_background() {
  if (Application* app = Application::instance()) app->application_did_enter_background();
}

void HeadlessBackend::enter_foreground() {
  if (Application* app = Application::instance()) app->application_will_enter_foreground();
}

bool HeadlessBackend::screenshot(const std::string& path, std::string* error) {
  GLView* view = Director::instance().gl_view();
  if (!view) {
    if (error) *error = "no view";
    return false;
  }
  return view->save_screenshot(path, error);
}

}  // namespace engine
