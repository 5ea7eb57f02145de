#include "engine/backend/headless/headless_view.h"

namespace engine {

HeadlessView* HeadlessView::create(const std::string& title, Size size, float pixel_ratio) {
  return make_auto<HeadlessView>(title, size, pixel_ratio);
}

HeadlessView::HeadlessView(const std::string& title, Size size, float pixel_ratio) : GLView(title, size, pixel_ratio) {}

}  // namespace engine
