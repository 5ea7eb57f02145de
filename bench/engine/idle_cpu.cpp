// CPU of a process per second of wall time: starts COMMAND and reads its user+system time over
// spans of wall time counted from its start, then asks it to quit (SIGTERM) and prints each span's
// share of one core in percent.
//   idle_cpu SETTLE MEASURE COMMAND [ARGS...]            one span: MEASURE seconds after SETTLE;
//                                                          prints "<percent>"
//   idle_cpu --spans NAME@START+LENGTH[,...] COMMAND...    spans in time order; prints
//                                                          "NAME <percent>" per span
// A process that ends before the last span is a failure (status 1).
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
#include <vector>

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

struct Span {
  std::string name;
  double start = 0, length = 0;
};

// "NAME@START+LENGTH,..." in time order; false on anything else.
bool parse_spans(const std::string& text, std::vector<Span>* out) {
  std::istringstream in(text);
  std::string item;
  double last_end = 0;
  while (std::getline(in, item, ',')) {
    const auto at = item.find('@'), plus = item.find('+', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || at == 0 || plus == std::string::npos) return false;
    char* end = nullptr;
    Span s;
    s.name = item.substr(0, at);
    s.start = std::strtod(item.c_str() + at + 1, &end);
    if (end != item.c_str() + plus) return false;
    s.length = std::strtod(item.c_str() + plus + 1, &end);
    if (*end != '\0' || s.length <= 0 || s.start < last_end) return false;
    last_end = s.start + s.length;
    out->push_back(s);
  }
  return !out->empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Span> spans;
  int command = 3;
  bool named = false;
  if (argc >= 4 && std::string(argv[1]) == "--spans") {
    named = true;
    if (!parse_spans(argv[2], &spans)) {
      std::fprintf(stderr, "idle_cpu: bad spans '%s' (want NAME@START+LENGTH,... in time order)\n", argv[2]);
      return 2;
    }
  } else if (argc >= 4) {
    spans.push_back({"", std::atof(argv[1]), std::atof(argv[2])});
  } else {
    std::fprintf(stderr,
                 "usage: idle_cpu SETTLE MEASURE COMMAND [ARGS...]\n"
                 "       idle_cpu --spans NAME@START+LENGTH[,...] COMMAND [ARGS...]\n");
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execvp(argv[command], argv + command);
    _exit(127);
  }
  if (pid < 0) return 1;
  std::vector<double> percent;
  bool ended = false;
  for (const Span& s : spans) {
    std::this_thread::sleep_until(started + std::chrono::duration<double>(s.start));
    const long t0 = cpu_ticks(pid);
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(started + std::chrono::duration<double>(s.start + s.length));
    const long t1 = cpu_ticks(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    if (t0 < 0 || t1 < 0) {
      ended = true;
      break;
    }
    percent.push_back(100.0 * static_cast<double>(t1 - t0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  if (ended) {
    std::fprintf(stderr, "idle_cpu: %s ended before the measurement did\n", argv[command]);
    return 1;
  }
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (named) std::printf("%s ", spans[i].name.c_str());
    std::printf("%.2f\n", percent[i]);
  }
  return 0;
}
