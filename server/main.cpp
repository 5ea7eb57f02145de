// ridori-server: the trivia server. See --help.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/access_key.h"
#include "core/catalogue.h"
#include "core/handler.h"
#include "http/server.h"
#include "protocol/trivia_wire.h"
#include "store/store.h"

namespace {

constexpr const char* kUsage = R"(usage: ridori-server --db DB --access-key-file FILE [options]

Serves the trivia exchanges over HTTP from a database filled by ridori-admin.

  --listen HOST:PORT       address to listen on (default 127.0.0.1:8135; port 0 picks a free
                           port). The server prints "listening on HOST:PORT" once it accepts.
  --threads N              worker threads, one acceptor each (default: number of cores)
  --db DB                  a SQLite file (created with an empty catalogue when missing), or a
                           PostgreSQL connection string (postgresql://USER@HOST/NAME or libpq
                           "host=... dbname=..."; tables created when missing). Several servers
                           may share one PostgreSQL database. Each worker thread and the refresh
                           hold one connection; while the database cannot be reached, requests
                           that need it get 503 and the connection is retried with backoff
  --access-key-file FILE   file holding the 32-character lowercase hex access key; it must not be
                           readable or writable by group or others. While the key is being
                           replaced it holds two keys, one per line, and either is accepted
  --header-timeout-ms MS   close a connection whose request headers take longer (default 10000)
  --body-timeout-ms MS     limit for reading a body and writing a reply (default 30000)
  --refresh-ms MS          how often the question catalogue is checked for admin changes
                           (default 1000)
  --log-requests on|off    one log line per request on stderr (default on); off keeps only the
                           summary printed at exit
  --help                   this text

Every option may also come from the environment: RIDORI_SERVER_LISTEN, RIDORI_SERVER_THREADS,
RIDORI_SERVER_DB, RIDORI_SERVER_ACCESS_KEY_FILE, RIDORI_SERVER_HEADER_TIMEOUT_MS,
RIDORI_SERVER_BODY_TIMEOUT_MS, RIDORI_SERVER_REFRESH_MS, RIDORI_SERVER_LOG_REQUESTS.
A flag wins over the environment.

SIGTERM or SIGINT: stop accepting, answer the requests in flight, exit 0.
Exit status 2: bad arguments, a bad access key file, or a database or address that cannot be used.
)";

struct Config {
  std::string listen = "127.0.0.1:" + std::to_string(trivia_wire::kDefaultPort);
  std::string threads;
  std::string db;
  std::string key_file;
  std::string header_timeout_ms = "10000";
  std::string body_timeout_ms = "30000";
  std::string refresh_ms = "1000";
  std::string log_requests = "on";
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "ridori-server: %s\n", message.c_str());
  std::exit(2);
}

long positive(const std::string& text, const char* name, long max) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < 1 || v > max) {
    fail(std::string(name) + ": expected a whole number from 1 to " + std::to_string(max) +
         ", got '" + text + "'");
  }
  return v;
}

Config read_config(int argc, char** argv) {
  Config c;
  struct Option {
    const char* flag;
    const char* env;
    std::string Config::*field;
  };
  const Option options[] = {
      {"--listen", "RIDORI_SERVER_LISTEN", &Config::listen},
      {"--threads", "RIDORI_SERVER_THREADS", &Config::threads},
      {"--db", "RIDORI_SERVER_DB", &Config::db},
      {"--access-key-file", "RIDORI_SERVER_ACCESS_KEY_FILE", &Config::key_file},
      {"--header-timeout-ms", "RIDORI_SERVER_HEADER_TIMEOUT_MS", &Config::header_timeout_ms},
      {"--body-timeout-ms", "RIDORI_SERVER_BODY_TIMEOUT_MS", &Config::body_timeout_ms},
      {"--refresh-ms", "RIDORI_SERVER_REFRESH_MS", &Config::refresh_ms},
      {"--log-requests", "RIDORI_SERVER_LOG_REQUESTS", &Config::log_requests},
  };
  for (const auto& o : options) {
    if (const char* v = std::getenv(o.env)) c.*o.field = v;
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    const Option* match = nullptr;
    std::string value;
    for (const auto& o : options) {
      std::string flag = o.flag;
      if (arg == flag) {
        if (i + 1 >= argc) fail(flag + " needs a value");
        match = &o;
        value = argv[++i];
      } else if (arg.rfind(flag + "=", 0) == 0) {
        match = &o;
        value = arg.substr(flag.size() + 1);
      }
      if (match) break;
    }
    if (!match) fail("unknown argument '" + arg + "' (see --help)");
    c.*match->field = value;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  Config c = read_config(argc, argv);
  if (c.db.empty()) fail("--db is required (see --help)");
  if (c.key_file.empty()) fail("--access-key-file is required (see --help)");

  trivia_server::ServerOptions options;
  auto colon = c.listen.rfind(':');
  if (colon == std::string::npos || colon == 0) fail("--listen: expected HOST:PORT, got '" + c.listen + "'");
  options.host = c.listen.substr(0, colon);
  {
    std::string port = c.listen.substr(colon + 1);
    char* end = nullptr;
    long p = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || p < 0 || p > 65535) fail("--listen: bad port '" + port + "'");
    options.port = static_cast<std::uint16_t>(p);
  }
  unsigned cores = std::thread::hardware_concurrency();
  long threads = c.threads.empty() ? (cores ? cores : 1) : positive(c.threads, "--threads", 1024);
  options.header_timeout = std::chrono::milliseconds(positive(c.header_timeout_ms, "--header-timeout-ms", 3600000));
  options.body_timeout = std::chrono::milliseconds(positive(c.body_timeout_ms, "--body-timeout-ms", 3600000));
  auto refresh = std::chrono::milliseconds(positive(c.refresh_ms, "--refresh-ms", 3600000));
  if (c.log_requests != "on" && c.log_requests != "off") fail("--log-requests: expected on or off");
  options.log_requests = c.log_requests == "on";

  std::string error;
  auto key = trivia_server::AccessKey::load(c.key_file, error);
  if (!key) fail(error);

  // Signals are taken by one waiting thread; every other thread inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto refresh_store = trivia_store::open_store(c.db);
  if (!refresh_store) return 2;  // the store said why, in one line
  trivia_server::CatalogueHolder holder;
  auto catalogue = trivia_server::load_catalogue(*refresh_store);
  if (!catalogue) return 2;
  holder.publish(catalogue);

  std::vector<std::unique_ptr<trivia_server::Handler>> handlers;
  for (long i = 0; i < threads; ++i) {
    auto store = trivia_store::open_store(c.db);
    if (!store) return 2;
    handlers.push_back(std::make_unique<trivia_server::Handler>(*key, holder, std::move(store)));
  }
  auto server = trivia_server::HttpServer::create(options, std::move(handlers), error);
  if (!server) fail(error);
  trivia_server::CatalogueRefresher refresher(std::move(refresh_store), holder, refresh);

  std::thread signal_waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    std::fprintf(stderr, "ridori-server: %s, draining\n", sig == SIGTERM ? "SIGTERM" : "SIGINT");
    server->stop();
  });

  std::fprintf(stderr, "ridori-server: %zu questions (generation %lld), %ld threads%s\n",
               catalogue->size(),
               static_cast<long long>(catalogue->generation()), threads,
               key->size() == 2 ? ", two access keys accepted" : "");
  std::printf("listening on %s\n", server->local_address().c_str());
  std::fflush(stdout);

  server->run();
  signal_waiter.join();
  refresher.stop();
  auto t = server->totals();
  std::fprintf(stderr,
               "ridori-server: stopped after %llu requests (2xx %llu, 3xx %llu, 4xx %llu, 5xx %llu)\n",
               static_cast<unsigned long long>(t.requests),
               static_cast<unsigned long long>(t.by_class[2]),
               static_cast<unsigned long long>(t.by_class[3]),
               static_cast<unsigned long long>(t.by_class[4]),
               static_cast<unsigned long long>(t.by_class[5]));
  return 0;
}
