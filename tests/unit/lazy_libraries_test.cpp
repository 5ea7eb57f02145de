// Libraries loaded at their first use: pointed at a library that does not exist, each service says so
// in one line and behaves as when the service fails (requests fail, text is empty, effects are
// silent); pointed back, the first use loads the real library and works.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/backend/sdl/sdl_audio.h"
#include "engine/media/fonts.h"
#include "engine/net/curl_http_client.h"
#include "engine/net/http_log.h"
#include "engine/net/url.h"
#include "engine/platform/log.h"
#include "engine/platform/shared_library.h"
#include "engine/scene/director.h"
#include "engine/scene/node.h"
#include "tests/support/engine_harness.h"

namespace {

// Captures the log lines written while it lives.
class LogLines {
 public:
  LogLines() {
    engine::log::set_sink([this](engine::log::Level, const std::string& tag, const std::string& text) {
      lines.push_back(tag + ": " + text);
    });
  }
  ~LogLines() { engine::log::set_sink({}); }
  std::vector<std::string> lines;
};

// Sends one GET to a closed loopback port and returns the outcome recorded for it.
std::string request_outcome(testing_support::EngineHarness& harness) {
  engine::Scene* scene = engine::Scene::create();
  engine::Director::instance().run_with_scene(scene);
  harness.frames(1);
  engine::HttpRequest* request = engine::HttpRequest::create();
  request->set_url("http://127.0.0.1:9/");
  bool called = false;
  request->set_response_callback(scene, [&](engine::HttpClient*, engine::HttpResponse*) { called = true; });
  engine::HttpClient::instance()->send(request);
  for (int i = 0; i < 600 && !called; ++i) harness.frames(1);
  return engine::http_log().empty() ? "" : engine::http_log().back().outcome;
}

struct Service {
  const char* name;
  std::string soname;
  // Uses the service once; true when it worked.
  std::function<bool(testing_support::EngineHarness&, const LogLines&)> use;
};

class LazyLibraries : public ::testing::TestWithParam<Service> {
 protected:
  void TearDown() override { engine::override_library_name(GetParam().soname, ""); }
};

TEST_P(LazyLibraries, AMissingLibraryIsOneLineAndNeutralThenTheRealOneWorks) {
  const Service& service = GetParam();
  testing_support::EngineHarness harness;
  LogLines log;
  engine::override_library_name(service.soname, "libdoes-not-exist.so.9");
  EXPECT_FALSE(service.use(harness, log)) << "a missing library must not look like success";
  ASSERT_EQ(log.lines.size(), 1u) << "one line for the missing library";
  EXPECT_NE(log.lines[0].find("libdoes-not-exist.so.9"), std::string::npos) << log.lines[0];
  engine::override_library_name(service.soname, "");
  EXPECT_TRUE(service.use(harness, log)) << "the first use of the real library works";
  EXPECT_EQ(log.lines.size(), 1u) << "and says nothing: " << log.lines.back();
}

INSTANTIATE_TEST_SUITE_P(
    Services, LazyLibraries,
    ::testing::Values(
        Service{"url_parser", engine::kCurlLibrary,
                [](testing_support::EngineHarness&, const LogLines&) {
                  engine::UrlParts parts;
                  return engine::parse_url("https://example.org:8443/a?b", &parts) && parts.port == "8443";
                }},
        Service{"http", engine::kCurlLibrary,
                [](testing_support::EngineHarness& h, const LogLines&) {
                  // A closed port: with libcurl the transfer itself fails, without it the client does not start.
                  const std::string outcome = request_outcome(h);
                  return outcome.rfind("no_response", 0) == 0 && outcome.find("did not start") == std::string::npos;
                }},
        Service{"fonts", engine::FontLibrary::kFontconfigLibrary,
                [](testing_support::EngineHarness&, const LogLines&) {
                  return !engine::FontLibrary::instance().resolve("Arial").empty();
                }},
        Service{"system_text", engine::FontLibrary::kTtfLibrary,
                [](testing_support::EngineHarness&, const LogLines&) {
                  engine::FontLibrary& fonts = engine::FontLibrary::instance();
                  int w = 0, h = 0;
                  return fonts.measure(fonts.resolve("Arial"), 20, "Hello", &w, &h) && w > 0 && h > 0;
                }},
        Service{"sound", engine::kMixerLibrary,
                [](testing_support::EngineHarness&, const LogLines& log) {
                  // The dummy driver has an output device; the sink opens it at its first effect, and
                  // says so when it cannot.
                  setenv("SDL_AUDIODRIVER", "dummy", 1);
                  const std::size_t before = log.lines.size();
                  auto sink = engine::make_sdl_audio_sink();
                  sink->play(RIDORI_TEST_CONTENT_DIR "/sound/button.mp3", 1.0f, false);
                  return log.lines.size() == before;
                }}),
    [](const ::testing::TestParamInfo<Service>& p) { return std::string(p.param.name); });

}  // namespace
