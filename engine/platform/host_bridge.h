// The bridge to the host program's own methods (the advertising service on phones, recorded
// stand-ins on the desktop). Methods are looked up by class path, name and signature.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace engine {

class HostBridge {
 public:
  static HostBridge& instance();

  // The host registers a static method; a later registration of the same key replaces it.
  void register_static_method(const std::string& class_path, const std::string& name,
                              const std::string& signature, std::function<void()> method);
  // Calls a registered method; false when the host has none by that key (nothing is called).
  bool call_static_method(const std::string& class_path, const std::string& name,
                          const std::string& signature);
  // Names of the methods called so far, in order.
  const std::vector<std::string>& calls() const { return calls_; }
  // Forgets the recorded calls and the registered methods.
  void clear();

 private:
  struct Method {
    std::string key;
    std::function<void()> fn;
  };
  std::vector<Method> methods_;
  std::vector<std::string> calls_;
};

}  // namespace engine
