// Where files live: read-only content found by name under resource roots, and the writable directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct WritableFile {
  std::string name;
  std::uint64_t size = 0;
};

class FileUtils {
 public:
  static FileUtils& instance();

  // Content directories searched in order for names such as "background.png" or "fonts/font.fnt".
  void set_resource_roots(std::vector<std::string> roots);
  const std::vector<std::string>& resource_roots() const { return roots_; }
  // Full path of a content file: absolute paths are returned as they are; otherwise the first root
  // holding the file. Empty when nowhere (logged once per name).
  std::string full_path_for(const std::string& name) const;

  // Sets (and creates, with parents) the writable directory, made absolute, and removes what
  // interrupted writes left in it (temporary files of a process that no longer runs). False when it
  // cannot be made (the reason in `error`); the writable path is then empty.
  [[nodiscard]] bool set_writable_path(const std::string& dir, std::string* error = nullptr);
  // The writable directory with a trailing '/', ready to join with a file name; "" when there is none.
  const std::string& writable_path() const { return writable_; }
  // Regular files directly in the writable directory, sorted by name.
  std::vector<WritableFile> writable_files() const;

  // The default writable directory of application `app`: $XDG_DATA_HOME/app, else ~/.local/share/app.
  static std::string default_writable_dir(const std::string& app);
  // The configuration directory of application `app`: $XDG_CONFIG_HOME/app, else ~/.config/app.
  static std::string default_config_dir(const std::string& app);

 private:
  std::vector<std::string> roots_;
  std::string writable_;
  mutable std::vector<std::string> reported_missing_;
};

// mkdir -p; true when the directory exists afterwards.
bool make_directories(const std::string& dir);

// Writes `bytes` to `path` whole or not at all: a temporary file beside it ("PATH.tmp-PID-RANDOM",
// created exclusively, never through a link), every write checked, synced, then renamed over
// `path`. False (reason in `error`) leaves no new file and an earlier file at `path` as it was.
[[nodiscard]] bool write_file_atomically(const std::string& path, std::string_view bytes, std::string* error);

// Reads the whole of a regular file into *out. Anything else (a directory, a FIFO, a device) is
// refused without blocking; false with the reason in *error ("is a directory"), *out unchanged.
[[nodiscard]] bool read_regular_file(const std::string& path, std::string* out, std::string* error);

// The steps of write_file_atomically at which tests can inject a failure.
enum class FileStep { open, write, sync, rename };
// Called before each step with the bytes written so far; a non-zero errno makes that step fail
// with it. An empty function (the default) injects nothing. Tests only; main thread.
void set_file_fault(std::function<int(FileStep step, std::size_t written)> fault);

}  // namespace engine
