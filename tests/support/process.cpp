/*
 * Runs programs for scenario tests and frees readers stuck on a FIFO. run_process() connects the
 * child's three standard streams to pipes, hands over the input, collects both outputs until they
 * end, and only then reaps the child. FifoWatchdog works on a thread of its own, which shares two
 * atomic flags with the test.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testing_support {

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& stdin_text) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must not keep in[1], or its own standard input would never reach its end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent drops the child's ends; while it held a write end itself, the reads below would
  // never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that exits without reading its input makes the write fail instead of ending the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  if (!stdin_text.empty()) (void)!write(in[1], stdin_text.data(), stdin_text.size());
  close(in[1]);
  ProcessResult r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by SIGKILL (9) gives 137; one whose execv failed gives 127.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string ridori_binary() { return std::string(RIDORI_BIN_DIR) + "/ridori"; }

// The flags are declared before thread_, so they are initialized by the time the thread reads
// them.
FifoWatchdog::FifoWatchdog(std::string fifo, double seconds)
    : thread_([this, fifo = std::move(fifo), seconds] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done_ && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done_) return;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // only with a reader waiting
        if (fd >= 0) {
          fired_ = true;
          ::close(fd);
        }
      }) {}

FifoWatchdog::~FifoWatchdog() {
  // Set before the join, which would otherwise last until the time limit.
  done_ = true;
  thread_.join();
}

}  // namespace testing_support
