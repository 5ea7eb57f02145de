// The "something drawn changed" flag behind draw-on-change: the scene graph's setters, input,
// message boxes and the window (exposed, resized) raise it; the Director draws a frame only while it
// is raised (or when the view draws every frame) and lowers it after drawing. Main thread only.
#pragma once

namespace engine {

// Kinds of change to a node's own properties: actions say which they make, nodes say which of them
// cannot alter the drawn frame as things stand, so the loop can let unseen animations wait.
enum ChangeKind : unsigned {
  kChangeNone = 0,
  kChangeGeometry = 1u << 0,  // position, anchor, content size, scale, rotation
  kChangeOpacity = 1u << 1,
  kChangeColour = 1u << 2,
  kChangeCall = 1u << 3,  // runs code: anything may change
  kChangeProperties = kChangeGeometry | kChangeOpacity | kChangeColour,
};

namespace detail {
inline bool g_frame_changed = true;  // the first frame is always drawn
}  // namespace detail

// Marks the next frame as different from the last one drawn.
inline void mark_frame_changed() { detail::g_frame_changed = true; }
// True when something changed since the last drawn frame.
inline bool frame_changed() { return detail::g_frame_changed; }
// Called by the Director once a frame is drawn.
inline void clear_frame_changed() { detail::g_frame_changed = false; }

}  // namespace engine
