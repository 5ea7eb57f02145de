// Frame timing shared by the engine benches.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

// Runs `frame` 10 times to warm up, then `frames` times; the median in milliseconds.
template <class F>
double median_ms(int frames, F&& frame) {
  for (int i = 0; i < 10; ++i) frame();
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The least and the middle of a set of figures (rounds of a bench).
inline double min_of(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
inline double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace bench
