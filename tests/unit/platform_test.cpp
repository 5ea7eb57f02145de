// The platform a backend hands the engine: start_engine installs every part of it, stop_engine
// takes it all down again, and nothing of one run's platform reaches the next.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "engine/net/http_client.h"
#include "engine/net/http_log.h"
#include "engine/platform/clock.h"
#include "engine/platform/engine_setup.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "engine/scene/gl_view.h"
#include "engine/scene/node.h"
#include "engine/store/key_value_store.h"
#include "tests/support/engine_harness.h"

namespace {

// The harness is not used here: the test fills an EngineSetup by hand and drives the Director
// itself, so each effect below can be traced to one field of that setup.
TEST(EnginePlatform, StartInstallsWhatTheBackendGaveAndStopTakesItDown) {
  const std::string dir = testing_support::make_temp_dir();
  // The lambdas below capture these locals by reference, so they must stay alive until stop_engine
  // has dropped the platform.
  std::vector<std::string> opened, saved;
  int touches_taken = 0;
  engine::EngineSetup setup;
  setup.writable_dir = dir;
  setup.platform.wall_clock = [] { return std::int64_t{1234}; };
  setup.platform.open_url = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  setup.platform.make_http_client = [] { return engine::make_unreachable_http_client("offline here"); };
  // The count is raised before it is compared, so each call returns true as well as being counted.
  setup.platform.overlay_touch = [&](engine::TouchPhase, engine::Vec2) { return ++touches_taken > 0; };
  setup.platform.after_flush = [&](const std::string& file) { saved.push_back(file); };
  std::string error;
  ASSERT_TRUE(engine::start_engine(setup, &error)) << error;

  EXPECT_EQ(engine::wall_clock_seconds(), 1234);
  EXPECT_EQ(engine::GLView::create("t"), nullptr) << "this platform makes no views";
  EXPECT_TRUE(engine::PlatformServices::instance().open_url("https://example.org/"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/"});
  // One write and two flushes must give one entry in saved: the hook runs after a flush that wrote
  // something, with the path of the file written.
  engine::KeyValueStore::shared()->write_int("k", 1);
  ASSERT_TRUE(engine::KeyValueStore::shared()->flush());
  ASSERT_TRUE(engine::KeyValueStore::shared()->flush()) << "nothing to write: no second save";
  EXPECT_EQ(saved, std::vector<std::string>{dir + "/profile.db"});

  engine::Director& director = engine::Director::instance();
  engine::Scene* scene = engine::Scene::create();
  director.run_with_scene(scene);
  engine::HttpRequest* request = engine::HttpRequest::create();
  request->set_url("http://127.0.0.1:9/");
  int completions = 0;
  // Adds one only when the response pointer is null, so a completion that carried a response would
  // leave the count at 0.
  request->set_response_callback(scene, [&](engine::HttpClient*, engine::HttpResponse* r) { completions += !r; });
  engine::HttpClient::instance()->send(request);
  // Request and touch are only queued at this point; the three frames that follow deliver them.
  director.event_dispatcher().queue_touch(engine::TouchPhase::began, 0, {1, 1});
  for (int i = 0; i < 3; ++i) director.main_loop(1.0 / 60);
  EXPECT_EQ(completions, 1);
  ASSERT_EQ(engine::http_log().size(), 1u);
  EXPECT_EQ(engine::http_log()[0].outcome, "no_response: offline here");
  EXPECT_EQ(touches_taken, 1) << "the overlay sees touches first";
  EXPECT_FALSE(engine::HttpClient::instance()->set_hold(true)) << "only where transfers settle before frames";

  engine::stop_engine();
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // Two seconds of slack cover the time between the two clock readings.
  EXPECT_NEAR(static_cast<double>(engine::wall_clock_seconds()), static_cast<double>(now), 2.0) << "the system's clock again";
  EXPECT_TRUE(engine::http_log().empty());
  engine::PlatformServices::instance().open_url("https://example.org/after");
  EXPECT_EQ(opened.size(), 1u) << "the run's opener is gone";
  // The only URL on record is the one opened after the stop; the one the run's own opener took is
  // not in it.
  EXPECT_EQ(engine::PlatformServices::instance().urls_opened().size(), 1u);
  // The services object is shared by the whole process, so the record is emptied before another
  // test can find this URL in it.
  engine::PlatformServices::instance().clear_records();
  testing_support::remove_tree(dir);
}

}  // namespace
