// Runs commands side by side: RUNS rounds, each round running every command in turn EXECS times,
// and prints per command the min and median (over rounds) of the mean wall time from exec to exit
// and of the peak resident set size, then each command's ratios against the last one (the
// reference). With a FRESH directory, it is removed before every exec (outside the timing).
//   side_by_side RUNS EXECS FRESH|- NAME -- CMD... [NAME -- CMD...]... ; a command ends at ';;'
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string name;
  std::vector<char*> argv;
  std::vector<double> ms, kb;  // one per round
};

double min_of(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: side_by_side RUNS EXECS FRESH|- NAME -- CMD... ;; [NAME -- CMD... ;;]...\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1])), execs = std::max(1, std::atoi(argv[2]));
  const std::string fresh = argv[3];
  std::vector<Command> commands;
  for (int i = 4; i < argc;) {
    Command c;
    c.name = argv[i++];
    if (i >= argc || std::string(argv[i]) != "--") return 2;
    for (++i; i < argc && std::string(argv[i]) != ";;"; ++i) c.argv.push_back(argv[i]);
    ++i;
    c.argv.push_back(nullptr);
    commands.push_back(std::move(c));
  }
  for (int r = 0; r < runs; ++r)
    for (Command& c : commands) {
      double total = 0;
      long peak = 0;
      for (int e = 0; e < execs; ++e) {
        if (fresh != "-") std::filesystem::remove_all(fresh);
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
          const int null = open("/dev/null", O_RDWR);
          dup2(null, 0), dup2(null, 1), dup2(null, 2);
          execvp(c.argv[0], c.argv.data());
          _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          std::fprintf(stderr, "side_by_side: %s failed (status %d)\n", c.argv[0], status);
          return 1;
        }
        peak = std::max(peak, usage.ru_maxrss);
      }
      c.ms.push_back(total / execs);
      c.kb.push_back(static_cast<double>(peak));
    }
  const Command& ref = commands.back();
  for (const Command& c : commands) {
    std::printf("%-14s time min %8.1f median %8.1f ms   peak RSS min %8.0f median %8.0f KiB", c.name.c_str(),
                min_of(c.ms), median_of(c.ms), min_of(c.kb), median_of(c.kb));
    if (&c != &ref)
      std::printf("   vs %s: time %.2f / %.2f, RSS %.2f / %.2f (min / median)", ref.name.c_str(),
                  min_of(c.ms) / min_of(ref.ms), median_of(c.ms) / median_of(ref.ms), min_of(c.kb) / min_of(ref.kb),
                  median_of(c.kb) / median_of(ref.kb));
    std::printf("\n");
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("(harness CPU %.1f ms in all; %d rounds x %d execs, interleaved)\n",
              self.ru_utime.tv_sec * 1e3 + self.ru_utime.tv_usec / 1e3 + self.ru_stime.tv_sec * 1e3 +
                  self.ru_stime.tv_usec / 1e3,
              runs, execs);
  return 0;
}
