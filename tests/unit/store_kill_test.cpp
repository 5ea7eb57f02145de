// A flushed write must survive the process being killed at any moment after the flush returned.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "engine/store/key_value_store.h"
#include "tests/support/engine_harness.h"

namespace {

// The child writes counter i and a string naming i in one event, flushes, then tells the parent i.
[[noreturn]] void writer(const std::string& path, int report_fd) {
  engine::KeyValueStore store(path);
  for (int i = store.read_int("counter") + 1;; ++i) {
    store.write_int("counter", i);
    store.write_string("completed_trivia_id", "," + std::to_string(i));
    if (!store.flush()) _exit(3);
    if (write(report_fd, &i, sizeof i) != sizeof i) _exit(4);
  }
}

TEST(StoreKill, FlushedWritesSurviveSigkill) {
  const std::string dir = testing_support::make_temp_dir();
  const std::string path = dir + "/profile.db";
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 15000);
  constexpr int kRounds = 300;
  int losses = 0, torn = 0, acknowledged_total = 0;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      writer(path, fds[1]);
    }
    close(fds[1]);
    usleep(static_cast<useconds_t>(delay_us(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Everything the child reported before it died was flushed.
    int last = 0, v = 0;
    while (read(fds[0], &v, sizeof v) == sizeof v) last = v;
    close(fds[0]);
    acknowledged_total += last > 0;
    engine::KeyValueStore store(path);
    const int counter = store.read_int("counter");
    if (counter < last) ++losses;
    if (counter > 0 && store.read_string("completed_trivia_id") != "," + std::to_string(counter)) ++torn;
  }
  std::printf("store kill loop: %d rounds, %d with acknowledged writes, %d lost, %d torn\n", kRounds,
              acknowledged_total, losses, torn);
  RecordProperty("rounds", kRounds);
  RecordProperty("losses", losses);
  EXPECT_EQ(losses, 0);
  EXPECT_EQ(torn, 0) << "the two writes of one event commit together";
  testing_support::remove_tree(dir);
}

}  // namespace
