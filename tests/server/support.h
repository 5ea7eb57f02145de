// Test support for the trivia server: running the real binaries, talking HTTP over loopback,
// building packs and reading the database back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/trivia_wire.h"
#include "tests/support/files.h"

struct sqlite3;

namespace server_test {

inline constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// The wire's marker and paths as strings, ready to concatenate.
inline const std::string kMarker(trivia_wire::kResultMarker);
inline const std::string kQuestion(trivia_wire::kQuestionPath);
inline const std::string kRegister(trivia_wire::kRegisterPath);
inline const std::string kCount(trivia_wire::kCountPath);
inline const std::string kReport(trivia_wire::kReportPath);

// A fresh directory removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

using testing_support::read_file;
using testing_support::write_file;

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};
// Runs a program to its end and collects its output.
RunResult run_program(const std::vector<std::string>& argv);
RunResult admin(const std::filesystem::path& db, const std::vector<std::string>& args);
// The same with another build's admin tool.
RunResult admin_of(const std::string& program, const std::filesystem::path& db,
                   const std::vector<std::string>& args);

// The real ridori-server on a free loopback port, stopped with SIGTERM when destroyed.
class ServerProcess {
 public:
  // Starts the server on db (a SQLite path or a PostgreSQL connection string) with the key file and
  // extra flags; fails the test when it does not announce its address. Its stderr goes to a log
  // file (see log()), or to `stderr_fd` when given (not owned).
  ServerProcess(const std::filesystem::path& db, const std::filesystem::path& key_file,
                const std::vector<std::string>& extra = {}, int stderr_fd = -1);
  // Another build's server (`program`), started with only the flags every build knows.
  struct Other {
    std::string program;
  };
  ServerProcess(const Other& other, const std::filesystem::path& db,
                const std::filesystem::path& key_file);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // Waits for the process to end and returns its exit status (-1 if killed or timed out).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::string log() const;  // what the server wrote to stderr so far
  // Its --state-dir (where its picture file lives): LOG.state; an `extra` --state-dir wins.
  const std::filesystem::path& state_dir() const { return state_dir_; }
  // True once the log holds `text`; the server writes its log from a thread of its own, so a line
  // may land after the reply that followed it.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  void start(const std::vector<std::string>& argv, int stderr_fd);
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path log_path_;
  std::filesystem::path state_dir_;
  bool temporary_log_ = false;
};

struct HttpResponse {
  bool received = false;  // false when the connection ended without a full response
  int status = 0;
  std::string content_type;
  std::string retry_after;  // the Retry-After header, "" when absent
  bool keep_alive = false;  // the connection stays open after it
  std::string body;
};

// One keep-alive client connection (blocking, with a 5 s receive timeout), from
// `local_address` when given (any 127.x.y.z is this machine too: a second client address).
class HttpConnection {
 public:
  explicit HttpConnection(int port, const std::string& local_address = {});
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const;
  HttpResponse request(const std::string& method, const std::string& target,
                       const std::string& body = {},
                       const std::map<std::string, std::string>& headers = {});
  // False when the connection would not take them (closed or reset).
  bool send_raw(const std::string& bytes);
  HttpResponse read_response();
  // The bytes that arrive until none came for `quiet` (or the connection ended).
  std::string read_raw(std::chrono::milliseconds quiet);
  // True when bytes (or the end of the connection) arrive within `limit`; reads nothing.
  bool readable_within(std::chrono::milliseconds limit);
  // True when the server closes the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

HttpResponse post(int port, const std::string& path, const std::string& body);
// Bodies of the game's exchanges with the test key.
std::string register_body(const std::string& device, int level);
std::string report_body(long long user, int level);
std::string count_body();
// The number after the marker of a 200 reply; -1 for anything else.
long long marker_value(const HttpResponse& r);
HttpResponse get(int port, const std::string& path);
// Whether a new connection to the port is accepted at all.
bool can_connect(int port);

// A small reader of the Prometheus text format: every sample as "name{labels}" -> value (labels
// as the server wrote them). Checks what a scraper relies on: a TYPE line before a family's first
// sample, names and labels well formed, numbers that parse, each sample once, and for every
// histogram cumulative buckets ending in +Inf equal to its count. Adds a test failure otherwise.
std::map<std::string, double> read_metrics(const std::string& text);

// Picture fixtures made with SDL_image.
std::string make_png(int w, int h);
std::string make_jpeg(int w, int h);
// w x h pixels of noise from `seed`, which PNG cannot shrink: about 3 x w x h bytes.
std::string make_noise_png(int w, int h, unsigned seed);
// A PNG signature and IHDR declaring w x h, with no image data behind it.
std::string png_header_only(std::uint32_t w, std::uint32_t h);
// A JPEG start, an APP0 segment and a frame header declaring w x h, with no image data.
std::string jpeg_header_only(std::uint16_t w, std::uint16_t h);

// Every row of every table, as text, for "nothing changed" checks.
std::string dump_database(const std::filesystem::path& db);
// Runs `sql` on the database with a connection of its own (fails the test on an error).
void exec_sql(const std::filesystem::path& db, const std::string& sql);
// The PNG the SQLite store holds for question `question_id` ("" when none).
std::string stored_picture(const std::filesystem::path& db, std::int64_t question_id);
// Runs a one-column query and returns the first row's value as text ("" when none).
std::string query_one(const std::filesystem::path& db, const std::string& sql);

// Another process's connection holding the SQLite database's write lock until release().
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::filesystem::path& db);
  ~WriteLockHolder();
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;
  void release();

 private:
  sqlite3* db_ = nullptr;
  bool held_ = true;
};

inline const char* kPackHeader = "position,question,correct,wrong1,wrong2,wrong3,picture,licence\n";

}  // namespace server_test
