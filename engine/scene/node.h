// Node: the element of the scene tree. Position, anchor, content size, scale, rotation, opacity,
// colour, visibility and z-order, a parent-space transform, children, actions and timers.
//
// Lifetime: nodes are reference counted (Ref). A parent retains its children. Removing a node from
// its parent with cleanup (the default) stops its actions and timers, and those of its subtree, and
// fires its liveness guard, so completions bound to it are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/redraw.h"
#include "engine/base/ref.h"
#include "engine/base/types.h"

namespace engine {

class Action;
struct Touch;

// Identifies a timer scheduled on a node; 0 is never a valid id.
using TimerId = std::uint64_t;
inline constexpr unsigned kRepeatForever = 0xffffffffu;

// A weak handle that tells whether a node is still alive and on the stage it was taken from.
class LivenessGuard {
 public:
  LivenessGuard() = default;
  // True while the node exists and has not been cleaned up (removed from its parent).
  bool alive() const { return token_ && *token_; }

 private:
  friend class Node;
  explicit LivenessGuard(std::shared_ptr<const bool> token) : token_(std::move(token)) {}
  std::shared_ptr<const bool> token_;
};

enum class NodeKind { node, scene, layer, sprite, bitmap_label, system_label };

class Node : public Ref {
 public:
  // Use the static factories; constructors are public only so that factories can reach them.
  Node();
  static Node* create();
  virtual bool init() { return true; }

  // --- geometry (parent space, points) ---
  Vec2 position() const { return position_; }
  void set_position(Vec2 p) { changed(position_, p); }
  void set_position(float x, float y) { changed(position_, Vec2{x, y}); }
  // Normalised point of the content box that sits at `position` (0,0 bottom-left, 1,1 top-right).
  Vec2 anchor_point() const { return anchor_; }
  void set_anchor_point(Vec2 a) { changed(anchor_, a); }
  Size content_size() const { return content_size_; }
  virtual void set_content_size(Size s) { changed(content_size_, s); }
  float scale_x() const { return scale_x_; }
  float scale_y() const { return scale_y_; }
  // The uniform scale (the horizontal factor when they differ).
  float scale() const { return scale_x_; }
  void set_scale(float s) { set_scale(s, s); }
  void set_scale(float sx, float sy) { changed(scale_x_, sx); changed(scale_y_, sy); }
  void set_scale_x(float s) { changed(scale_x_, s); }
  void set_scale_y(float s) { changed(scale_y_, s); }
  // Degrees, clockwise.
  float rotation() const { return rotation_; }
  void set_rotation(float degrees) { changed(rotation_, degrees); }

  // --- appearance; neither cascades to children ---
  std::uint8_t opacity() const { return opacity_; }
  void set_opacity(std::uint8_t o) { changed(opacity_, o); }
  Color3B color() const { return color_; }
  void set_color(Color3B c) { changed(color_, c); }
  bool visible() const { return visible_; }
  void set_visible(bool v) { changed(visible_, v); }

  // --- children: drawn in order of z, then order of adding ---
  void add_child(Node* child);
  void add_child(Node* child, int z_order);
  // Detaches from the parent; with cleanup, stops actions and timers of the subtree and fires guards.
  void remove_from_parent(bool cleanup = true);
  void remove_child(Node* child, bool cleanup = true);
  void remove_all_children(bool cleanup = true);
  Node* parent() const { return parent_; }
  // Children sorted for drawing.
  const std::vector<Node*>& children() const;
  int local_z_order() const { return z_order_; }
  void set_local_z_order(int z);

  // --- transforms ---
  // Node space -> parent space: translate(position) * rotate * scale * translate(-anchor * size).
  AffineTransform node_to_parent_transform() const;
  AffineTransform node_to_world_transform() const;
  Vec2 convert_to_node_space(Vec2 world) const;
  Vec2 convert_to_world_space(Vec2 local) const;
  // The touch's location in this node's space.
  Vec2 convert_touch_to_node_space(const Touch* touch) const;

  // --- stage ---
  // True between entering and leaving the running scene.
  bool is_running() const { return running_; }
  // True when drawing this node itself puts something on screen at opacity above 0 (a picture,
  // glyphs, a line of text); plain nodes and layers draw nothing of their own.
  virtual bool draws_content() const { return false; }
  // True when something of this node or its subtree is drawn: it is on the stage, it and every
  // ancestor are visible, and a node of the subtree with content and opacity above 0 lies at least
  // partly inside the window. Opacity does not cascade, so a transparent parent of drawn children
  // is seen. Changes to a node that is not seen do not raise the redraw.
  bool seen() const;
  // The kinds of change to this node's own properties (ChangeKind) that cannot bring anything into
  // view as things stand: every kind while it is off stage or hidden; none while it is seen; else
  // colour, geometry when nothing beneath it has content at opacity above 0, and opacity when it
  // draws no content of its own. The loop lets actions that make only such changes wait.
  unsigned unseen_changes() const;
  virtual void on_enter();
  virtual void on_exit();
  // Stops actions and timers of this node and its subtree and fires the liveness guards.
  virtual void cleanup();
  LivenessGuard liveness_guard() const { return LivenessGuard(alive_); }

  // --- actions (run by the Director's action manager; they wait while the node is off stage) ---
  Action* run_action(Action* action);
  // Stops one action of this node; a no-op when it has finished or belongs to another node.
  void stop_action(Action* action);
  void stop_all_actions();
  std::size_t number_of_running_actions() const;

  // --- timers (interval and delay in seconds; repeat = total number of calls, or kRepeatForever) ---
  TimerId schedule(std::function<void(float)> callback, float interval, unsigned repeat = kRepeatForever,
                   float delay = 0.0f);
  // Stops one timer; a no-op for an unknown or finished id (also from inside its own callback).
  void unschedule(TimerId id);
  void unschedule_all();

  // --- introspection, for the state dump and tests ---
  virtual NodeKind kind() const { return NodeKind::node; }
  // The class name of the most derived type, without namespaces.
  std::string class_name() const;

 protected:
  ~Node() override;
  // Applies `change` to this node and marks the next frame as changed when the node is seen before
  // or after it (what nobody can see is not drawn again; a frame already marked skips the check).
  template <typename F>
  void change_drawing(F&& change) {
    if (!running_ || frame_changed()) {
      change();
      return;
    }
    const bool before = seen();
    change();
    if (before || seen()) mark_frame_changed();
  }

 private:
  template <typename T>
  void changed(T& field, const T& value) {
    if (field == value) return;
    change_drawing([&] { field = value; });
  }
  // Whether this subtree, under `parent_to_world`, shows anything inside `window` (world points).
  bool subtree_shows(const AffineTransform& parent_to_world, const Rect& window) const;
  // Whether a node of this subtree has content at opacity above 0 (wherever it lies).
  bool subtree_has_content() const;
  bool shown_with_ancestors() const;
  void sort_children() const;
  void detach_child(Node* child, bool cleanup);

  Vec2 position_;
  Vec2 anchor_;
  Size content_size_;
  float scale_x_ = 1.0f, scale_y_ = 1.0f;
  float rotation_ = 0.0f;
  std::uint8_t opacity_ = 255;
  Color3B color_;
  bool visible_ = true;
  int z_order_ = 0;
  std::uint64_t order_of_arrival_ = 0;
  Node* parent_ = nullptr;
  mutable std::vector<Node*> children_;
  mutable bool children_dirty_ = false;
  bool running_ = false;
  std::shared_ptr<bool> alive_;
};

// Plain container nodes.
class Scene : public Node {
 public:
  // An empty scene as large as the window.
  static Scene* create();
  bool init() override;
  NodeKind kind() const override { return NodeKind::scene; }
};

class Layer : public Node {
 public:
  // An empty layer as large as the window, anchored at its bottom-left corner.
  static Layer* create();
  bool init() override;
  NodeKind kind() const override { return NodeKind::layer; }
};

}  // namespace engine
