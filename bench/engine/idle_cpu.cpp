// CPU of a process per second of wall time: starts COMMAND, lets it settle for SETTLE seconds, then
// reads its user+system time over MEASURE seconds, asks it to quit (SIGTERM) and prints the share
// of one core in percent. Output: "<percent>"
//   idle_cpu SETTLE MEASURE COMMAND [ARGS...]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// utime + stime of `pid` in clock ticks, or -1.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  const auto paren = line.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream rest(line.substr(paren + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: idle_cpu SETTLE MEASURE COMMAND [ARGS...]\n");
    return 2;
  }
  const double settle = std::atof(argv[1]), measure = std::atof(argv[2]);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  if (pid < 0) return 1;
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  const long t0 = cpu_ticks(pid);
  const auto w0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(measure));
  const long t1 = cpu_ticks(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  if (t0 < 0 || t1 < 0) {
    std::fprintf(stderr, "idle_cpu: %s ended before the measurement did\n", argv[3]);
    return 1;
  }
  std::printf("%.2f\n", 100.0 * static_cast<double>(t1 - t0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall);
  return 0;
}
