/*
 * Spawns the opener with the link as its one argument, output discarded, then leaves a detached
 * thread to collect its exit status, so a failed start shows in the return value and a later
 * failure only in the log.
 */
#include "engine/backend/sdl/desktop_url.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/platform/log.h"

extern char** environ;

namespace engine {

bool open_url_with_desktop(const std::string& url, const std::string& opener) {
  pid_t pid = 0;
  // posix_spawnp takes an array of writable char pointers, hence these copies of the const
  // arguments.
  std::string program = opener, link = url;
  char* argv[] = {program.data(), link.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's own chatter stays out of the game's output; it answers with its exit status.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ENGINE_LOG_WARN("url", "cannot open '%s': %s: %s", url.c_str(), opener.c_str(), std::strerror(error));
    return false;
  }
  // The thread outlives this call, so it captures by value; its waitpid also reaps the child,
  // which would otherwise stay a zombie.
  std::thread([pid, url] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ENGINE_LOG_WARN("url", "cannot open '%s': no application on this machine handles it", url.c_str());
  }).detach();
  return true;
}

}  // namespace engine
