// The desktop's link opener: started without waiting, and one warning when nothing can open the link.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/backend/sdl/desktop_url.h"
#include "engine/platform/log.h"
#include "tests/support/engine_harness.h"
#include "tests/support/process.h"

namespace {

TEST(DesktopUrl, OneWarningWhenNothingOpensTheLink) {
  const std::string dir = testing_support::make_temp_dir();
  // Writes a shell script that stands in for the opener: it saves its first argument in a file
  // named like itself plus ".seen", then exits with the given status. The saving comes first, so a
  // script that refuses the link still records it.
  const auto opener = [&](const char* name, int status) {
    const std::string path = dir + "/" + name;
    testing_support::write_file(path, "#!/bin/sh\necho \"$1\" > \"$0.seen\"\nexit " + std::to_string(status) + "\n");
    chmod(path.c_str(), 0700);
    return path;
  };
  struct Case {
    const char* name;
    std::string opener;
    bool started;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"handled", opener("opens", 0), true, false},
      {"no_handler", opener("refuses", 3), true, true},
      {"no_opener", dir + "/not-installed", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink may be called from another thread while this one polls, so the mutex guards each
    // use of the list.
    std::mutex mutex;
    std::vector<std::string> warnings;
    engine::log::set_sink([&](engine::log::Level level, const std::string& tag, const std::string& text) {
      std::lock_guard lock(mutex);
      if (level == engine::log::Level::warn && tag == "url") warnings.push_back(text);
    });
    EXPECT_EQ(engine::open_url_with_desktop("market://search?q=pub:Ridori", c.opener), c.started);
    // The opener runs apart: wait for the warning, or until it has seen the link and its watcher
    // has had a moment to speak.
    const auto seen = [&] { return testing_support::read_file(c.opener + ".seen"); };
    const auto warned = [&] {
      std::lock_guard lock(mutex);
      return !warnings.empty();
    };
    // Polls for up to 300 rounds of 10 ms, about 3 s. A case that expects no warning leaves early,
    // 300 ms after the link was seen, which gives an unwanted warning time to arrive.
    for (int i = 0; i < 300 && !warned(); ++i) {
      if (!c.warned && !seen().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The sink holds references to this pass's mutex and list, so it is removed before they go out
    // of scope.
    engine::log::set_sink({});
    std::lock_guard lock(mutex);
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_NE(warnings[0].find("market://search?q=pub:Ridori"), std::string::npos) << warnings[0];
    }
    if (c.started) {
      EXPECT_EQ(seen(), "market://search?q=pub:Ridori\n");
    }
  }
  testing_support::remove_tree(dir);
}

}  // namespace
