// The window backend's renderer under a real X server (run by CTest through xvfb-run): lines of
// system-font text at rest start on whole pixels there too, at pixel ratio 1 and 2, and a picture
// once drawn is held by its texture alone.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/backend/render/renderer.h"
#include "engine/backend/sdl/sdl_backend.h"
#include "engine/platform/application.h"
#include "engine/platform/engine_setup.h"
#include "engine/scene/director.h"
#include "engine/scene/node.h"
#include "engine/scene/sprite.h"
#include "tests/render/text_pixels.h"
#include "tests/support/engine_harness.h"

namespace {

// Runs `build` on a fresh scene at launch.
class SceneApp : public engine::Application {
 public:
  explicit SceneApp(std::function<void(engine::Layer*)> build) : build_(std::move(build)) {}
  bool application_did_finish_launching() override {
    engine::Scene* scene = engine::Scene::create();
    engine::Layer* layer = engine::Layer::create();
    scene->add_child(layer);
    // The layer is filled before the scene runs, so the first frame already shows everything that
    // was added.
    build_(layer);
    engine::Director::instance().run_with_scene(scene);
    return true;
  }
  void application_did_enter_background() override {}
  void application_will_enter_foreground() override {}

 private:
  std::function<void(engine::Layer*)> build_;
};

// A window of 320 x 480 points at `ratio` showing what `build` adds, after its first frame.
class Window {
 public:
  // The order matters: the display opens before the backend is made, the backend supplies the
  // platform the engine starts with, and the application is adopted before launch() needs it.
  // Failures are recorded with ADD_FAILURE because the fatal ASSERT macros cannot be used in a
  // constructor; the steps after a failure still run.
  Window(float ratio, std::function<void(engine::Layer*)> build) : dir_(testing_support::make_temp_dir()) {
    std::string error;
    if (!engine::SdlBackend::open_display(&error)) ADD_FAILURE() << error;
    engine::SdlConfig config;
    config.window = {320, 480};
    config.pixel_ratio = ratio;
    config.title = "renderer";
    backend_ = std::make_unique<engine::SdlBackend>(config);
    engine::EngineSetup setup;
    setup.writable_dir = dir_;
    setup.platform = backend_->platform();
    if (!engine::start_engine(setup, &error)) ADD_FAILURE() << error;
    engine::Application::adopt(std::make_unique<SceneApp>(std::move(build)));
    if (!backend_->launch(&error)) ADD_FAILURE() << error;
    // One frame is drawn here, so the renderer's figures can be read as soon as the object exists.
    backend_->step_frame();
  }
  // The engine stops while the backend whose platform it uses still exists. The application goes
  // after both, and the directory last, once the engine that was given it has stopped.
  ~Window() {
    engine::stop_engine();
    backend_.reset();
    engine::Application::destroy_instance();
    testing_support::remove_tree(dir_);
  }
  engine::SdlBackend& backend() { return *backend_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::unique_ptr<engine::SdlBackend> backend_;
};

class WindowText : public ::testing::TestWithParam<float> {};

TEST_P(WindowText, TextAtRestStartsOnWholePixels) {
  // Declared before the window, because the lambda writes to it by reference while the window's
  // constructor runs.
  std::size_t lines = 0;
  Window window(GetParam(), [&](engine::Layer* layer) { lines = render_test::add_text_between_pixels(layer); });
  // Fatal on failure, since the renderer is dereferenced below.
  ASSERT_NE(window.backend().renderer(), nullptr);
  // Comparing floats exactly is fine here, as 1.0 and 2.0 are represented exactly.
  EXPECT_EQ(engine::Director::instance().content_scale_factor(), GetParam());
  render_test::expect_on_whole_pixels(window.backend().renderer()->stats().text_destinations, lines);
}

// The cast to int gives the names x1 and x2; a fractional ratio would lose its fraction, and two
// ratios could then share a name.
INSTANTIATE_TEST_SUITE_P(Ratios, WindowText, ::testing::Values(1.0f, 2.0f),
                         [](const ::testing::TestParamInfo<float>& p) { return "x" + std::to_string(static_cast<int>(p.param)); });

TEST(WindowPictures, ADrawnPictureIsHeldByItsTextureAloneAndKeepsItsSize) {
  // This directory is separate from the window's own, so the test has to remove it itself at the
  // end.
  const std::string png = testing_support::make_temp_dir() + "/green.png";
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 12, 6, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 255, 0, 255));
  ASSERT_EQ(IMG_SavePNG(s, png.c_str()), 0);
  SDL_FreeSurface(s);
  engine::Sprite* sprite = nullptr;
  // The pointer is set during launch and read only while the window, and with it the scene, is
  // still alive.
  Window window(1.0f, [&](engine::Layer* layer) {
    sprite = engine::Sprite::create(png);
    sprite->set_position(100, 100);
    layer->add_child(sprite);
    // Runs before the first frame, so it sees the picture before anything has drawn it.
    EXPECT_FALSE(sprite->picture()->image.has_pixels()) << "known by its size until drawn";
  });
  ASSERT_TRUE(sprite && sprite->picture());
  // No pixels are held before drawing or after it, so this check alone cannot tell the two states
  // apart; the count of one picture texture below shows that the picture was really uploaded. The
  // 12 x 6 size must outlast the pixels.
  EXPECT_FALSE(sprite->picture()->image.has_pixels());
  EXPECT_EQ(sprite->picture()->image.width(), 12);
  EXPECT_EQ(sprite->picture()->image.height(), 6);
  EXPECT_EQ(window.backend().renderer()->stats().picture_textures, 1u);
  // Cutting the path at its last slash leaves the temporary directory, which is removed along with
  // the picture.
  testing_support::remove_tree(png.substr(0, png.rfind('/')));
}

}  // namespace
