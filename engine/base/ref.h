// Reference counting for engine objects, and the auto-release pool drained once per frame.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace engine {

// Intrusive reference count. Objects start with a count of 1 owned by their creator; factories
// hand that reference to the auto-release pool, so a fresh object lives until the end of the frame
// unless someone retains it. Not thread-safe: main thread only.
class Ref {
 public:
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  // Takes one more reference.
  void retain();
  // Gives one reference back; the object is destroyed when the count reaches 0.
  void release();
  // Hands one reference to the current auto-release pool (released when the pool drains).
  Ref* autorelease();
  unsigned reference_count() const { return count_; }

 protected:
  Ref() = default;
  virtual ~Ref();

 private:
  unsigned count_ = 1;
};

// Objects whose release is deferred to the end of the frame. One pool per process.
class AutoreleasePool {
 public:
  static AutoreleasePool& instance();
  void add(Ref* object);
  // Releases every object added since the last drain (objects added while draining wait for the next).
  void drain();
  std::size_t size() const { return objects_.size(); }

 private:
  std::vector<Ref*> objects_;
};

// Holds one reference to T for as long as it lives; null is allowed.
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  explicit RefPtr(T* p) : p_(p) { if (p_) p_->retain(); }
  RefPtr(const RefPtr& o) : p_(o.p_) { if (p_) p_->retain(); }
  RefPtr(RefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~RefPtr() { if (p_) p_->release(); }
  RefPtr& operator=(RefPtr o) noexcept { std::swap(p_, o.p_); return *this; }
  void reset(T* p = nullptr) { RefPtr(p).swap(*this); }
  void swap(RefPtr& o) noexcept { std::swap(p_, o.p_); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const RefPtr& a, const RefPtr& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

// The factory pattern of every engine and game node: allocate a value-initialised (zero-filled) T,
// run its init(); on success return it auto-released, otherwise destroy it and return nullptr.
template <class T, class... Args>
T* create_auto(Args&&... args) {
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!object) return nullptr;
  if (!object->init()) {
    object->release();
    return nullptr;
  }
  object->autorelease();
  return object;
}

// Like create_auto with an init step of the caller's choosing: `init(T&)` returns false to give up.
template <class T, class Init>
T* create_auto_with(Init&& init) {
  T* object = new (std::nothrow) T();
  if (!object) return nullptr;
  if (!init(*object)) {
    object->release();
    return nullptr;
  }
  object->autorelease();
  return object;
}

// Like create_auto for objects without an init step.
template <class T, class... Args>
T* make_auto(Args&&... args) {
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (object) object->autorelease();
  return object;
}

}  // namespace engine
