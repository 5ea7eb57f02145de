// The window backend's renderer under a real X server (run by CTest through xvfb-run): lines of
// system-font text at rest start on whole pixels there too, at pixel ratio 1 and 2.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/backend/render/renderer.h"
#include "engine/backend/sdl/sdl_backend.h"
#include "engine/platform/application.h"
#include "engine/platform/engine_setup.h"
#include "engine/scene/director.h"
#include "engine/scene/node.h"
#include "tests/render/text_pixels.h"
#include "tests/support/engine_harness.h"

namespace {

// Carries the number of lines from the application, which adds them during launch, to the test
// body that checks them. Each run of the test overwrites it.
std::size_t g_lines = 0;

class TextApp : public engine::Application {
 public:
  bool application_did_finish_launching() override {
    engine::Scene* scene = engine::Scene::create();
    engine::Layer* layer = engine::Layer::create();
    scene->add_child(layer);
    // The text is added before the scene runs, so the single frame the test steps contains all of
    // it.
    g_lines = render_test::add_text_between_pixels(layer);
    engine::Director::instance().run_with_scene(scene);
    return true;
  }
  void application_did_enter_background() override {}
  void application_will_enter_foreground() override {}
};

class WindowText : public ::testing::TestWithParam<float> {};

// Launches a real window at the given pixel ratio, draws one frame and checks where the renderer
// placed each line of text.
TEST_P(WindowText, TextAtRestStartsOnWholePixels) {
  std::string error;
  ASSERT_TRUE(engine::SdlBackend::open_display(&error)) << error;
  const std::string dir = testing_support::make_temp_dir();
  {
    // This scope sets the backend's lifetime: it is destroyed at the closing brace, after the
    // engine has stopped and before the application is destroyed.
    engine::SdlConfig config;
    config.window = {320, 480};
    config.pixel_ratio = GetParam();
    config.title = "text";
    engine::SdlBackend backend(config);
    engine::EngineSetup setup;
    setup.writable_dir = dir;
    setup.platform = backend.platform();
    ASSERT_TRUE(engine::start_engine(setup, &error)) << error;
    // The application must be in place before launch(), which leads to the callback that builds
    // the scene and sets g_lines.
    engine::Application::adopt(std::make_unique<TextApp>());
    ASSERT_TRUE(backend.launch(&error)) << error;
    // The text destinations read below come from drawing, so a frame has to be stepped first.
    backend.step_frame();
    // A null renderer ends the test here instead of being dereferenced two lines on.
    ASSERT_NE(backend.renderer(), nullptr);
    EXPECT_EQ(engine::Director::instance().content_scale_factor(), GetParam());
    render_test::expect_on_whole_pixels(backend.renderer()->stats().text_destinations, g_lines);
    // Stopped explicitly while the backend that supplied its platform still exists.
    engine::stop_engine();
  }
  engine::Application::destroy_instance();
  testing_support::remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Ratios, WindowText, ::testing::Values(1.0f, 2.0f),
                         [](const ::testing::TestParamInfo<float>& p) { return "x" + std::to_string(static_cast<int>(p.param)); });

}  // namespace
