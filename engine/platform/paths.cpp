#include "engine/platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/platform/log.h"

namespace fs = std::filesystem;

namespace engine {

FileUtils& FileUtils::instance() {
  static FileUtils utils;
  return utils;
}

void FileUtils::set_resource_roots(std::vector<std::string> roots) { roots_ = std::move(roots); }

std::string FileUtils::full_path_for(const std::string& name) const {
  if (name.empty()) return {};
  std::error_code ec;
  if (name.front() == '/') return name;
  for (const auto& root : roots_) {
    fs::path p = fs::path(root) / name;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  if (std::find(reported_missing_.begin(), reported_missing_.end(), name) == reported_missing_.end()) {
    reported_missing_.push_back(name);
    ENGINE_LOG_ERROR("files", "content file '%s' not found under %zu resource root(s)%s%s", name.c_str(),
                     roots_.size(), roots_.empty() ? "" : ", first ", roots_.empty() ? "" : roots_[0].c_str());
  }
  return {};
}

bool make_directories(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return fs::is_directory(dir, ec);
}

bool FileUtils::set_writable_path(const std::string& dir) {
  if (dir.empty() || !make_directories(dir)) {
    ENGINE_LOG_ERROR("files", "cannot create the writable directory '%s'", dir.c_str());
    return false;
  }
  writable_ = dir;
  if (writable_.back() != '/') writable_ += '/';
  return true;
}

std::vector<WritableFile> FileUtils::writable_files() const {
  std::vector<WritableFile> files;
  if (writable_.empty()) return files;
  std::error_code ec;
  for (fs::directory_iterator it(writable_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    files.push_back({it->path().filename().string(), static_cast<std::uint64_t>(it->file_size(ec))});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

namespace {
std::string xdg_dir(const char* var, const char* fallback_below_home) {
  const char* v = std::getenv(var);
  if (v && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/" + fallback_below_home;
}
}  // namespace

std::string FileUtils::default_writable_dir(const std::string& app) {
  return xdg_dir("XDG_DATA_HOME", ".local/share") + "/" + app;
}

std::string FileUtils::default_config_dir(const std::string& app) { return xdg_dir("XDG_CONFIG_HOME", ".config") + "/" + app; }

}  // namespace engine
