// Runs a program to completion and collects its exit status and output (scenario tests).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"

namespace testing_support {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs argv[0] (a path) with the arguments; `stdin_text` is fed to its standard input.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& stdin_text = "");
// The game binary of this build.
std::string ridori_binary();

// Opens the FIFO `fifo` for writing (and closes it) once `seconds` have passed while a reader still
// waits on it: a reader that blocks is let go, so that its test fails instead of hanging.
class FifoWatchdog {
 public:
  FifoWatchdog(std::string fifo, double seconds);
  ~FifoWatchdog();
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;
  // True when it had to let a reader go.
  bool fired() const { return fired_; }

 private:
  std::atomic<bool> done_{false}, fired_{false};
  std::thread thread_;
};

}  // namespace testing_support
