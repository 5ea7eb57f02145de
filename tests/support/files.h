// Small helpers every test area shares: whole files in and out, and ending a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// The file's bytes as they stand, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes `bytes` (replacing the file, making missing parent folders), then sets `mode`.
void write_file(const std::filesystem::path& path, const std::string& bytes, int mode = 0644);
// Waits up to `limit` for the child `pid` to end; past that, kills it (SIGKILL) and reaps it.
// The wait status, or nullopt when it had to be killed.
std::optional<int> wait_or_kill(pid_t pid, std::chrono::milliseconds limit);

}  // namespace testing_support
