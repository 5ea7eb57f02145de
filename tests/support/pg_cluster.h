// A throwaway PostgreSQL cluster for tests: initdb into a fresh temporary directory, the server
// listening only on a Unix socket in that directory (a random port number), run as an unprivileged
// user (root drops to "postgres", else "nobody"). Stopped and removed when destroyed; if the test
// process dies first the server gets SIGQUIT and shuts down at once.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace testing_support {

class PgCluster {
 public:
  // Starts a cluster; null with `error` set to one line when PostgreSQL is missing or fails.
  static std::unique_ptr<PgCluster> start(std::string& error);
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // Creates an empty database and returns its libpq connection string.
  std::string create_database(const std::string& name);
  // A database name no other test of any process has used: PREFIX_PID_SERIAL.
  static std::string unique_name(const std::string& prefix);
  // The libpq connection string of database `name` (key=value form).
  std::string conninfo(const std::string& name) const;
  // The same as a postgresql:// URI.
  std::string uri(const std::string& name) const;

  // Stops the server (fast shutdown) and starts it again on the same socket: "the database went
  // away" cases. Both return false with the server log on stderr when they fail.
  bool stop();
  bool start_again();

  // Runs one statement in database `name`; the first column of the first row ("" when none).
  // Sets `ok` to false (when given) on an error.
  std::string query(const std::string& name, const std::string& sql, bool* ok = nullptr) const;

  const std::string& dir() const { return dir_; }

 private:
  PgCluster() = default;
  bool launch(std::string& error);

  std::string dir_;
  std::string bin_;
  int port_ = 0;
  pid_t pid_ = -1;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool drop_privileges_ = false;
};

// One cluster for the whole test process, started at first use and stopped at exit; null (and
// `error` set) when it cannot start.
PgCluster* shared_pg_cluster(std::string& error);

// A fresh empty database in the shared cluster, named by unique_name(prefix).
struct PgDatabase {
  PgCluster* cluster = nullptr;  // null (and `error` set) when the cluster cannot start
  std::string name, conninfo;
};
PgDatabase fresh_pg_database(const std::string& prefix, std::string& error);

}  // namespace testing_support
