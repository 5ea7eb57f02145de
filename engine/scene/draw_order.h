// The order in which a tree is drawn, written once for everything that must agree with the picture
// (the renderer, the script runner's taps, the test fixtures, the benchmarks): depth first, each
// node's children with a negative z before it and the others after it, ties in the order they were
// added (Node::children() is kept sorted so). A node that is not visible hides its whole subtree.
#pragma once

#include <cstddef>

#include "engine/scene/node.h"

namespace engine {

// Calls visit(node, state) for every shown node of the tree under `node`, in drawing order, where a
// node's state is enter(node, its parent's state) and the root's parent state is `outer` (the
// renderer passes transforms down). Stops at the first visit that returns true; returns whether
// one did.
template <class State, class Enter, class Visit>
bool walk_in_drawing_order(const Node* node, const State& outer, Enter&& enter, Visit&& visit) {
  if (!node->visible()) return false;
  const State state = enter(node, outer);
  const auto& kids = node->children();
  std::size_t i = 0;
  for (; i < kids.size() && kids[i]->local_z_order() < 0; ++i)
    if (walk_in_drawing_order(kids[i], state, enter, visit)) return true;
  if (visit(node, state)) return true;
  for (; i < kids.size(); ++i)
    if (walk_in_drawing_order(kids[i], state, enter, visit)) return true;
  return false;
}

// The same without a state: visit(node) for every shown node; stops at the first that returns true.
template <class Visit>
bool visit_in_drawing_order(const Node* node, Visit&& visit) {
  return walk_in_drawing_order(
      node, 0, [](const Node*, int) { return 0; }, [&](const Node* n, int) { return visit(n); });
}

}  // namespace engine
