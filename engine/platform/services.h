// Platform services the engine records: opening links (handed on through Platform::open_url) and
// the native message box (drawn by the platform's overlay). Every use is recorded so that the state
// dump can show it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace engine {

struct MessageBoxRecord {
  std::string title;
  std::string text;
  bool open = true;
};

class PlatformServices {
 public:
  static PlatformServices& instance();

  // Records the link and passes it to the platform's opener (Platform::open_url), if it has one.
  bool open_url(const std::string& url);
  void set_open_url_handler(std::function<bool(const std::string&)> handler);
  const std::vector<std::string>& urls_opened() const { return urls_; }

  // Opens a native message box; it returns at once and the box stays open until dismissed.
  void show_message_box(const std::string& text, const std::string& title);
  // Closes the front (most recently opened, still open) box; false when none is open.
  bool dismiss_front_message_box();
  const std::vector<MessageBoxRecord>& message_boxes() const { return boxes_; }
  // The front open box, or null.
  const MessageBoxRecord* front_message_box() const;
  // Forgets the recorded links and boxes (a new run in the same process).
  void clear_records();

 private:
  std::function<bool(const std::string&)> open_url_handler_;
  std::vector<std::string> urls_;
  std::vector<MessageBoxRecord> boxes_;
};

// Shows the platform's native message box (text first, as the platform's API takes it).
inline void message_box(const std::string& text, const std::string& title) {
  PlatformServices::instance().show_message_box(text, title);
}

}  // namespace engine
