#include "engine/backend/sdl/sdl_backend.h"

#include "engine/backend/sdl/desktop_url.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "engine/backend/render/message_box_overlay.h"
#include "engine/backend/render/renderer.h"
#include "engine/backend/sdl/sdl_audio.h"
#include "engine/backend/sdl/sdl_touch.h"
#include "engine/base/redraw.h"
#include "engine/media/image.h"
#include "engine/media/sound_player.h"
#include "engine/net/curl_http_client.h"
#include "engine/platform/application.h"
#include "engine/platform/clock.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "engine/scene/gl_view.h"
#include "engine/scene/node.h"

namespace engine {

namespace {

// The window as the Director sees it: points, pixel ratio, and the frame drawn with the renderer.
class SdlView : public GLView {
 public:
  SdlView(const std::string& title, Size points, float ratio, SDL_Renderer* sdl)
      : GLView(title, points, ratio), sdl_(sdl), renderer_(sdl) {}

  void render(Scene* scene) override { renderer_.draw_frame(scene, frame_size(), pixel_ratio()); }
  Renderer& renderer() { return renderer_; }
  bool draws_every_frame() const override { return every_frame_; }
  void set_draws_every_frame(bool every) { every_frame_ = every; }
  void present() override { SDL_RenderPresent(sdl_); }

  bool save_screenshot(const std::string& path, std::string* error) override {
    // What the window shows after a present is gone: draw the frame again and read it back, at the
    // frame's own pixel size (a resized window draws it scaled; the screenshot is not).
    int w = 0, h = 0;
    SDL_RenderGetLogicalSize(sdl_, &w, &h);
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(sdl_, &ow, &oh);
    if (w == 0 || h == 0) w = ow, h = oh;
    SDL_Texture* target = nullptr;
    if (w != ow || h != oh) {
      target = SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, w, h);
      if (!target || SDL_SetRenderTarget(sdl_, target) != 0) {
        if (error) *error = std::string("cannot draw the frame off screen: ") + SDL_GetError();
        if (target) SDL_DestroyTexture(target);
        return false;
      }
    }
    renderer_.draw_frame(Director::instance().running_scene(), frame_size(), pixel_ratio());
    SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    bool ok = shot && SDL_RenderReadPixels(sdl_, nullptr, SDL_PIXELFORMAT_RGBA32, shot->pixels, shot->pitch) == 0;
    if (!ok && error) *error = std::string("cannot read the window's pixels: ") + SDL_GetError();
    if (target) {
      SDL_SetRenderTarget(sdl_, nullptr);
      SDL_DestroyTexture(target);
      mark_frame_changed();  // the window's own frame was not drawn this time
    }
    if (ok && IMG_SavePNG(shot, path.c_str()) != 0) {
      ok = false;
      if (error) *error = "cannot write '" + path + "': " + IMG_GetError();
    }
    if (shot) SDL_FreeSurface(shot);
    return ok;
  }

 protected:
  ~SdlView() override = default;

 private:
  SDL_Renderer* sdl_;
  Renderer renderer_;
  bool every_frame_ = false;
};

// Gives the window the picture `name` as its icon; a missing picture is logged and leaves SDL's own.
void set_icon(SDL_Window* window, const std::string& name) {
  Image image;
  const std::string path = FileUtils::instance().full_path_for(name);
  if (path.empty() || !image.load_file(path)) {
    ENGINE_LOG_WARN("window", "no icon: cannot read '%s'", name.c_str());
    return;
  }
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(image.pixels().data()),
                                                         image.width(), image.height(), 32, image.width() * 4,
                                                         SDL_PIXELFORMAT_RGBA32);
  if (!icon) {
    ENGINE_LOG_WARN("window", "no icon from '%s': %s", path.c_str(), SDL_GetError());
    return;
  }
  SDL_SetWindowIcon(window, icon);
  SDL_FreeSurface(icon);
}

double seconds_now() {
  return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

}  // namespace

struct SdlBackend::Impl {
  SDL_Window* window = nullptr;
  SDL_Renderer* sdl = nullptr;
  bool minimised = false;
  SdlSingleTouch touch;  // the one pointer that drives touches: the mouse, or the first finger down
  int logical_w = 0, logical_h = 0;  // the frame's pixel size, kept when the window is resized
  bool vsync = false;
  bool shown = false;      // the window is mapped once its first frame is drawn
  SdlView* view = nullptr;  // the Director's view while it is ours (it holds the reference)
  double last_frame = 0;   // when the last frame ran (0: none yet)
  double next_frame = 0;   // when the next one is due
  double slept = 0;        // seconds slept on purpose since the last frame (they count as frame time)
  // The event type that wakes the loop for main-thread tasks (0: none yet); read on any thread.
  std::atomic<Uint32> wake_event{0};
  // The view's settings, known once the window is open.
  float ratio = 1;
  bool view_ready = false;

  void handle_event(SdlBackend& backend, const SDL_Event& e);

  ~Impl() {
    if (sdl) SDL_DestroyRenderer(sdl);
    if (window) SDL_DestroyWindow(window);
  }
};

bool SdlBackend::open_display(std::string* error) {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  const bool chosen = driver && *driver;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!chosen && !(x11 && *x11) && !(wayland && *wayland)) {
    if (error) *error = "no display (DISPLAY is not set): use --headless, or run on a display";
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    const std::string reason = SDL_GetError();  // read before anything else overwrites it
    if (error) *error = "no display (" + reason + "): use --headless, or run on a display";
    return false;
  }
  return true;
}

SdlBackend::SdlBackend(const SdlConfig& config) : config_(config), impl_(std::make_unique<Impl>()) {}

SdlBackend::~SdlBackend() {
  MessageBoxOverlay::instance().reset();
  // The view's renderer must go before the SDL renderer it draws with.
  Director::instance().set_gl_view(nullptr);
  AutoreleasePool::instance().drain();
  impl_.reset();
  // SDL's video stays up until the process ends: stopping it unloads the X libraries it opened,
  // taking their process-lifetime allocations out of reach of the leak checker's suppressions.
}

Platform SdlBackend::platform() {
  Platform p;
  Impl* im = impl_.get();
  const Size points = config_.window;
  const bool every = config_.draw_every_frame;
  p.make_view = [im, points, every](const std::string& title) -> GLView* {
    if (!im->view_ready) return nullptr;  // no window yet
    auto* view = new SdlView(title, points, im->ratio, im->sdl);
    view->set_draws_every_frame(every);
    view->autorelease();
    return view;
  };
  p.make_http_client = make_curl_http_client;
  p.overlay_touch = [](TouchPhase phase, Vec2 point) { return MessageBoxOverlay::instance().on_touch(phase, point); };
  p.wake = [im] {
    const Uint32 type = im->wake_event.load();
    if (type == 0) return;
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);  // thread-safe; a full queue wakes the loop as well
  };
  p.open_url = [](const std::string& url) { return open_url_with_desktop(url); };
  p.make_audio_sink = make_sdl_audio_sink;
  return p;
}

bool SdlBackend::launch(std::string* error) {
  Application* app = Application::instance();
  if (!app) {
    if (error) *error = "no application was created";
    return false;
  }
  app->init_gl_context_attrs();
  const GLContextAttrs gl = GLView::gl_context_attrs();
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, gl.red_bits);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, gl.green_bits);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, gl.blue_bits);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, gl.alpha_bits);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, gl.depth_bits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, gl.stencil_bits);

  const int w = static_cast<int>(std::lround(config_.window.width));
  const int h = static_cast<int>(std::lround(config_.window.height));
  Impl& im = *impl_;
  im.window = SDL_CreateWindow(config_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                               SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!im.window) {
    if (error) *error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  // Shown once it has its icon and size, so the desktop never sees it without them.
  if (!config_.icon.empty()) set_icon(im.window, config_.icon);
  if (config_.vsync) im.sdl = SDL_CreateRenderer(im.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!im.sdl) im.sdl = SDL_CreateRenderer(im.window, -1, SDL_RENDERER_ACCELERATED);
  if (!im.sdl) im.sdl = SDL_CreateRenderer(im.window, -1, SDL_RENDERER_SOFTWARE);
  if (!im.sdl) {
    if (error) *error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  int dw = 0, dh = 0;
  SDL_GetRendererOutputSize(im.sdl, &dw, &dh);
  // A display that does not scale by itself gets a window of points x the wanted ratio in pixels.
  if (dw == w && config_.pixel_ratio != 1.0f) {
    SDL_SetWindowSize(im.window, static_cast<int>(std::lround(w * config_.pixel_ratio)),
                      static_cast<int>(std::lround(h * config_.pixel_ratio)));
    SDL_SetWindowPosition(im.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    SDL_GetRendererOutputSize(im.sdl, &dw, &dh);
  }
  const float ratio = static_cast<float>(dw) / static_cast<float>(w);
  // The frame keeps this pixel size: a resized window shows it scaled to fit, with bars.
  im.logical_w = dw;
  im.logical_h = dh;
  if (SDL_RenderSetLogicalSize(im.sdl, dw, dh) != 0)
    ENGINE_LOG_WARN("window", "the frame will not scale with the window: %s", SDL_GetError());
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(im.sdl, &info);
  im.vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  ENGINE_LOG_DEBUG("window", "%dx%d points, %dx%d pixels, renderer %s, %s", w, h, dw, dh, info.name,
                   im.vsync ? "vsync" : "paced");
  // The window is shown after its first frame is drawn (step_frame), so it never shows black.

  im.ratio = ratio;
  im.view_ready = true;
  Director& director = Director::instance();
  director.set_gl_view(GLView::create(config_.title));
  im.view = dynamic_cast<SdlView*>(director.gl_view());
  // Tasks queued from other threads (HTTP completions) wake a loop that sleeps for events.
  const Uint32 wake = SDL_RegisterEvents(1);
  if (wake != static_cast<Uint32>(-1)) im.wake_event = wake;
  if (!app->application_did_finish_launching()) {
    if (error) *error = "the application did not launch";
    return false;
  }
  return true;
}

void SdlBackend::pump_events() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) impl_->handle_event(*this, e);
}

void SdlBackend::Impl::handle_event(SdlBackend& backend, const SDL_Event& e) {
  // With a logical size, SDL reports mouse positions in the frame's pixels (bars and scaling taken
  // out) and finger positions as fractions of the frame.
  const Size units{static_cast<float>(logical_w), static_cast<float>(logical_h)};
  const Size points = backend.config_.window;
  if (touch.handle(e, units, points)) return;
  switch (e.type) {
    case SDL_QUIT: backend.quit_ = true; break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: backend.quit_ = true; break;
        case SDL_WINDOWEVENT_MINIMIZED:
          if (!minimised) {
            minimised = true;
            backend.enter_background();
          }
          break;
        case SDL_WINDOWEVENT_RESTORED:
          mark_frame_changed();
          if (minimised) {
            minimised = false;
            backend.enter_foreground();
          }
          break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED: mark_frame_changed(); break;
        default: break;
      }
      break;
    default: break;
  }
}

void SdlBackend::step_frame() {
  Impl& im = *impl_;
  pump_events();
  if (quit_) return;
  Director& director = Director::instance();
  const double now = seconds_now();
  const double interval = director.animation_interval();
  // Real time since the last frame; a long stall (a debugger, a suspended machine) counts as one
  // interval, but time slept waiting for a due timer is the frame's own.
  double dt = im.last_frame > 0 ? now - im.last_frame : interval;
  if (dt > 0.25 + im.slept || dt < 0) dt = interval;
  im.slept = 0;
  im.last_frame = now;
  if (director.is_animating() && !im.minimised) director.main_loop(dt);
  if (!im.shown) show_window();
}

void SdlBackend::show_window() {
  Impl& im = *impl_;
  im.shown = true;
  SDL_ShowWindow(im.window);
  // What a hidden window was given is not kept when it is mapped: the ready frame is drawn again
  // at once, on the same scene and clock, rather than a frame later.
  Director& director = Director::instance();
  if (GLView* view = director.gl_view()) {
    view->render(director.running_scene());
    view->present();
  }
}

bool SdlBackend::vsync() const { return impl_->vsync; }

Renderer* SdlBackend::renderer() const {
  Director& director = Director::instance();
  return impl_->view && director.gl_view() == impl_->view ? &impl_->view->renderer() : nullptr;
}

void SdlBackend::resize_window(int w, int h) {
  if (impl_->window) SDL_SetWindowSize(impl_->window, w, h);
}

void SdlBackend::pace() {
  Impl& im = *impl_;
  const double interval = Director::instance().animation_interval();
  const double now = seconds_now();
  // A present that waited for the display's sync has paced this frame already; one that did not
  // (nothing drawn, a hidden window, a driver that ignores the request) is paced by the delay.
  if (im.vsync && Director::instance().last_frame_drawn() && now - im.last_frame >= 0.5 * interval) {
    im.next_frame = now;
    return;
  }
  if (im.next_frame <= 0 || now - im.next_frame > interval) im.next_frame = now;  // fell behind: start over
  im.next_frame += interval;
  const double wait = im.next_frame - seconds_now();
  if (wait > 0) SDL_Delay(static_cast<Uint32>(wait * 1000.0));
}

void SdlBackend::wait_for_next_frame(double until) {
  Impl& im = *impl_;
  Director& director = Director::instance();
  const bool running = director.is_animating() && !im.minimised;
  // Work for the next frame, or due within one interval (an every-frame timer, something moving
  // in view): frames at the animation interval, drawn only on change.
  const double due = running ? director.seconds_until_next_frame() : Director::kNoFrameDue;
  if (running && (config_.draw_every_frame || due <= director.animation_interval())) {
    pace();
    return;
  }
  double now = seconds_now();
  double wake = until;
  // Later work (a timer, an unseen animation's next visible step): sleep until then, or an event.
  if (due != Director::kNoFrameDue) wake = std::min(wake, (im.last_frame > 0 ? im.last_frame : now) + due);
  im.next_frame = 0;  // pacing starts over after a rest
  const double wait = wake - now;
  if (wait > 0) {
    // Rounded up: waking a moment late fires the timer in that frame, early would cost a frame more.
    const int ms = static_cast<int>(std::min(std::ceil(wait * 1000.0), 3.6e6));
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, ms) == 1) im.handle_event(*this, e);
  }
  im.slept += seconds_now() - now;
}

int SdlBackend::run() {
  while (!quit_) {
    step_frame();
    wait_for_next_frame(seconds_now() + 3600.0);
  }
  return 0;
}

int SdlBackend::run(const Script& script) {
  if (script.commands.empty()) return run();
  return run_script(script, *this);
}

void SdlBackend::run_for(double seconds) {
  const double end = seconds_now() + seconds;
  while (!quit_ && seconds_now() < end) {
    step_frame();
    wait_for_next_frame(end);
  }
}

void SdlBackend::touch(TouchPhase phase, Vec2 point) {
  if (quit_) return;
  Director::instance().event_dispatcher().queue_touch(phase, 0, point);
  step_frame();
}

void SdlBackend::tap(Vec2 point) {
  if (quit_) return;
  EventDispatcher& d = Director::instance().event_dispatcher();
  d.queue_touch(TouchPhase::began, 0, point);
  d.queue_touch(TouchPhase::ended, 0, point);
  step_frame();
}

bool SdlBackend::set_clock(std::int64_t, bool, std::string* error) {
  if (error) *error = "the window runs on the real clock: clock works only with --headless";
  return false;
}

bool SdlBackend::set_http_hold(bool, std::string* error) {
  if (error) *error = "http hold works only with --headless";
  return false;
}

void SdlBackend::enter_background() {
  if (Application* app = Application::instance()) app->application_did_enter_background();
}

void SdlBackend::enter_foreground() {
  impl_->last_frame = 0;  // the time spent away is not a frame's delta
  if (Application* app = Application::instance()) app->application_will_enter_foreground();
}

bool SdlBackend::screenshot(const std::string& path, std::string* error) {
  GLView* view = Director::instance().gl_view();
  if (!view || quit_) {
    if (error) *error = "the window is closed";
    return false;
  }
  return view->save_screenshot(path, error);
}

std::int64_t SdlBackend::wall_clock() const { return wall_clock_seconds(); }

}  // namespace engine
