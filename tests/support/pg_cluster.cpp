/*
 * Runs a private PostgreSQL server as a child process and gives tests databases in it. start()
 * chooses the binaries, the directory, the user and the port, then launch() creates the data
 * directory if needed, starts the server and waits until it accepts connections. stop() and
 * start_again() share that state: pid_ tells whether a server is thought to run, while dir_ and
 * port_ stay fixed for the life of the object. Tests usually come in through fresh_pg_database(),
 * which starts the shared cluster on first use.
 */
#include "tests/support/pg_cluster.h"

#include "tests/support/files.h"

#include <atomic>

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

constexpr const char* kSuperuser = "ridori";

// The newest installed server's bin directory (RIDORI_PG_BINDIR overrides), or "".
std::string find_bindir() {
  // The override is taken as it stands, with no look for initdb in it; a wrong path shows up later
  // as a failed initdb. Set to an empty string, it makes start() report that no server was found.
  if (const char* env = std::getenv("RIDORI_PG_BINDIR")) return env;
  std::string best;
  int best_version = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    // Versions compare as numbers, so 15 beats 9, which it would not as text. A name that does not
    // start with a number becomes 0 and is passed over. If the parent directory is missing, the
    // loop has no rounds and the result is "".
    int v = std::atoi(e.path().filename().c_str());
    if (v > best_version && std::filesystem::exists(e.path() / "bin/initdb")) {
      best_version = v;
      best = (e.path() / "bin").string();
    }
  }
  return best;
}

}  // namespace

std::unique_ptr<PgCluster> PgCluster::start(std::string& error) {
  // The constructor is private, which rules out make_unique. Owning the object from here on means
  // that every early return runs the destructor, which removes the directory once dir_ is set.
  std::unique_ptr<PgCluster> c(new PgCluster());
  c->bin_ = find_bindir();
  if (c->bin_.empty()) {
    error = "no PostgreSQL server under /usr/lib/postgresql (scripts/bootstrap installs postgresql-15)";
    return nullptr;
  }
  char templ[] = "/tmp/ridori-pg-XXXXXX";
  if (!mkdtemp(templ)) {
    error = "cannot make a temporary directory";
    return nullptr;
  }
  c->dir_ = templ;
  if (geteuid() == 0) {
    // initdb refuses to run as root: the cluster belongs to an unprivileged user.
    const passwd* pw = getpwnam("postgres");
    if (!pw) pw = getpwnam("nobody");
    if (!pw) {
      error = "running as root and neither a postgres nor a nobody user exists";
      return nullptr;
    }
    c->uid_ = pw->pw_uid;
    c->gid_ = pw->pw_gid;
    c->drop_privileges_ = true;
    // mkdtemp gives the directory to root with access for its owner only, so the unprivileged user
    // could not create data, log or socket in it without this.
    if (chown(templ, c->uid_, c->gid_) != 0) {
      error = std::string("cannot hand ") + templ + " to the cluster's user";
      return nullptr;
    }
  }
  std::random_device rd;
  // The result lies between 20000 and 59999.
  c->port_ = 20000 + static_cast<int>(rd() % 40000);  // only names the socket file in dir_
  if (!c->launch(error)) return nullptr;
  return c;
}

bool PgCluster::launch(std::string& error) {
  // An existing data directory means a restart: initdb is skipped and the databases made earlier
  // are still there.
  const bool first = !std::filesystem::exists(dir_ + "/data");
  auto spawn = [&](const std::vector<std::string>& argv, bool tie_to_parent) -> pid_t {
    // Taken before the fork, so that the child can tell whether its parent died before prctl took
    // effect; no signal would come for a death that early.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (drop_privileges_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) {
      _exit(126);
    }
    // After the user change, which would clear it: the server ends with the test process.
    if (tie_to_parent && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)) _exit(125);
    // Opened after the user change, so the log belongs to the cluster's user. Appending keeps the
    // output of initdb and of earlier runs when the server is started again.
    int log = open((dir_ + "/log").c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  };
  if (first) {
    // The superuser named here is the one conninfo() and uri() connect as, and neither of them
    // carries a password.
    pid_t pid = spawn({bin_ + "/initdb", "-D", dir_ + "/data", "-U", kSuperuser, "-A", "trust",
                       "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                      false);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's own exit codes land here too: 126 for a failed user change, 127 for a failed
    // execv.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      error = "initdb failed: " + read_file(dir_ + "/log");
      return false;
    }
  }
  // The server runs in the foreground as a direct child, so pid_ is the process that stop() has to
  // signal. The durability settings are off for speed, as the data need not outlive a crash of the
  // machine.
  pid_ = spawn({bin_ + "/postgres", "-D", dir_ + "/data", "-k", dir_, "-p", std::to_string(port_),
                "-c", "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off",
                "-c", "full_page_writes=off", "-c", "shared_buffers=32MB", "-c",
                "max_connections=200"},
               true);
  const std::string ping = conninfo("postgres");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // A started process does not accept connections at once; PQping reports OK only when it does.
    // The database "postgres" is one that initdb creates.
    if (PQping(ping.c_str()) == PQPING_OK) return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error = "the PostgreSQL server did not start: " + read_file(dir_ + "/log");
  return false;
}

PgCluster::~PgCluster() {
  stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool PgCluster::stop() {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGINT);  // fast shutdown: sessions are ended, nothing waits for clients
  const bool stopped = testing_support::wait_or_kill(pid_, std::chrono::seconds(20)).has_value();
  // With pid_ reset, a second stop(), such as the one from the destructor, does nothing, and
  // start_again() is free to launch.
  pid_ = -1;
  if (stopped) return true;
  std::fprintf(stderr, "PostgreSQL did not stop in time: %s\n", read_file(dir_ + "/log").c_str());
  return false;
}

bool PgCluster::start_again() {
  if (pid_ > 0) return true;
  std::string error;
  // launch() uses the same dir_ and port_ again, so connection strings handed out before the stop
  // remain valid.
  if (launch(error)) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

std::string PgCluster::conninfo(const std::string& name) const {
  return "host=" + dir_ + " port=" + std::to_string(port_) + " user=" + kSuperuser +
         " dbname=" + name;
}

std::string PgCluster::uri(const std::string& name) const {
  // The socket directory goes in the query part, where it needs no escaping of its slashes.
  return "postgresql://" + std::string(kSuperuser) + "@/" + name + "?host=" + dir_ +
         "&port=" + std::to_string(port_);
}

std::string PgCluster::unique_name(const std::string& prefix) {
  // The pid keeps processes apart and the atomic counter keeps threads apart: prefix "quiz" in
  // process 4242 gives quiz_4242_0, then quiz_4242_1.
  static std::atomic<int> serial{0};
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
}

std::string PgCluster::create_database(const std::string& name) {
  bool ok = true;
  // A database is created from within another one, here "postgres". The quotes keep the name's
  // upper and lower case.
  query("postgres", "CREATE DATABASE \"" + name + "\"", &ok);
  if (!ok) std::fprintf(stderr, "cannot create database %s\n", name.c_str());
  return conninfo(name);
}

std::string PgCluster::query(const std::string& name, const std::string& sql, bool* ok) const {
  PGconn* c = PQconnectdb(conninfo(name).c_str());
  std::string out;
  bool good = PQstatus(c) == CONNECTION_OK;
  if (good) {
    PGresult* r = PQexec(c, sql.c_str());
    auto st = PQresultStatus(r);
    good = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
    if (st == PGRES_TUPLES_OK && PQntuples(r) > 0) {
      // A NULL value has length 0 and so gives "", the same as no row at all.
      out.assign(PQgetvalue(r, 0, 0), static_cast<std::size_t>(PQgetlength(r, 0, 0)));
    }
    if (!good) std::fprintf(stderr, "%s: %s", sql.c_str(), PQresultErrorMessage(r));
    PQclear(r);
  } else {
    std::fprintf(stderr, "cannot connect: %s", PQerrorMessage(c));
  }
  PQfinish(c);
  if (ok) *ok = good;
  return out;
}

PgCluster* shared_pg_cluster(std::string& error) {
  static std::string start_error;
  // start_error is declared first because this initializer writes to it. The start is tried once
  // per process: after a failure, later calls return null with the same message.
  static std::unique_ptr<PgCluster> cluster = PgCluster::start(start_error);
  error = start_error;
  return cluster.get();
}

PgDatabase fresh_pg_database(const std::string& prefix, std::string& error) {
  PgDatabase db;
  db.cluster = shared_pg_cluster(error);
  if (!db.cluster) return db;
  db.name = PgCluster::unique_name(prefix);
  db.conninfo = db.cluster->create_database(db.name);
  return db;
}

}  // namespace testing_support
