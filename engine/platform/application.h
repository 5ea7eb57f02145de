// The application base: the one object through which the engine starts the game and reports
// lifecycle changes. The host creates exactly one subclass instance; it lives for the process.
#pragma once

#include <memory>
#include <string>

namespace engine {

class Application {
 public:
  // Registers this object as the process's application instance.
  Application();
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Called once when the host has finished launching; returns false to give up.
  virtual bool application_did_finish_launching() = 0;
  // Called when the app goes into the background.
  virtual void application_did_enter_background() = 0;
  // Called when the app comes back from the background.
  virtual void application_will_enter_foreground() = 0;
  // Called before the window's GL surface exists: declare the context attributes (GLView).
  virtual void init_gl_context_attrs() {}

  // The frame interval of the Director, in seconds.
  void set_animation_interval(double interval);
  // Two-letter language code of the system ("en").
  std::string current_language() const;
  // Name of the platform ("linux").
  std::string platform_name() const;
  // Hands a link to the system (recorded); true when the backend accepted it.
  bool open_url(const std::string& url);
  // Told by the backend when the window size changes; the default does nothing.
  virtual void application_screen_size_changed(int width, int height);

  // The instance registered by the constructor, or null.
  static Application* instance();
  // Takes ownership of the process's application object (the entry point hands it over).
  static void adopt(std::unique_ptr<Application> app);
  // Destroys the adopted application (the host, at the very end of the process).
  static void destroy_instance();
};

}  // namespace engine
