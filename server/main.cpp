// ridori-server: the trivia server. See --help.
#include <pthread.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/access_key.h"
#include "core/catalogue.h"
#include "core/client_address.h"
#include "core/handler.h"
#include "core/log_sink.h"
#include "core/standard_fds.h"
#include "core/store_health.h"
#include "core/write_queue.h"
#include "http/server.h"
#include "protocol/trivia_wire.h"
#include "store/store.h"

namespace {

// read_config prints this text as it stands on --help. The defaults quoted here are held a second
// time as values in Config, or worked out in main for threads, writers and connections, so a
// changed default has to be changed in both places.
constexpr const char* kUsage = R"(usage: ridori-server --db DB --access-key-file FILE [options]

Serves the trivia exchanges over HTTP from a database filled by ridori-admin.

  --listen HOST:PORT       address to listen on (default 127.0.0.1:8135; port 0 picks a free
                           port). The server prints "listening on HOST:PORT" once it accepts.
  --threads N              worker threads, one acceptor each (default: number of cores)
  --db DB                  a SQLite file made by "ridori-admin --db FILE init" (the server does not
                           start without one), or a PostgreSQL connection string
                           (postgresql://USER@HOST/NAME or libpq "host=... dbname=..."; tables
                           created when missing). Several servers may share one PostgreSQL
                           database; each holds --writers + 1 connections (the writers and the
                           catalogue refresh: 5 by default). A database that cannot be reached, at
                           the start or later, is tried again with backoff while the server
                           serves what it holds in memory: /healthz answers 503, writes 503, and
                           everything works again without a restart once it is back. Should the
                           SQLite file (or its -wal) be deleted or replaced while the server
                           runs, every player write is answered 503 from then on and /healthz
                           answers 503
  --access-key-file FILE   file holding the 32-character lowercase hex access key; it must not be
                           readable or writable by group or others. While the key is being
                           replaced it holds two keys, one per line, and either is accepted
  --header-timeout-ms MS   close a connection whose request headers take longer (default 10000)
  --body-timeout-ms MS     limit for reading a body and writing a reply (default 30000)
  --body-min-rate N        a body must arrive at N bytes per second or faster once its grace is
                           over: it may take the grace plus one second per N bytes that came (and
                           never more than --body-timeout-ms), else it is answered 408 and the
                           connection closed (default 1024; 0: only the body timeout)
  --body-grace-ms MS       the grace of --body-min-rate (default 5000)
  --drain-idle-ms MS       on SIGTERM, keep idle keep-alive connections open this long, closing
                           each after its next reply (default 0: close them at once). Behind a
                           proxy, set it above the proxy's idle keep-alive time for its upstream
                           connections (deploy/: 5000 against nginx's 4 s)
  --write-deadline-ms MS   a registration or report not committed within this time is answered 503
                           with Retry-After (default 2000); the write may still be applied
  --write-queue N          player writes that may wait for a writer at once; past it a write is
                           answered 503 with Retry-After at once (default 4096)
  --writers N              writer threads, each with its own database connection, committing the
                           waiting player writes in one transaction each (default 1 for SQLite,
                           which takes one writer at a time, 4 for PostgreSQL)
  --refresh-ms MS          how often the question catalogue is checked for admin changes
                           (default 1000)
  --state-dir DIR          where the server keeps its picture file, pictures-PID.bin (the
                           catalogue's pictures, mapped from there rather than held in memory;
                           as large as the pictures, twice that while a refresh rewrites it).
                           Default: $STATE_DIRECTORY (systemd's StateDirectory=), else
                           $XDG_STATE_HOME/ridori-server, else ~/.local/state/ridori-server
  --log-requests on|off    one log line per request on stderr (default on); off keeps only the
                           summary printed at exit
  --log-time on|off        start every log line with its time, RFC 3339 in UTC with milliseconds
                           (default on; off under a log collector that adds its own)
  --max-connections N      open connections at most; at the cap accepting pauses (new clients wait)
                           until one closes, with one log line each way (default: the descriptor
                           limit, raised to its hard maximum, less what the server itself uses)
  --body-budget-mib N      MiB that request bodies may hold beyond their first 16 KiB, over all
                           connections, charged as the bytes arrive; one client (an IPv4 address
                           or an IPv6 /64) holds at most a quarter of it (at least 256 KiB). A
                           body that finds no room is answered 503 with Retry-After (default 64)
  --trusted-proxy LIST     proxies (ADDRESS or ADDRESS/BITS, comma-separated) whose
                           X-Forwarded-For names the client, for the body budget's share per
                           address (default: none; behind the shipped nginx: its address)
  --log-buffer-kib N       log bytes held while stderr does not take them (default 4096); past
                           it lines are dropped, and one line later says how many
  --web-root DIR           serve the browser build's site (make web: build-web/site) under /play/,
                           with /play/settings.json giving the page this server and the key the
                           key file names for the web; read whole at start, symbolic links refused
  --version                the program's version and the database schema version it uses
  --help                   this text

Every option may also come from the environment: RIDORI_SERVER_LISTEN, RIDORI_SERVER_THREADS,
RIDORI_SERVER_DB, RIDORI_SERVER_ACCESS_KEY_FILE, RIDORI_SERVER_HEADER_TIMEOUT_MS,
RIDORI_SERVER_BODY_TIMEOUT_MS, RIDORI_SERVER_DRAIN_IDLE_MS, RIDORI_SERVER_WRITE_DEADLINE_MS,
RIDORI_SERVER_WRITE_QUEUE, RIDORI_SERVER_WRITERS, RIDORI_SERVER_REFRESH_MS, RIDORI_SERVER_LOG_REQUESTS,
RIDORI_SERVER_LOG_BUFFER_KIB, RIDORI_SERVER_MAX_CONNECTIONS, RIDORI_SERVER_BODY_BUDGET_MIB,
RIDORI_SERVER_BODY_MIN_RATE, RIDORI_SERVER_BODY_GRACE_MS, RIDORI_SERVER_TRUSTED_PROXY,
RIDORI_SERVER_WEB_ROOT, RIDORI_SERVER_STATE_DIR, RIDORI_SERVER_LOG_TIME.
The worst-case memory as a formula of these flags is in the server README.
A flag wins over the environment.

SIGTERM or SIGINT: stop accepting, close idle connections, answer the requests in flight, exit 0.
A second SIGTERM or SIGINT ends the process at once (exit 1).
Log lines (requests and diagnostics) go to stderr through a bounded buffer: a stderr that stalls
never slows the server; lines that do not fit are dropped and counted in one later line.
GET /healthz answers 200 "ok" while player writes can be applied and 503 with one line ("store
unreachable since TIME", "store unusable since TIME: WHY") while they cannot; GET /livez answers
200 while the process serves at all; GET /metrics gives the counters in the Prometheus text format.
Exit status 2: what starting again cannot mend: bad arguments, a bad access key file or address,
a missing SQLite file, a PostgreSQL connection string that does not parse, or tables of a newer
version than this program's (found at the start, or at the first connection to a database that
could not be reached at the start). A start that must create or upgrade the tables while another
process holds the write lock waits for it, with one line every few seconds.
)";

// Options stay text until main converts them, so a flag and an environment variable go through the
// same checks and an error can quote what was typed. An empty field means "not given": main then
// refuses to start (db, key_file), computes a value (threads, writers, max_connections, state_dir)
// or leaves the feature off (trusted_proxy, web_root).
struct Config {
  std::string listen = "127.0.0.1:" + std::to_string(trivia_wire::kDefaultPort);
  // Empty takes the number of cores, or 1 when that number is unknown.
  std::string threads;
  std::string db;
  std::string key_file;
  std::string header_timeout_ms = "10000";
  std::string body_timeout_ms = "30000";
  std::string drain_idle_ms = "0";
  std::string refresh_ms = "1000";
  std::string write_deadline_ms = "2000";
  std::string write_queue = "4096";
  // Empty lets main choose by database kind: 4 for a PostgreSQL connection string, otherwise 1.
  std::string writers;
  std::string log_buffer_kib = "4096";
  // Empty takes the whole cap that main derives from the descriptor limit; a given value may not
  // exceed that cap.
  std::string max_connections;
  std::string body_budget_mib = "64";
  std::string body_min_rate = "1024";
  std::string body_grace_ms = "5000";
  std::string trusted_proxy;
  std::string log_requests = "on";
  std::string log_time = "on";
  std::string web_root;
  std::string state_dir;
};

// The log sink once it runs: a start that fails after it began gives its lines a second to
// reach stderr before the process ends.
trivia_server::LogSink* g_log_sink = nullptr;

// Works before and after the log sink starts, because the pointer is null until then. std::exit
// does not destroy main's local objects, so the sink that main owns is still alive while it is
// being stopped here.
[[noreturn]] void exit_now(int status) {
  if (g_log_sink) g_log_sink->stop(std::chrono::seconds(1));
  std::exit(status);
}

// For start errors that a restart cannot mend, hence status 2. It does not return, so callers go
// on to use the checked value without an else branch.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "ridori-server: %s\n", message.c_str());
  exit_now(2);
}

// Parses a whole decimal number from 1 to max and ends the process on anything else. Zero is
// refused too, so an option for which 0 has a meaning must test for "0" before calling this. With
// max 1024, "8" gives 8, while "8x", "0", "1025" and an empty text all fail.
long positive(const std::string& text, const char* name, long max) {
  char* end = nullptr;
  // strtol sets errno when the number overflows but does not clear it on success, so an old value
  // left here would make a good number look bad.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // end points at the first character strtol did not use: for "12x" that is the x, so trailing
  // text is caught here and not silently dropped.
  if (text.empty() || *end != '\0' || errno != 0 || v < 1 || v > max) {
    fail(std::string(name) + ": expected a whole number from 1 to " + std::to_string(max) +
         ", got '" + text + "'");
  }
  return v;
}

// Builds the settings in layers: the defaults of Config, then the environment, then the command
// line, each overwriting the one before. A flag given twice keeps its last value. Values are only
// stored here; main checks them, so a bad environment value does no harm when a flag replaces it.
Config read_config(int argc, char** argv) {
  Config c;
  struct Option {
    const char* flag;
    const char* env;
    // A pointer to a member of Config, so that one table serves both the environment loop and the
    // argument loop without a branch per option.
    std::string Config::*field;
  };
  // A new option needs a field in Config, a row here and its lines in kUsage; both loops below
  // then pick it up unchanged.
  const Option options[] = {
      {"--listen", "RIDORI_SERVER_LISTEN", &Config::listen},
      {"--threads", "RIDORI_SERVER_THREADS", &Config::threads},
      {"--db", "RIDORI_SERVER_DB", &Config::db},
      {"--access-key-file", "RIDORI_SERVER_ACCESS_KEY_FILE", &Config::key_file},
      {"--header-timeout-ms", "RIDORI_SERVER_HEADER_TIMEOUT_MS", &Config::header_timeout_ms},
      {"--body-timeout-ms", "RIDORI_SERVER_BODY_TIMEOUT_MS", &Config::body_timeout_ms},
      {"--drain-idle-ms", "RIDORI_SERVER_DRAIN_IDLE_MS", &Config::drain_idle_ms},
      {"--refresh-ms", "RIDORI_SERVER_REFRESH_MS", &Config::refresh_ms},
      {"--write-deadline-ms", "RIDORI_SERVER_WRITE_DEADLINE_MS", &Config::write_deadline_ms},
      {"--write-queue", "RIDORI_SERVER_WRITE_QUEUE", &Config::write_queue},
      {"--writers", "RIDORI_SERVER_WRITERS", &Config::writers},
      {"--log-buffer-kib", "RIDORI_SERVER_LOG_BUFFER_KIB", &Config::log_buffer_kib},
      {"--max-connections", "RIDORI_SERVER_MAX_CONNECTIONS", &Config::max_connections},
      {"--body-budget-mib", "RIDORI_SERVER_BODY_BUDGET_MIB", &Config::body_budget_mib},
      {"--body-min-rate", "RIDORI_SERVER_BODY_MIN_RATE", &Config::body_min_rate},
      {"--body-grace-ms", "RIDORI_SERVER_BODY_GRACE_MS", &Config::body_grace_ms},
      {"--trusted-proxy", "RIDORI_SERVER_TRUSTED_PROXY", &Config::trusted_proxy},
      {"--log-requests", "RIDORI_SERVER_LOG_REQUESTS", &Config::log_requests},
      {"--log-time", "RIDORI_SERVER_LOG_TIME", &Config::log_time},
      {"--web-root", "RIDORI_SERVER_WEB_ROOT", &Config::web_root},
      {"--state-dir", "RIDORI_SERVER_STATE_DIR", &Config::state_dir},
  };
  for (const auto& o : options) {
    // getenv returns null only for an unset variable. One that is set but empty still replaces the
    // default: an empty RIDORI_SERVER_REFRESH_MS is later refused by positive(), while an empty
    // RIDORI_SERVER_THREADS counts as not given.
    if (const char* v = std::getenv(o.env)) c.*o.field = v;
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Arguments are handled from left to right, so an unknown argument before --help fails first,
    // and a --help standing where a flag expects its value is taken as that value.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("ridori-server %s (database schema version %lld)\n", RIDORI_VERSION,
                  static_cast<long long>(trivia_store::kSchemaVersion));
      std::exit(0);
    }
    const Option* match = nullptr;
    std::string value;
    for (const auto& o : options) {
      std::string flag = o.flag;
      if (arg == flag) {
        if (i + 1 >= argc) fail(flag + " needs a value");
        match = &o;
        // The extra step skips the value, so the outer loop does not read it as a flag.
        value = argv[++i];
      } else if (arg.rfind(flag + "=", 0) == 0) {
        match = &o;
        // Only the "=" right after the flag separates, so a value may contain more of them:
        // "--db=host=h dbname=d" gives "host=h dbname=d".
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

// The order of the start matters: arguments, log sink, key and site, stores, signal mask,
// listening server, then the write queue, the refresher and the signal thread. The main thread
// then stays in run() until stop() is called, and afterwards ends the helpers before it reads
// their totals.
int main(int argc, char** argv) {
  // Before anything opens a descriptor: a database socket must never be fd 2.
  if (!trivia_server::open_standard_descriptors()) return 2;
  Config c = read_config(argc, argv);
  if (c.db.empty()) fail("--db is required (see --help)");
  if (c.key_file.empty()) fail("--access-key-file is required (see --help)");

  trivia_server::ServerOptions options;
  // Splits at the last colon, so colons within the host stay in it: "::1:8135" gives host "::1"
  // and port "8135". A colon in first place would mean an empty host and is refused.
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
  // hardware_concurrency() may return 0 when the count cannot be determined; at least one worker
  // is needed to serve anything.
  long threads = c.threads.empty() ? (cores ? cores : 1) : positive(c.threads, "--threads", 1024);
  options.header_timeout = std::chrono::milliseconds(positive(c.header_timeout_ms, "--header-timeout-ms", 3600000));
  options.body_timeout = std::chrono::milliseconds(positive(c.body_timeout_ms, "--body-timeout-ms", 3600000));
  auto refresh = std::chrono::milliseconds(positive(c.refresh_ms, "--refresh-ms", 3600000));
  // "0" keeps the default of closing idle connections at once and must bypass positive(), which
  // refuses zero.
  if (c.drain_idle_ms != "0") {
    options.drain_idle =
        std::chrono::milliseconds(positive(c.drain_idle_ms, "--drain-idle-ms", 600000));
  }
  options.write_deadline = std::chrono::milliseconds(positive(c.write_deadline_ms, "--write-deadline-ms", 3600000));
  const long write_queue = positive(c.write_queue, "--write-queue", 1 << 24);
  const long writers = c.writers.empty() ? (trivia_store::is_postgres(c.db) ? 4 : 1)
                                         : positive(c.writers, "--writers", 256);
  const long log_buffer_kib = positive(c.log_buffer_kib, "--log-buffer-kib", 1 << 20);
  // The shift by 20 turns MiB into bytes: the default 64 becomes 67108864. The cast comes first so
  // that the shift is done in size_t; the upper limit of 1 << 20 MiB gives 1 << 40 bytes, which
  // needs a 64-bit size_t.
  options.body_budget_bytes =
      static_cast<std::size_t>(positive(c.body_budget_mib, "--body-budget-mib", 1 << 20)) << 20;
  // 0 switches the rate check off and leaves only the body timeout, so it is let through before
  // positive() can refuse it.
  options.body_min_rate = c.body_min_rate == "0"
                              ? 0
                              : static_cast<std::size_t>(positive(c.body_min_rate, "--body-min-rate", 1 << 30));
  options.body_grace = std::chrono::milliseconds(positive(c.body_grace_ms, "--body-grace-ms", 3600000));
  if (!c.trusted_proxy.empty()) {
    std::string why;
    if (!trivia_server::parse_address_ranges(c.trusted_proxy, options.trusted_proxies, why)) {
      fail("--trusted-proxy: " + why);
    }
  }
  {
    // Every connection is a descriptor: take the most the system allows, and keep some for the
    // server itself (database files and connections, the log pipe, the listening socket).
    rlimit files{};
    // If this call fails, files keeps its zeros, the cap below comes out negative and the start
    // ends with the message about the descriptor limit.
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < files.rlim_max) {
      rlimit raised = files;
      raised.rlim_cur = files.rlim_max;
      // A process may raise its soft limit up to the hard one without privileges. If the call is
      // refused, files keeps the old limit and the cap is computed from what really holds.
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    // Grows with the threads and with the number of stores, which is one per writer plus one for
    // the refresh. With 8 threads and 1 writer it is 64 + 16 + 8 = 88, so a limit of 1024 leaves
    // 936 connections.
    const long reserved = 64 + 2 * threads + 4 * (writers + 1);
    // An unlimited setting is replaced by a fixed 1 << 20 connections. Any other limit is cut to 1
    // << 24 before the cast, so that a huge rlim_t cannot turn into a wrong long.
    const long cap = files.rlim_cur == RLIM_INFINITY
                         ? 1 << 20
                         : static_cast<long>(std::min<rlim_t>(files.rlim_cur, 1 << 24)) - reserved;
    if (cap < 1) fail("the descriptor limit (ulimit -n) leaves no room for connections");
    // A --max-connections above the cap stops the start and is not quietly lowered, since the cap
    // is passed as the largest value allowed.
    options.max_connections = static_cast<std::size_t>(
        c.max_connections.empty() ? cap : positive(c.max_connections, "--max-connections", cap));
  }
  if (c.log_requests != "on" && c.log_requests != "off") fail("--log-requests: expected on or off");
  options.log_requests = c.log_requests == "on";
  if (c.log_time != "on" && c.log_time != "off") fail("--log-time: expected on or off");
  options.log_time = c.log_time == "on";

  // From here on stderr is drained by the log sink: nothing the server writes can block it, and
  // every line starts with its time.
  std::string error;
  auto log_sink = trivia_server::LogSink::start_on_stderr(
      static_cast<std::size_t>(log_buffer_kib) * 1024, error, options.log_time);
  if (!log_sink) fail(error);
  // From here fail() and exit_now() flush the sink before ending. Errors found above this line
  // went directly to stderr.
  g_log_sink = log_sink.get();

  auto key = trivia_server::AccessKey::load(c.key_file, error);
  if (!key) fail(error);
  // The site is read whole before anything opens: a bad one stops the start having touched nothing.
  std::optional<trivia_server::WebRoot> site;
  if (!c.web_root.empty()) {
    // The web key comes out of the key file, so the key has to be loaded before the site.
    site = trivia_server::WebRoot::load(c.web_root, key->web_key(), error);
    if (!site) fail(error);
  }

  // The stores open before any thread starts and before the signals are blocked, so that a
  // start waiting for the write lock (tables to create) still ends at once on SIGTERM. A
  // PostgreSQL database that cannot be reached yet is no reason not to start: the server listens,
  // answers /healthz 503 and writes 503, and every connection keeps trying (with backoff) and
  // sets up the tables and loads the questions once it is reached.
  trivia_server::StoreHealth health(trivia_store::printable_db(c.db));
  std::atomic<bool> store_unusable{false};
  std::atomic<trivia_server::HttpServer*> running{nullptr};
  // Sets the flag before looking at running, while main sets running before looking at the flag.
  // Whichever side comes second sees the other's store, so a store that becomes unusable during
  // the start still stops the server. Both sides may see it, in which case stop() is called twice.
  health.on_unusable([&] {
    store_unusable = true;
    if (auto* s = running.load()) s->stop();
  });
  trivia_store::OpenOptions open_options;
  open_options.wait_for_database = true;
  open_options.observer = &health;
  auto refresh_store = trivia_store::open_store(c.db, open_options);
  // exit_now and not fail, because the store has already printed its line and a second message
  // would only repeat it.
  if (!refresh_store) exit_now(2);  // the store said why, in one line
  auto pictures = trivia_server::PictureFiles::open(
      c.state_dir.empty() ? trivia_server::default_state_dir() : std::filesystem::path(c.state_dir),
      error);
  if (!pictures) fail(error);
  trivia_server::CatalogueHolder holder;
  std::shared_ptr<const trivia_server::Catalogue> catalogue;
  // A store still waiting for its database skips the load; catalogue stays null and the start goes
  // on without questions.
  if (refresh_store->ready()) {
    catalogue = trivia_server::load_catalogue(*refresh_store, *pictures, error);
    // A null catalogue has three causes: with an error text the questions themselves are bad and
    // the start ends; with no text and an unavailable store the start goes on; with no text and a
    // reachable store it ends below.
    if (!catalogue && !error.empty()) fail("catalogue: " + error);
    // A database lost during the load is tried again by the refresh; anything else is the
    // store's own failure (it said why).
    if (!catalogue && !refresh_store->unavailable()) exit_now(2);
  }
  if (catalogue) holder.publish(catalogue);

  std::vector<std::unique_ptr<trivia_store::Store>> writer_stores;
  for (long i = 0; i < writers; ++i) {
    // Each writer gets a store of its own, so with PostgreSQL and the default 4 writers this makes
    // five open stores, counting refresh_store.
    auto store = trivia_store::open_store(c.db, open_options);
    if (!store) exit_now(2);
    writer_stores.push_back(std::move(store));
  }
  if (store_unusable) exit_now(2);  // found at a first connection above (said why)

  // Signals are taken by one waiting thread; every other thread inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // SIGUSR1 is how main wakes the signal thread at the end. It must be blocked like the others,
  // because its default action would end the whole process.
  sigaddset(&signals, SIGUSR1);
  // A new thread starts with its creator's mask, so this must stay above the creation of the
  // server, the write queue, the refresher and signal_waiter. A thread started with these signals
  // unblocked could receive SIGTERM itself and die without draining.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a socket whose peer has gone then fails with EPIPE, an ordinary error, where the
  // default action of SIGPIPE would end the process.
  signal(SIGPIPE, SIG_IGN);

  // Filled in steps: http and writes are set further down, once the server and the queue exist,
  // and all of it before run() starts serving. Every handler gets the address of this one object,
  // so it is declared before the server and outlives it.
  trivia_server::ServerMetrics metrics;
  metrics.version = RIDORI_VERSION;
  metrics.started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  metrics.health = &health;
  metrics.catalogue = &holder;
  metrics.log = log_sink.get();
  std::vector<std::unique_ptr<trivia_server::Handler>> handlers;
  // The number of handlers sets the number of workers, since the server runs one worker thread per
  // handler. They all share the catalogue holder, the health object and, if there is one, the
  // site.
  for (long i = 0; i < threads; ++i) {
    handlers.push_back(std::make_unique<trivia_server::Handler>(*key, holder, &health));
    if (site) handlers.back()->set_web_root(&*site);
    handlers.back()->set_metrics(&metrics);
  }
  auto server = trivia_server::HttpServer::create(options, std::move(handlers), error);
  if (!server) fail(error);
  metrics.http = [&server](std::string& out) { server->write_metrics(out); };
  running = server.get();
  // Catches a store that became unusable before running was set, when the callback found no server
  // to stop. run() is still called below, and the process ends with status 2.
  if (store_unusable) server->stop();

  server->set_log_sink(log_sink.get());
  // Takes over the writer stores, so main must not use writer_stores after this. The queue and the
  // sink are handed to the server before run(), as the server requires.
  trivia_server::WriteQueue write_queue_(std::move(writer_stores),
                                         static_cast<std::size_t>(write_queue), 1024, &health);
  server->set_write_queue(&write_queue_);
  metrics.writes = &write_queue_;
  // Takes over refresh_store; from here on the catalogue is read again only through the refresher,
  // which also does the first load when the database was not reachable above.
  trivia_server::CatalogueRefresher refresher(std::move(refresh_store), holder, *pictures, refresh,
                                              &health);

  // Uses main's local objects by reference, so it must be joined before main returns. Waiting in
  // an ordinary thread, and not in a signal handler, is what allows it to print and to call
  // stop().
  std::thread signal_waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    if (sig == SIGUSR1) return;  // the server stopped on its own (the store became unusable)
    std::fprintf(stderr, "ridori-server: %s, draining (a second one ends the process at once)\n",
                 sig == SIGTERM ? "SIGTERM" : "SIGINT");
    server->stop();
    // The drain ends this thread through SIGUSR1 (see below); another SIGTERM/SIGINT ends all.
    sigwait(&signals, &sig);
    if (sig == SIGUSR1) return;
    // Written past the buffer, because _exit gives the sink no chance to empty it.
    log_sink->write_now("ridori-server: second signal, exiting without draining\n");
    // _exit runs no exit handlers or static destructors, which could otherwise hang or clash with
    // worker threads that are still running.
    _exit(1);
  });

  char questions[512];
  if (catalogue) {
    // snprintf cuts the text to the buffer, so a very long state directory shortens the line and
    // cannot overflow it.
    std::snprintf(questions, sizeof questions, "%zu questions (generation %lld; %.1f MiB of pictures in %s)",
                  catalogue->size(), static_cast<long long>(catalogue->generation()),
                  static_cast<double>(catalogue->picture_bytes()) / (1 << 20), pictures->path().c_str());
  } else {
    std::snprintf(questions, sizeof questions,
                  "no questions yet (loaded once the store is reached; pictures in %s)",
                  pictures->path().c_str());
  }
  // The temporary string made for the site lives until the end of this whole call, so its c_str()
  // stays valid while fprintf reads it.
  std::fprintf(stderr, "ridori-server: %s, %ld threads, at most %zu connections%s%s\n",
               questions, threads, options.max_connections,
               key->size() == 2 ? ", two access keys accepted" : key->size() == 3 ? ", three access keys accepted" : "",
               site ? (", the site under /play/ (" + std::to_string(site->files()) + " files)").c_str() : "");
  // Goes to stdout, apart from the log, so a script can read the real port when 0 was asked for.
  // Without the flush below, the line would sit in the buffer whenever stdout is a pipe or a file.
  std::printf("listening on %s\n", server->local_address().c_str());
  std::fflush(stdout);

  server->run();
  // From here a store that becomes unusable only sets the flag; it no longer calls stop() on a
  // server that has finished, but it still changes the exit status.
  running = nullptr;
  // Ends signal_waiter in whichever sigwait it has reached: the first if the store stopped the
  // server, the second after SIGTERM or SIGINT. As the signal is blocked, it stays pending if the
  // thread is not waiting yet, so the join cannot miss it.
  pthread_kill(signal_waiter.native_handle(), SIGUSR1);
  signal_waiter.join();
  // Stopped only after run() has returned, when no request is left that could still be waiting for
  // its write. The totals are read after both stops, so they are final.
  write_queue_.stop();
  refresher.stop();
  auto t = server->totals();
  auto w = write_queue_.totals();
  std::fprintf(stderr,
               "ridori-server: stopped after %llu requests (2xx %llu, 3xx %llu, 4xx %llu, 5xx %llu)\n",
               static_cast<unsigned long long>(t.requests),
               static_cast<unsigned long long>(t.by_class[2]),
               static_cast<unsigned long long>(t.by_class[3]),
               static_cast<unsigned long long>(t.by_class[4]),
               static_cast<unsigned long long>(t.by_class[5]));
  std::fprintf(stderr,
               "ridori-server: %llu player writes committed in %llu transactions (largest %llu), "
               "%llu answered busy, %llu refused while the store could not be used, %llu failed\n",
               static_cast<unsigned long long>(w.writes), static_cast<unsigned long long>(w.batches),
               static_cast<unsigned long long>(w.largest), static_cast<unsigned long long>(w.busy),
               static_cast<unsigned long long>(w.unavailable), static_cast<unsigned long long>(w.failed));
  // What is still buffered gets a second to reach a slow stderr; then the process ends anyway.
  log_sink->stop(std::chrono::seconds(1));
  // The sink is destroyed when main returns, while this global lives on; clearing it leaves no
  // pointer to a dead object.
  g_log_sink = nullptr;
  // An unusable store is reported as status 2 even though the drain itself went well, so a
  // supervisor can tell it from a requested stop.
  return store_unusable ? 2 : 0;
}
