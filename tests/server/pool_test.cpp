// Two replicas behind nginx configured by deploy/nginx/ridori-pool.conf: a replica restarted
// while clients keep sending requests through nginx costs none of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "protocol/trivia_wire.h"
#include "support.h"

namespace server_test {
namespace {

// A TCP port nothing listens on right now.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// nginx in the foreground with the deploy pool file, rewritten to name `replicas`, to listen on
// `port` and to keep its files under `dir`. Stopped (SIGQUIT, graceful) when destroyed.
class Nginx {
 public:
  Nginx(const TempDir& dir, const std::vector<int>& replicas, int port)
      : dir_(dir.path() / "nginx") {
    std::filesystem::create_directories(dir_ / "logs");
    std::string pool = read_file(std::string(RIDORI_DEPLOY_DIR) + "/nginx/ridori-pool.conf");
    std::string servers;
    for (int p : replicas) {
      servers += "    server 127.0.0.1:" + std::to_string(p) + " max_fails=1 fail_timeout=2s;\n";
    }
    // The shipped upstream lines give way to ours; the rest of the file is used as it is.
    pool = std::regex_replace(pool, std::regex(" *server 127\\.0\\.0\\.1:[0-9]+[^\n]*\n"), "");
    pool = std::regex_replace(pool, std::regex("upstream ridori_pool \\{\n"),
                              "upstream ridori_pool {\n" + servers);
    pool = std::regex_replace(pool, std::regex(" *listen \\[::\\]:[0-9]+;\n"), "");
    pool = std::regex_replace(pool, std::regex("listen [0-9]+;"),
                              "listen 127.0.0.1:" + std::to_string(port) + ";");
    pool = std::regex_replace(pool, std::regex("/var/log/nginx/"), (dir_ / "logs").string() + "/");
    write_file(dir_ / "pool.conf", pool);
    write_file(dir_ / "nginx.conf",
               "worker_processes 2;\nerror_log " + (dir_ / "logs/error.log").string() +
                   " warn;\npid " + (dir_ / "nginx.pid").string() +
                   ";\nevents { worker_connections 1024; }\nhttp {\n  client_body_temp_path " +
                   (dir_ / "tmp").string() + ";\n  include " + (dir_ / "pool.conf").string() +
                   ";\n}\n");
    // Debian puts nginx in /usr/sbin, which is not on an ordinary user's PATH.
    const std::string binary = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    const std::string early_log = (dir_ / "logs/error.log").string();
    pid_ = fork();
    if (pid_ == 0) {
      execlp(binary.c_str(), "nginx", "-p", dir_.c_str(), "-e", early_log.c_str(), "-c",
             (dir_ / "nginx.conf").c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!can_connect(port) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGQUIT);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string error_log() const {
    return read_file(dir_ / "logs/error.log") + read_file(dir_ / "logs/ridori-error.log");
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

TEST(Pool, AReplicaRestartedBehindNginxCostsNoRequest) {
  TempDir d;
  write_file(d / "pack/questions.csv",
             std::string(kPackHeader) + "1,One?,A,B,C,D,,CC0\n2,Two?,A,B,C,D,,CC0\n");
  write_file(d / "key", kKey, 0600);
  ASSERT_EQ(admin(d / "t.db", {"init"}).status, 0);
  ASSERT_EQ(admin(d / "t.db", {"import", (d / "pack").string()}).status, 0);
  const std::vector<std::string> drain{"--drain-idle-ms", "5000"};
  auto a = std::make_unique<ServerProcess>(d / "t.db", d / "key", drain);
  auto b = std::make_unique<ServerProcess>(d / "t.db", d / "key", drain);
  ASSERT_GT(a->port(), 0);
  ASSERT_GT(b->port(), 0);
  const int port = free_port();
  Nginx nginx(d, {a->port(), b->port()}, port);
  ASSERT_TRUE(can_connect(port)) << nginx.error_log();

  // Clients on keep-alive connections to nginx ask for questions until told to stop; a reply
  // that is not 200 with the marker, or a connection that ends without one, is a failure.
  const std::string body = std::string("android=android&category=135&completed_trivia_id=,1") +
                           "&current_id=0&key=" + kKey;
  const std::string expected = std::string(trivia_wire::kResultMarker) + "2^";
  std::atomic<bool> done{false};
  std::atomic<int> phase{0};
  std::atomic<int> answered{0}, failed{0};
  std::mutex first_mutex;
  std::string first_failure;
  std::vector<std::thread> clients;
  for (int i = 0; i < 24; ++i) {
    clients.emplace_back([&] {
      auto c = std::make_unique<HttpConnection>(port);
      int n = 0;
      while (!done) {
        // nginx ends a client connection after 1000 requests (keepalive_requests): start a new
        // one before that, since this client does not read "Connection: close".
        if (++n > 500) {
          c = std::make_unique<HttpConnection>(port);
          n = 1;
        }
        auto r = c->request("POST", std::string(trivia_wire::kQuestionPath), body);
        if (r.received && r.status == 200 && r.body.rfind(expected, 0) == 0) {
          ++answered;
        } else {
          if (failed++ == 0) {
            std::lock_guard<std::mutex> lock(first_mutex);
            first_failure = std::to_string(r.status) + " " + r.body.substr(0, 40) +
                            " while restarting replica " + std::to_string(phase.load()) +
                            ", request " + std::to_string(n) + " of its connection";
          }
          c = std::make_unique<HttpConnection>(port);
          n = 0;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // Restart each replica in turn on its own port, as a rolling restart does: nginx takes a
  // replica back after its fail_timeout (2 s, counted in whole seconds, so up to 3 s) from its
  // last failure, which can be a connect timing out (1 s) that began as it stopped, and the next
  // one waits longer than that.
  for (auto* replica : {&a, &b}) {
    ++phase;
    const int p = (*replica)->port();
    (*replica)->signal(SIGTERM);
    EXPECT_EQ((*replica)->wait(std::chrono::seconds(15)), 0) << (*replica)->log();
    std::vector<std::string> args = drain;
    args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(p)});
    *replica = std::make_unique<ServerProcess>(d / "t.db", d / "key", args);
    EXPECT_EQ((*replica)->port(), p);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  }
  done = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed.load(), 0) << "first: " << first_failure << "\n" << nginx.error_log();
  EXPECT_GT(answered.load(), 1000);
}

// The shipped files run on one machine as they stand: nginx listens on no port a replica of that
// machine listens on, the replica settings name a port of the pool, and each instance of the unit
// has its own settings and key file.
TEST(Deploy, ThePoolsPortsDoNotCollideAndEachInstanceHasItsOwnFiles) {
  const std::string deploy = RIDORI_DEPLOY_DIR;
  std::string pool = read_file(deploy + "/nginx/ridori-pool.conf");
  pool = std::regex_replace(pool, std::regex("#[^\n]*"), "");  // comments are not configuration
  std::set<int> listen, upstream;
  const std::regex listen_line("\\blisten\\s+(?:\\S*:)?([0-9]+)[^;]*;");
  for (std::sregex_iterator it(pool.begin(), pool.end(), listen_line), end; it != end; ++it) {
    listen.insert(std::stoi((*it)[1]));
  }
  const std::regex server_line("\\bserver\\s+(127\\.[0-9.]+|localhost|\\[::1\\]):([0-9]+)");
  for (std::sregex_iterator it(pool.begin(), pool.end(), server_line), end; it != end; ++it) {
    upstream.insert(std::stoi((*it)[2]));
  }
  ASSERT_FALSE(listen.empty());
  ASSERT_GE(upstream.size(), 2u);
  for (int port : upstream) EXPECT_EQ(listen.count(port), 0u) << "nginx and a replica on port " << port;
  std::smatch m;
  const std::string replica = read_file(deploy + "/systemd/replica.env");
  ASSERT_TRUE(std::regex_search(replica, m, std::regex("\\nRIDORI_SERVER_LISTEN=127\\.0\\.0\\.1:([0-9]+)\\n")));
  EXPECT_EQ(upstream.count(std::stoi(m[1])), 1u) << "replica.env listens outside the pool";
  const std::string unit = read_file(deploy + "/systemd/ridori-server@.service");
  EXPECT_NE(unit.find("\nEnvironmentFile=/etc/ridori/%i.env\n"), std::string::npos);
  EXPECT_NE(unit.find("\nLoadCredential=access-key:/etc/ridori/%i.access-key\n"), std::string::npos);
}

}  // namespace
}  // namespace server_test
