/*
 * Starts the trivia server as a child process and learns its address from the first line it
 * prints. The constructor returns once that line has come, the output has ended or the time is up,
 * and the destructor ends the child and reaps it.
 */
#include "tests/support/trivia_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

namespace testing_support {

TriviaServer::TriviaServer(const std::string& server_bin, const std::string& db, const std::string& key_file,
                           const std::string& log) {
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    const int err = open(log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    dup2(err, 2);
    close(out[0]);
    close(out[1]);
    // The picture file goes beside the log, in the test's own directory.
    const std::string state = log + ".state";
    // Port 0 lets the system choose a free port, which is why the address has to be read back.
    execl(server_bin.c_str(), server_bin.c_str(), "--listen", "127.0.0.1:0", "--threads", "2", "--db", db.c_str(),
          "--access-key-file", key_file.c_str(), "--state-dir", state.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // The short timeout brings the loop back to its deadline check while the server is silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[128];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  std::smatch m;
  // Requiring the newline keeps a port number that was cut off from being taken as complete.
  if (std::regex_search(line, m, std::regex("^listening on (127\\.0\\.0\\.1:[0-9]+)\n"))) base_url_ = "http://" + m[1].str();
}

TriviaServer::~TriviaServer() {
  // pid_ is -1 when the pipe or the fork failed, and kill(-1, ...) would signal every process it
  // may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace testing_support
