/*
 * Counts references and defers releases: autorelease() parks a reference in the single pool, and
 * drain() gives each parked reference back.
 */
#include "engine/base/ref.h"

#include <cassert>

namespace engine {

Ref::~Ref() = default;

void Ref::retain() {
  assert(count_ > 0 && "retain of a destroyed object");
  ++count_;
}

void Ref::release() {
  assert(count_ > 0 && "release of a destroyed object");
  if (--count_ == 0) delete this;
}

Ref* Ref::autorelease() {
  AutoreleasePool::instance().add(this);
  return this;
}

AutoreleasePool& AutoreleasePool::instance() {
  static AutoreleasePool pool;
  return pool;
}

void AutoreleasePool::add(Ref* object) { objects_.push_back(object); }

void AutoreleasePool::drain() {
  // Swapped out first: a destructor run below may call add(), which must not grow the vector being
  // walked.
  std::vector<Ref*> batch;
  batch.swap(objects_);
  for (Ref* object : batch) object->release();
}

}  // namespace engine
