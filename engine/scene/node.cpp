/*
 * Keeps the tree of nodes: who owns whom, in which order children are drawn, where a node lies in
 * the world and whether a change to it can be seen. A parent holds one reference to each child,
 * taken in add_child and given back in detach_child or the destructor. Entering and leaving a
 * running scene passes down the tree and resumes or pauses the timers and actions of each node,
 * which live in the Director's scheduler and action manager. The visibility tests let the frame
 * loop skip drawing for changes outside the window.
 */
#include "engine/scene/node.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "engine/action/action_manager.h"
#include "engine/input/touch.h"
#include "engine/scene/director.h"
#include "engine/schedule/scheduler.h"

namespace engine {
namespace {
// One counter for all nodes; a higher number means added, or given its z, later.
std::uint64_t g_next_arrival = 1;
constexpr float kPi = 3.14159265358979323846f;
}  // namespace

Node::Node() : alive_(std::make_shared<bool>(true)) {}

Node::~Node() {
  *alive_ = false;
  Director::instance().scheduler().unschedule_all(this);
  for (Node* child : children_) {
    child->parent_ = nullptr;
    child->release();
  }
}

Node* Node::create() { return create_auto<Node>(); }

void Node::add_child(Node* child) { add_child(child, child ? child->z_order_ : 0); }

void Node::add_child(Node* child, int z_order) {
  // A child that already has a parent is left where it is, not moved; it must be removed there
  // first.
  if (!child || child == this || child->parent_) return;
  child->retain();
  child->parent_ = this;
  child->z_order_ = z_order;
  child->order_of_arrival_ = g_next_arrival++;
  children_.push_back(child);
  children_dirty_ = true;
  if (!running_) return;
  child->on_enter();
  // Asked after on_enter, since seen() is false for a node that is not running. The cheap
  // frame_changed() test comes first to save walking the subtree.
  if (!frame_changed() && child->seen()) mark_frame_changed();
}

void Node::set_local_z_order(int z) {
  change_drawing([&] {  // also the order among equal z changes
    z_order_ = z;
    if (parent_) {
      order_of_arrival_ = g_next_arrival++;
      parent_->children_dirty_ = true;
    }
  });
}

void Node::sort_children() const {
  if (!children_dirty_) return;
  // Sorted on demand, so adding many children costs one sort. Children added with z 0, -1, 0 come
  // out as -1, then the two zeros in order of arrival.
  std::stable_sort(children_.begin(), children_.end(), [](const Node* a, const Node* b) {
    if (a->z_order_ != b->z_order_) return a->z_order_ < b->z_order_;
    return a->order_of_arrival_ < b->order_of_arrival_;
  });
  children_dirty_ = false;
}

const std::vector<Node*>& Node::children() const {
  sort_children();
  return children_;
}

void Node::remove_from_parent(bool cleanup_too) {
  if (parent_) parent_->remove_child(this, cleanup_too);
}

void Node::remove_child(Node* child, bool cleanup_too) {
  if (!child || child->parent_ != this) return;
  detach_child(child, cleanup_too);
}

// Whether the child was visible is asked before on_exit, because seen() is false once running_ is
// cleared and the place it leaves would not be redrawn.
void Node::detach_child(Node* child, bool cleanup_too) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  // Keep the child alive while it leaves: its own exit or cleanup may release the last outside ref.
  if (child->running_ && !frame_changed() && child->seen()) mark_frame_changed();
  if (child->running_) child->on_exit();
  if (cleanup_too) child->cleanup();
  // Looked up again: on_exit and cleanup can run code that changes children_, which makes the
  // earlier iterator invalid.
  it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) children_.erase(it);
  child->parent_ = nullptr;
  child->release();
}

void Node::remove_all_children(bool cleanup_too) {
  while (!children_.empty()) detach_child(children_.back(), cleanup_too);
}

AffineTransform Node::node_to_parent_transform() const {
  const float ax = anchor_.x * content_size_.width;
  const float ay = anchor_.y * content_size_.height;
  const float radians = -rotation_ * kPi / 180.0f;  // clockwise for y up
  const float c = rotation_ == 0.0f ? 1.0f : std::cos(radians);
  const float s = rotation_ == 0.0f ? 0.0f : std::sin(radians);
  AffineTransform t;
  t.a = c * scale_x_;
  t.b = s * scale_x_;
  t.c = -s * scale_y_;
  t.d = c * scale_y_;
  // Shifts the result so that the anchor lands on position_. With size 100x50, anchor (0.5, 0.5),
  // scale 2, no rotation and position (200, 100), the anchor is (50, 25) and the shift is (200 -
  // 100, 100 - 50) = (100, 50).
  t.tx = position_.x - (t.a * ax + t.c * ay);
  t.ty = position_.y - (t.b * ax + t.d * ay);
  return t;
}

AffineTransform Node::node_to_world_transform() const {
  AffineTransform t = node_to_parent_transform();
  // Each ancestor goes on the left, so a point passes through the node's own transform first and
  // the root's last.
  for (const Node* p = parent_; p; p = p->parent_) t = p->node_to_parent_transform() * t;
  return t;
}

// --- what is seen ---

namespace {

// True when the node-space rectangle of `size` (grown on every side by half its larger side, for
// ink that reaches past the layout box) touches `window` once mapped by `m`.
bool overlaps(const AffineTransform& m, Size size, const Rect& window) {
  // For a size of 100x20 this is 50, so the tested rectangle runs from (-50, -50) to (150, 70).
  const float grow = 0.5f * std::max(std::abs(size.width), std::abs(size.height));
  const Vec2 corners[] = {m.apply({-grow, -grow}), m.apply({size.width + grow, -grow}),
                          m.apply({-grow, size.height + grow}), m.apply({size.width + grow, size.height + grow})};
  // The test uses the upright box around the mapped corners. A rotated node may therefore count as
  // touching when only that box does, which costs a redraw but misses no change.
  float x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const Vec2& c : corners) {
    x0 = std::min(x0, c.x), x1 = std::max(x1, c.x);
    y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
  }
  return x1 >= window.origin.x && x0 <= window.origin.x + window.size.width && y1 >= window.origin.y &&
         y0 <= window.origin.y + window.size.height;
}

}  // namespace

bool Node::shown_with_ancestors() const {
  for (const Node* n = this; n; n = n->parent_)
    if (!n->visible_) return false;
  return true;
}

bool Node::subtree_shows(const AffineTransform& parent_to_world, const Rect& window) const {
  if (!visible_) return false;
  const AffineTransform m = parent_to_world * node_to_parent_transform();
  // Only the node's own opacity counts here: a fully transparent parent does not hide its
  // children, but an invisible one does.
  if (opacity_ > 0 && draws_content() && overlaps(m, content_size_, window)) return true;
  for (const Node* child : children_)
    if (child->subtree_shows(m, window)) return true;
  return false;
}

bool Node::subtree_has_content() const {
  if (!visible_) return false;
  if (opacity_ > 0 && draws_content()) return true;
  for (const Node* child : children_)
    if (child->subtree_has_content()) return true;
  return false;
}

bool Node::seen() const {
  if (!running_ || !shown_with_ancestors()) return false;
  const Size win = Director::instance().win_size();
  // The parent's transform, not this node's: subtree_shows multiplies in the node's own.
  const AffineTransform parent_to_world = parent_ ? parent_->node_to_world_transform() : AffineTransform{};
  return subtree_shows(parent_to_world, Rect(0, 0, win.width, win.height));
}

unsigned Node::unseen_changes() const {
  if (!running_ || !shown_with_ancestors()) return kChangeProperties;
  if (seen()) return kChangeNone;
  // Out of sight now, so a new colour shows nothing. A move could bring content into the window,
  // so geometry counts as unseen only when the subtree has none. Opacity counts as unseen only
  // when the node draws nothing itself, as a node at opacity 0 would appear when it is raised.
  unsigned unseen = kChangeColour;
  if (!subtree_has_content()) unseen |= kChangeGeometry;
  if (!draws_content()) unseen |= kChangeOpacity;
  return unseen;
}

Vec2 Node::convert_to_node_space(Vec2 world) const { return node_to_world_transform().inverted().apply(world); }

Vec2 Node::convert_to_world_space(Vec2 local) const { return node_to_world_transform().apply(local); }

Vec2 Node::convert_touch_to_node_space(const Touch* touch) const {
  return touch ? convert_to_node_space(touch->location) : Vec2{};
}

void Node::on_enter() {
  // Set before the children enter, so that timers and actions started on this node from their
  // callbacks are not created paused.
  running_ = true;
  Director::instance().scheduler().resume_target(this);
  Director::instance().action_manager().resume_target(this);
  sort_children();
  // A copy is walked because a child's on_enter may add or remove children, which would invalidate
  // iterators into children_.
  const std::vector<Node*> snapshot = children_;
  for (Node* child : snapshot)
    if (child->parent_ == this && !child->running_) child->on_enter();
}

void Node::on_exit() {
  running_ = false;
  // Paused, not removed: a node that enters again continues its timers and actions, unless cleanup
  // has dropped them.
  Director::instance().scheduler().pause_target(this);
  Director::instance().action_manager().pause_target(this);
  const std::vector<Node*> snapshot = children_;
  for (Node* child : snapshot)
    if (child->parent_ == this && child->running_) child->on_exit();
}

void Node::cleanup() {
  *alive_ = false;
  alive_ = std::make_shared<bool>(false);
  stop_all_actions();
  unschedule_all();
  const std::vector<Node*> snapshot = children_;
  for (Node* child : snapshot) child->cleanup();
}

Action* Node::run_action(Action* action) {
  if (!action) return nullptr;
  // On a node outside a running scene the action starts paused, and on_enter resumes it; schedule
  // does the same for timers.
  Director::instance().action_manager().add_action(action, this, !running_);
  return action;
}

void Node::stop_action(Action* action) { Director::instance().action_manager().remove_action(action, this); }

void Node::stop_all_actions() { Director::instance().action_manager().remove_all_actions_from_target(this); }

std::size_t Node::number_of_running_actions() const {
  return Director::instance().action_manager().number_of_running_actions(this);
}

TimerId Node::schedule(std::function<void(float)> callback, float interval, unsigned repeat, float delay) {
  return Director::instance().scheduler().schedule(this, std::move(callback), interval, repeat, delay, !running_);
}

void Node::unschedule(TimerId id) { Director::instance().scheduler().unschedule(id); }

void Node::unschedule_all() { Director::instance().scheduler().unschedule_all(this); }

std::string Node::class_name() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // The demangled name is allocated with malloc, hence the free below, which accepts null. If
  // demangling fails, the mangled name is used.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  // Namespaces say nothing the dump needs: "ridori::GameLayer" is a GameLayer.
  if (const std::size_t colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

Scene* Scene::create() { return create_auto<Scene>(); }

bool Scene::init() {
  // Takes the window size at this moment, which is 0x0 while the Director has no view.
  set_content_size(Director::instance().win_size());
  return true;
}

Layer* Layer::create() { return create_auto<Layer>(); }

bool Layer::init() {
  set_content_size(Director::instance().win_size());
  return true;
}

}  // namespace engine
