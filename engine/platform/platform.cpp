/*
 * Keeps the process's application object, the record of opened links and message boxes, and the
 * table of host methods callable by key. An application registers itself when constructed and may
 * be handed over for ownership; its link requests go on to the platform services, which record
 * them before asking the installed handler. Closed message boxes stay in the record, so the front
 * one is found by searching from the newest back.
 */
#include <algorithm>

#include "engine/base/redraw.h"
#include "engine/platform/application.h"
#include "engine/platform/host_bridge.h"
#include "engine/platform/log.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"

namespace engine {
namespace {
Application* g_application = nullptr;
std::unique_ptr<Application>& owned() {
  static std::unique_ptr<Application> app;
  return app;
}
}  // namespace

Application::Application() { g_application = this; }

Application::~Application() {
  // When adopt() replaces one application with another, the new one has already registered itself
  // by the time the old one is destroyed; without this check the old destructor would clear the
  // new pointer.
  if (g_application == this) g_application = nullptr;
}

Application* Application::instance() { return g_application; }

void Application::adopt(std::unique_ptr<Application> app) { owned() = std::move(app); }

void Application::destroy_instance() { owned().reset(); }

void Application::set_animation_interval(double interval) { Director::instance().set_animation_interval(interval); }

std::string Application::current_language() const { return "en"; }

std::string Application::platform_name() const { return "linux"; }

bool Application::open_url(const std::string& url) { return PlatformServices::instance().open_url(url); }

void Application::application_screen_size_changed(int, int) {}

PlatformServices& PlatformServices::instance() {
  static PlatformServices services;
  return services;
}

bool PlatformServices::open_url(const std::string& url) {
  urls_.push_back(url);
  // With no handler the link counts as opened, since recording it is all there is to do.
  if (!open_url_handler_) return true;
  return open_url_handler_(url);
}

void PlatformServices::set_open_url_handler(std::function<bool(const std::string&)> handler) {
  open_url_handler_ = std::move(handler);
}

void PlatformServices::show_message_box(const std::string& text, const std::string& title) {
  boxes_.push_back({title, text, true});
  mark_frame_changed();
}

bool PlatformServices::dismiss_front_message_box() {
  // Closing only clears the flag. With boxes A, B and C opened in turn and C already closed, this
  // closes B, and the next call closes A.
  for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it) {
    if (it->open) {
      it->open = false;
      mark_frame_changed();
      return true;
    }
  }
  return false;
}

const MessageBoxRecord* PlatformServices::front_message_box() const {
  for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it)
    if (it->open) return &*it;
  return nullptr;
}

// The link handler stays installed; only the records go.
void PlatformServices::clear_records() {
  urls_.clear();
  boxes_.clear();
}

void HostBridge::clear() {
  methods_.clear();
  calls_.clear();
}

HostBridge& HostBridge::instance() {
  static HostBridge bridge;
  return bridge;
}

void HostBridge::register_static_method(const std::string& class_path, const std::string& name,
                                        const std::string& signature, std::function<void()> method) {
  // Class "a/B", name "show" and signature "()V" give the key "a/B.show()V", so overloads with
  // different signatures stay separate entries.
  std::string key = class_path + "." + name + signature;
  auto it = std::find_if(methods_.begin(), methods_.end(), [&](const Method& m) { return m.key == key; });
  if (it != methods_.end())
    it->fn = std::move(method);
  else
    methods_.push_back({std::move(key), std::move(method)});
}

bool HostBridge::call_static_method(const std::string& class_path, const std::string& name,
                                    const std::string& signature) {
  const std::string key = class_path + "." + name + signature;
  auto it = std::find_if(methods_.begin(), methods_.end(), [&](const Method& m) { return m.key == key; });
  // A key registered with an empty function counts as absent and is not recorded.
  if (it == methods_.end() || !it->fn) return false;
  // Recorded before the call, so a method that calls another one appears ahead of it in the list.
  calls_.push_back(name);
  it->fn();
  return true;
}

}  // namespace engine
