// A fixture scene of system-font labels that land between pixels unless the renderer puts their
// lines on whole pixels, shared by the offscreen and the window renderer tests.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/base/types.h"

namespace engine {
class Node;
}

namespace render_test {

// Adds the labels to `parent` (a layer as large as the window, at the origin); returns how many
// lines of text they draw.
std::size_t add_text_between_pixels(engine::Node* parent);
// Fails the running test for each destination whose corner is not on a whole pixel, or when there
// are not `lines` of them.
void expect_on_whole_pixels(const std::vector<engine::Rect>& destinations, std::size_t lines);

}  // namespace render_test
