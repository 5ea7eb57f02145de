#include "engine/backend/web/web_backend.h"

#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>

#include "engine/backend/render/message_box_overlay.h"
#include "engine/backend/render/renderer.h"
#include "engine/backend/sdl/sdl_audio.h"
#include "engine/backend/sdl/sdl_touch.h"
#include "engine/backend/web/fetch_http_client.h"
#include "engine/base/redraw.h"
#include "engine/media/sound_player.h"
#include "engine/platform/application.h"
#include "engine/platform/log.h"
#include "engine/scene/director.h"
#include "engine/scene/gl_view.h"
#include "engine/scene/node.h"

// Keeps the JS helpers SDL's audio needs (web_library.js).
extern "C" void ridori_web_helpers();

namespace engine {
namespace {

// Links open in a new tab; the page is left as it is.
EM_JS(int, web_open_in_new_tab, (const char* url), {
  try {
    const w = window.open(UTF8ToString(url), '_blank', 'noopener');
    return 1;
  } catch (e) {
    console.warn('ridori: cannot open a link: ' + e);
    return 0;
  }
});

// The canvas as the Director sees it.
class WebView : public GLView {
 public:
  WebView(const std::string& title, Size points, float ratio, SDL_Renderer* sdl, bool every)
      : GLView(title, points, ratio), sdl_(sdl), renderer_(sdl), every_(every) {}
  void render(Scene* scene) override { renderer_.draw_frame(scene, frame_size(), pixel_ratio()); }
  void present() override { SDL_RenderPresent(sdl_); }
  bool draws_every_frame() const override { return every_; }
  bool save_screenshot(const std::string&, std::string* error) override {
    if (error) *error = "the page's screenshots come from the browser";
    return false;
  }

 protected:
  ~WebView() override = default;

 private:
  SDL_Renderer* sdl_;
  Renderer renderer_;
  bool every_;
};

// Effects wait for the page's first touch: a browser starts audio only after one, and an audio
// device opened before it stays silent.
class FirstTouchAudio : public AudioSink {
 public:
  explicit FirstTouchAudio(std::unique_ptr<AudioSink> inner) : inner_(std::move(inner)) {}
  void play(const std::string& path, float volume, bool loop) override {
    if (touched_) inner_->play(path, volume, loop);
  }
  void set_volume(float volume) override { inner_->set_volume(volume); }
  void touched() { touched_ = true; }

 private:
  std::unique_ptr<AudioSink> inner_;
  bool touched_ = false;
};

double seconds_now() { return emscripten_get_now() / 1000.0; }

}  // namespace

struct WebBackend::Impl {
  WebConfig config;
  SDL_Window* window = nullptr;
  SDL_Renderer* sdl = nullptr;
  SdlSingleTouch touch;
  int logical_w = 0, logical_h = 0;
  float ratio = 1;
  FirstTouchAudio* audio = nullptr;  // owned by the SoundPlayer
  bool hidden = false;
  bool frame_requested = false;  // an animation frame is asked for
  long timeout = 0;              // a timer's wake-up (emscripten_set_timeout id), 0: none
  double last_frame = 0;
  double rest_started = 0;       // when the loop last stopped asking for frames (0: it did not)
  double slept = 0;
  std::uint64_t frames = 0;
  double first_drawn_ms = 0;  // page time (since navigation) when the first frame was drawn

  static EM_BOOL on_animation_frame(double, void* self);
  static void on_timeout(void* self);
  static int on_event(void* self, SDL_Event* e);
  void frame();
  void schedule();
  void request_frame();
  void handle(const SDL_Event& e);
};

EM_BOOL WebBackend::Impl::on_animation_frame(double, void* self) {
  auto* im = static_cast<Impl*>(self);
  im->frame_requested = false;
  im->frame();
  return EM_FALSE;  // one callback per request: the loop asks again only when it has work
}

void WebBackend::Impl::on_timeout(void* self) {
  auto* im = static_cast<Impl*>(self);
  im->timeout = 0;
  im->request_frame();
}

// Called by SDL as each event is queued, inside the page's own handler: a touch there counts as the
// user's gesture, and any event wakes a resting loop.
int WebBackend::Impl::on_event(void* self, SDL_Event* e) {
  auto* im = static_cast<Impl*>(self);
  switch (e->type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_FINGERDOWN:
      if (im->audio) im->audio->touched();
      [[fallthrough]];
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
    case SDL_WINDOWEVENT:
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET: im->request_frame(); break;
    default: break;  // SDL's own bookkeeping (its poll sentinel, audio devices) brings no work
  }
  return 0;
}

void WebBackend::Impl::request_frame() {
  if (frame_requested || hidden) return;
  frame_requested = true;
  emscripten_request_animation_frame(on_animation_frame, this);
}

void WebBackend::Impl::handle(const SDL_Event& e) {
  const Size units{static_cast<float>(logical_w), static_cast<float>(logical_h)};
  if (touch.handle(e, units, config.window)) return;
  if (e.type == SDL_WINDOWEVENT) mark_frame_changed();
}

void WebBackend::Impl::frame() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) handle(e);
  Director& director = Director::instance();
  const double now = seconds_now();
  const double interval = director.animation_interval();
  if (rest_started > 0) slept += now - rest_started;
  rest_started = 0;
  // Real time since the last frame, time spent resting included (timers keep their times); a stall
  // of the page (a debugger) counts as one interval.
  double dt = last_frame > 0 ? now - last_frame : interval;
  if (dt > 0.25 + slept || dt < 0) dt = interval;
  slept = 0;
  last_frame = now;
  if (director.is_animating()) {
    director.main_loop(dt);
    ++frames;
    if (first_drawn_ms == 0 && director.frames_drawn() > 0) first_drawn_ms = emscripten_get_now();
  }
  schedule();
}

void WebBackend::Impl::schedule() {
  if (timeout) {
    emscripten_clear_timeout(timeout);
    timeout = 0;
  }
  Director& director = Director::instance();
  if (hidden || !director.is_animating()) {
    rest_started = seconds_now();
    return;
  }
  // Work for the next frame, or due within one interval (something moving in view, an every-frame
  // timer): the next animation frame. Later work (a timer, an unseen animation's next visible step):
  // a timeout. Nothing due: only an event wakes the loop.
  const double due = director.seconds_until_next_frame();
  if (config.draw_every_frame || due <= director.animation_interval()) {
    request_frame();
    return;
  }
  rest_started = seconds_now();
  if (due != Director::kNoFrameDue) {
    const double at = (last_frame > 0 ? last_frame : rest_started) + due;
    // Rounded up: waking a moment late fires the timer in that frame, early would cost a frame more.
    const double ms = std::max(0.0, std::ceil((at - rest_started) * 1000.0));
    timeout = emscripten_set_timeout(on_timeout, ms, this);
  }
}

WebBackend::WebBackend(const WebConfig& config) : impl_(std::make_unique<Impl>()) { impl_->config = config; }

WebBackend::~WebBackend() {
  SDL_DelEventWatch(Impl::on_event, impl_.get());
  if (impl_->sdl) SDL_DestroyRenderer(impl_->sdl);
  if (impl_->window) SDL_DestroyWindow(impl_->window);
}

Platform WebBackend::platform(std::function<void()> after_flush) {
  Platform p;
  Impl* im = impl_.get();
  p.make_view = [im](const std::string& title) -> GLView* {
    if (!im->sdl) return nullptr;  // no canvas yet
    auto* view = new WebView(title, im->config.window, im->ratio, im->sdl, im->config.draw_every_frame);
    view->autorelease();
    return view;
  };
  p.make_http_client = make_fetch_http_client;
  p.overlay_touch = [](TouchPhase phase, Vec2 point) { return MessageBoxOverlay::instance().on_touch(phase, point); };
  p.wake = [im] { im->request_frame(); };  // the page has one thread: completions come on it
  p.open_url = [](const std::string& url) { return web_open_in_new_tab(url.c_str()) != 0; };
  p.make_audio_sink = [im]() -> std::unique_ptr<AudioSink> {
    auto audio = std::make_unique<FirstTouchAudio>(make_sdl_audio_sink());
    im->audio = audio.get();
    return audio;
  };
  if (after_flush) p.after_flush = [after_flush](const std::string&) { after_flush(); };
  p.store_journal_mode = "MEMORY";  // IndexedDB holds files, not the shared memory WAL needs
  return p;
}

bool WebBackend::launch(std::string* error) {
  Application* app = Application::instance();
  if (!app) {
    if (error) *error = "no application was created";
    return false;
  }
  ridori_web_helpers();
  // Keys are the page's: the canvas takes only pointer events.
  SDL_SetHint(SDL_HINT_EMSCRIPTEN_KEYBOARD_ELEMENT, "#canvas");
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    if (error) *error = std::string("cannot start SDL in the page: ") + SDL_GetError();
    return false;
  }
  app->init_gl_context_attrs();
  Impl& im = *impl_;
  const int w = static_cast<int>(std::lround(im.config.window.width));
  const int h = static_cast<int>(std::lround(im.config.window.height));
  im.window = SDL_CreateWindow(im.config.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                               SDL_WINDOW_ALLOW_HIGHDPI);
  if (!im.window) {
    if (error) *error = std::string("cannot use the canvas: ") + SDL_GetError();
    return false;
  }
  im.sdl = SDL_CreateRenderer(im.window, -1, SDL_RENDERER_ACCELERATED);
  if (!im.sdl) im.sdl = SDL_CreateRenderer(im.window, -1, SDL_RENDERER_SOFTWARE);
  if (!im.sdl) {
    if (error) *error = std::string("cannot draw in the canvas: ") + SDL_GetError();
    return false;
  }
  int dw = 0, dh = 0;
  SDL_GetRendererOutputSize(im.sdl, &dw, &dh);
  const float ratio = w > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
  im.logical_w = dw;
  im.logical_h = dh;
  SDL_RenderSetLogicalSize(im.sdl, dw, dh);
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(im.sdl, &info);
  ENGINE_LOG_INFO("web", "%dx%d points, %dx%d pixels, renderer %s", w, h, dw, dh, info.name);

  im.ratio = ratio;
  Director::instance().set_gl_view(GLView::create(im.config.title));
  Impl* self = impl_.get();
  SDL_AddEventWatch(Impl::on_event, self);
  if (!app->application_did_finish_launching()) {
    if (error) *error = "the application did not launch";
    return false;
  }
  im.request_frame();
  return true;
}

void WebBackend::set_hidden(bool hidden) {
  Impl& im = *impl_;
  if (hidden == im.hidden) return;
  im.hidden = hidden;
  Application* app = Application::instance();
  if (hidden) {
    if (app) app->application_did_enter_background();
    im.schedule();
  } else {
    im.last_frame = 0;  // the time spent away is not a frame's delta
    im.rest_started = 0;
    if (app) app->application_will_enter_foreground();
    mark_frame_changed();
    im.request_frame();
  }
}

std::uint64_t WebBackend::frames_run() const { return impl_->frames; }

double WebBackend::first_frame_ms() const { return impl_->first_drawn_ms; }

}  // namespace engine
