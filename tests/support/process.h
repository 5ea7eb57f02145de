// Runs a program to completion and collects its exit status and output (scenario tests).
#pragma once

#include <string>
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

}  // namespace testing_support
