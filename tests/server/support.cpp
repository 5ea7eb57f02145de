/*
 * Runs the server and its tools as child processes, talks HTTP to the server, and looks into its
 * SQLite file from outside. A ServerProcess forks the server on a port the kernel picks, reads
 * that port from the first line on its stdout, and sends the rest of its output to a log file that
 * failures quote. An HttpConnection then reaches that port, either through a whole request or by
 * raw bytes, and both ways share one read buffer. Helpers in the lower half make pictures, check
 * metrics text and read, lock or change the database on connections of their own. Most problems
 * are recorded as test failures, not thrown, so a helper can return an empty or partial result
 * after one.
 */
#include "support.h"

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <cmath>
#include <algorithm>
#include <sstream>
#include <thread>

namespace server_test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

TempDir::TempDir() {
  std::random_device rd;
  // The process id and a random number keep the directories of test programs running at the same
  // time apart.
  path_ = std::filesystem::temp_directory_path() /
          ("ridori-server-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}
TempDir::~TempDir() {
  // With an error_code, remove_all reports a failure there and does not throw it out of a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Starts argv[0] with the two descriptors as its stdout and stderr and returns without waiting.
// execv does not search PATH, so argv[0] has to be a path. The descriptors stay the caller's to
// close.
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  // The pointer array is built before the fork: a child of a process with several threads may only
  // make async-signal-safe calls until it execs, and allocating memory is not one.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test program, which would otherwise run or be written twice.
    _exit(127);
  }
  return pid;
}

// A process ended by a signal gives -1, which no normal exit status (0 to 255) can equal.
int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

}  // namespace

// Output goes to files, not pipes, so the child cannot block on a full pipe while waitpid waits
// for it. There is no time limit: the call lasts as long as the program does.
RunResult run_program(const std::vector<std::string>& argv) {
  TempDir tmp;
  int out = open((tmp / "out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  int err = open((tmp / "err").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  pid_t pid = spawn(argv, out, err);
  close(out);
  close(err);
  RunResult r;
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = exit_status(ws);
  r.out = read_file(tmp / "out");
  r.err = read_file(tmp / "err");
  return r;
}

RunResult admin(const std::filesystem::path& db, const std::vector<std::string>& args) {
  return admin_of(RIDORI_ADMIN_BIN, db, args);
}

// The database option stands before the caller's arguments, so {"init"} runs as: program --db path
// init.
RunResult admin_of(const std::string& program, const std::filesystem::path& db,
                   const std::vector<std::string>& args) {
  std::vector<std::string> argv{program, "--db", db.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

ServerProcess::ServerProcess(const std::filesystem::path& db, const std::filesystem::path& key_file,
                             const std::vector<std::string>& extra, int stderr_fd) {
  // Anything with '=' or "://" in it is taken for a connection string, for example "host=h
  // dbname=d". A file path must therefore contain neither.
  const std::string name = db.string();
  if (name.find('=') == std::string::npos && name.find("://") == std::string::npos) {
    log_path_ = name + ".server.log";
  } else {  // a PostgreSQL connection string: the log goes to a file of its own
    // The counter separates the logs of several servers started by one test program, the process
    // id those of different programs.
    static int serial = 0;
    log_path_ = std::filesystem::temp_directory_path() /
                ("ridori-server-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".log");
    temporary_log_ = true;
  }
  // The server starts only on a store that exists: a new SQLite file is made as an operator
  // makes one.
  if (log_path_ == name + ".server.log" && !std::filesystem::exists(db)) {
    const RunResult init = admin(db, {"init"});
    if (init.status != 0) ADD_FAILURE() << "ridori-admin init: " << init.err;
  }
  state_dir_ = log_path_.string() + ".state";
  // Port 0 lets the kernel choose a free port, so tests can run side by side. The extra flags
  // follow these defaults, and one like --threads may thus appear twice on the command line.
  std::vector<std::string> argv{RIDORI_SERVER_BIN, "--listen", "127.0.0.1:0", "--threads", "2",
                                "--db", db.string(), "--access-key-file", key_file.string(),
                                "--state-dir", state_dir_.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  start(argv, stderr_fd);
}

// Runs a different server program with the basic flags only. It passes no state directory and
// creates no database, and since the log is placed beside db, db has to be a file path.
ServerProcess::ServerProcess(const Other& other, const std::filesystem::path& db,
                             const std::filesystem::path& key_file) {
  log_path_ = db.string() + ".server.log";
  start({other.program, "--listen", "127.0.0.1:0", "--threads", "2", "--db", db.string(),
         "--access-key-file", key_file.string()},
        -1);
}

// Returns once the server has printed its listening line, so a test can connect straight away. A
// failed start is recorded as a test failure and leaves port_ unset here, but pid_ stays set and
// the destructor still ends the process.
void ServerProcess::start(const std::vector<std::string>& argv, int stderr_fd) {
  int pipefd[2];
  if (pipe(pipefd) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // A descriptor passed in remains the caller's and is not closed here. The server's messages then
  // go there, and log() will not show them.
  int err = stderr_fd >= 0 ? stderr_fd : open(log_path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  pid_ = spawn(argv, pipefd[1], err);
  // The parent's copy of the write end must go, or read would not see end of file when the server
  // dies early and the loop would run to its deadline.
  close(pipefd[1]);
  if (stderr_fd < 0) close(err);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // Polling in slices of 100 ms lets the loop look at the deadline even when nothing arrives.
    // The line may come in pieces, so they are gathered until the newline.
    pollfd p{pipefd[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(pipefd[0]);
  const std::string prefix = "listening on 127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "server did not start: '" << line << "' log: " << log();
    return;
  }
  port_ = std::stoi(line.substr(prefix.size()));
}

// A server still running is stopped here and has to exit with 0, or the test fails. A test that
// expects another status calls wait() itself, which clears pid_ and so skips this check.
ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (wait() != 0) ADD_FAILURE() << "server did not exit cleanly; log: " << log();
  }
  if (temporary_log_) {
    std::error_code ec;
    std::filesystem::remove(log_path_, ec);
    std::filesystem::remove_all(state_dir_, ec);
  }
}

void ServerProcess::signal(int sig) const { ::kill(pid_, sig); }

// Rereads the whole log every 20 ms, so text written before the call counts too. The text is
// looked for before the clock, and even a limit of zero gets one look.
bool ServerProcess::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gives the exit status, or -1 when there is no process, when no wait status came back, or when a
// signal ended it. The status can be had once: a second call returns -1.
int ServerProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const std::optional<int> ws = testing_support::wait_or_kill(pid_, limit);
  // Cleared because the process is gone and its id may be reused; the destructor must not signal
  // it.
  pid_ = -1;
  return ws ? exit_status(*ws) : -1;
}

std::string ServerProcess::log() const { return read_file(log_path_); }

// The socket is built on ioc, so ioc has to be declared first and is destroyed last. The buffer
// keeps bytes that arrived beyond the end of one response for the next read.
struct HttpConnection::Impl {
  net::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer;
  bool ok = false;
};

HttpConnection::HttpConnection(int port, const std::string& local_address)
    : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  if (!local_address.empty()) {
    impl_->socket.open(tcp::v4(), ec);
    if (!ec) impl_->socket.bind(tcp::endpoint(net::ip::make_address(local_address), 0), ec);
    if (ec) ADD_FAILURE() << "cannot bind to " << local_address << ": " << ec.message();
  }
  impl_->socket.connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  // A refused connection is no test failure by itself: can_connect() relies on asking connected()
  // afterwards.
  impl_->ok = !ec;
  if (impl_->ok) {
    timeval tv{5, 0};
    setsockopt(impl_->socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
}
// Defined here because unique_ptr needs the complete Impl to destroy it.
HttpConnection::~HttpConnection() = default;

bool HttpConnection::connected() const { return impl_->ok; }

HttpResponse HttpConnection::request(const std::string& method, const std::string& target,
                                     const std::string& body,
                                     const std::map<std::string, std::string>& headers) {
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  // Sends the method's text as given, even one the library has no verb for.
  req.method_string(method);
  req.set(http::field::host, "127.0.0.1");
  // set replaces a field of the same name, so a caller may override Host.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Fills in Content-Length from the body, after the caller's headers. A POST with an empty body
  // gets a length of 0, while a GET without a body is sent untouched.
  if (method == "POST" || !body.empty()) req.prepare_payload();
  beast::error_code ec;
  http::write(impl_->socket, req, ec);
  if (ec) return {};
  return read_response();
}

bool HttpConnection::send_raw(const std::string& bytes) {
  beast::error_code ec;
  net::write(impl_->socket, net::buffer(bytes), ec);
  return !ec;
}

// Takes what earlier reads left in the buffer, then whatever arrives until the line has been
// silent for the quiet time, the peer closes or an error occurs. The limit applies to each gap,
// not to the whole read.
std::string HttpConnection::read_raw(std::chrono::milliseconds quiet) {
  std::string out(static_cast<const char*>(impl_->buffer.data().data()), impl_->buffer.size());
  impl_->buffer.clear();
  const int fd = impl_->socket.native_handle();
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, static_cast<int>(quiet.count())) > 0; p.revents = 0) {
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// On a failed read, received is not set, which tells a lost connection from an answer of any
// status.
HttpResponse HttpConnection::read_response() {
  HttpResponse r;
  std::optional<http::response_parser<http::string_body>> parser;
  do {  // interim 1xx replies (100 Continue) precede the real one
    // A parser handles one message only, so each round needs a new one.
    parser.emplace();
    parser->body_limit(64 * 1024 * 1024);
    beast::error_code ec;
    http::read(impl_->socket, impl_->buffer, *parser, ec);
    if (ec) return r;
  } while (parser->get().result_int() / 100 == 1);
  const auto& res = parser->get();
  r.received = true;
  r.status = static_cast<int>(res.result_int());
  r.content_type = std::string(res[http::field::content_type]);
  r.retry_after = std::string(res[http::field::retry_after]);
  r.keep_alive = res.keep_alive();
  r.body = res.body();
  return r;
}

bool HttpConnection::readable_within(std::chrono::milliseconds limit) {
  // Bytes already taken off the socket would not show up in poll.
  if (impl_->buffer.size() > 0) return true;
  pollfd p{impl_->socket.native_handle(), POLLIN, 0};
  return poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

// True when the peer has closed or reset the connection within the limit. If data is waiting
// instead, the answer is false and one byte of it is consumed, so call this where no further
// response is to be read.
bool HttpConnection::closed_within(std::chrono::milliseconds limit) {
  pollfd p{impl_->socket.native_handle(), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char c;
  return ::recv(impl_->socket.native_handle(), &c, 1, MSG_DONTWAIT) <= 0;
}

// Opens a connection for this one request, so several threads can call it at once without sharing
// anything.
HttpResponse post(int port, const std::string& path, const std::string& body) {
  HttpConnection c(port);
  return c.request("POST", path, body);
}

std::string register_body(const std::string& device, int level) {
  return "device_id=" + device + "&device_type=Android&game=RIDORI&category_id=135&level=" +
         std::to_string(level) + "&key=" + kKey;
}
std::string report_body(long long user, int level) {
  return "user_id=" + std::to_string(user) + "&level=" + std::to_string(level) + "&key=" + kKey;
}
std::string count_body() { return std::string("category_id=135&key=") + kKey; }

// Reads the number right after the marker; other statuses and bodies give -1. stoll stops at the
// first character that is no digit, so a body of marker plus "12^x" gives 12.
long long marker_value(const HttpResponse& r) {
  if (r.status != 200 || r.body.rfind(kMarker, 0) != 0) return -1;
  return std::stoll(r.body.substr(kMarker.size()));
}

// Parses the metrics text strictly and returns each sample under its name and labels exactly as
// written. Every fault found is recorded as a test failure and parsing goes on, so one run shows
// them all.
std::map<std::string, double> read_metrics(const std::string& text) {
  static const std::regex type_line(R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)$)");
  static const std::regex help_line(R"(^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .+$)");
  static const std::regex sample_line(
      R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="[^"\\\n]*")(,[a-zA-Z_][a-zA-Z0-9_]*="[^"\\\n]*")*\})? (\S+)$)");
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;
  std::istringstream in(text);
  int line_number = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    std::smatch m;
    if (std::regex_match(line, m, type_line)) {
      if (!types.emplace(m[1], m[2]).second) ADD_FAILURE() << "metrics: second TYPE for " << m[1];
      continue;
    }
    if (std::regex_match(line, m, help_line)) continue;
    if (!std::regex_match(line, m, sample_line)) {
      ADD_FAILURE() << "metrics line " << line_number << " does not parse: " << line;
      continue;
    }
    std::string family = m[1];
    // A histogram's samples carry a suffix its TYPE line lacks: t_bucket belongs to t if t was
    // declared a histogram. A counter named jobs_count keeps its full name, as there is no
    // histogram called jobs.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      if (family.ends_with(suffix) && types.count(family.substr(0, family.size() - std::strlen(suffix))) &&
          types[family.substr(0, family.size() - std::strlen(suffix))] == "histogram") {
        family = family.substr(0, family.size() - std::strlen(suffix));
      }
    }
    if (!types.count(family)) ADD_FAILURE() << "metrics: sample before its TYPE: " << line;
    const std::string value = m[5];
    char* end = nullptr;
    // end stays null for +Inf, so the check below must compare the text before it looks at *end.
    const double v = value == "+Inf" ? HUGE_VAL : std::strtod(value.c_str(), &end);
    if (value != "+Inf" && (end == value.c_str() || *end != '\0')) ADD_FAILURE() << "metrics: bad value: " << line;
    const std::string key = line.substr(0, line.size() - value.size() - 1);
    if (!samples.emplace(key, v).second) ADD_FAILURE() << "metrics: sample twice: " << line;
  }
  // Histograms: buckets of one series rise to +Inf, which equals the count.
  for (const auto& [name, type] : types) {
    if (type != "histogram") continue;
    std::map<std::string, std::vector<std::pair<double, double>>> series;  // labels without le
    static const std::regex le_label(R"re(,?le="([^"]*)")re");
    for (const auto& [key, v] : samples) {
      if (!key.starts_with(name + "_bucket{")) continue;
      std::smatch m;
      // Skips the 7 characters of "_bucket" and keeps the braces. Taking le out of
      // {path="/x",le="0.5"} leaves {path="/x"}, the key shared by all buckets of that series and
      // by its count.
      std::string labels = key.substr(name.size() + 7);
      if (!std::regex_search(labels, m, le_label)) {
        ADD_FAILURE() << "metrics: bucket without le: " << key;
        continue;
      }
      const double le = m[1] == "+Inf" ? HUGE_VAL : std::stod(m[1]);
      series[std::regex_replace(labels, le_label, "")].emplace_back(le, v);
    }
    for (auto& [labels, buckets] : series) {
      // The samples come in text order, where le="10" stands before le="5", so they are sorted by
      // number before neighbours are compared.
      std::sort(buckets.begin(), buckets.end());
      for (std::size_t i = 1; i < buckets.size(); ++i) {
        if (buckets[i].second < buckets[i - 1].second) ADD_FAILURE() << "metrics: " << name << labels << " buckets fall";
      }
      if (buckets.empty() || buckets.back().first != HUGE_VAL) {
        ADD_FAILURE() << "metrics: " << name << labels << " has no +Inf bucket";
        continue;
      }
      const std::string count = name + "_count" + labels;
      if (!samples.count(count) || samples[count] != buckets.back().second) {
        ADD_FAILURE() << "metrics: " << count << " is not the +Inf bucket";
      }
    }
  }
  return samples;
}

HttpResponse get(int port, const std::string& path) {
  HttpConnection c(port);
  return c.request("GET", path);
}

bool can_connect(int port) { return HttpConnection(port).connected(); }

namespace {

// Encodes a picture of one flat colour by way of a temporary file. The bytes are read back before
// tmp goes out of scope and deletes it.
std::string save_surface(int w, int h, bool jpeg) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 200, 30, 40, 255));
  TempDir tmp;
  auto p = tmp / "pic";
  if (jpeg) IMG_SaveJPG(s, p.c_str(), 90);
  else IMG_SavePNG(s, p.c_str());
  SDL_FreeSurface(s);
  return read_file(p);
}

}  // namespace

std::string make_png(int w, int h) { return save_surface(w, h, false); }

// Random pixels hardly compress, so the file is about 3 * w * h bytes: some 30,000 for 100 by 100.
// The same seed gives the same pixels.
std::string make_noise_png(int w, int h, unsigned seed) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
  std::mt19937 noise(seed);
  for (int y = 0; y < h; ++y) {
    // Rows are found by pitch, not by 3 * w, because a row may be padded at its end.
    auto* row = static_cast<Uint8*>(s->pixels) + static_cast<std::size_t>(y) * s->pitch;
    for (int x = 0; x < 3 * w; ++x) row[x] = static_cast<Uint8>(noise());
  }
  TempDir tmp;
  auto p = tmp / "pic";
  IMG_SavePNG(s, p.c_str());
  SDL_FreeSurface(s);
  return read_file(p);
}
std::string make_jpeg(int w, int h) { return save_surface(w, h, true); }

// Makes only the start of a PNG, 33 bytes with no pixel data, so a test can claim huge dimensions
// at no cost. The explicit lengths are needed because the literals contain zero bytes, where a
// plain string constructor would stop.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {w, h}) {
    // Highest byte first: a width of 300 is written as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  }
  s += std::string("\x08\x02\0\0\0\0\0\0\0", 9);
  return s;
}

std::string jpeg_header_only(std::uint16_t w, std::uint16_t h) {
  std::string s("\xFF\xD8", 2);
  s += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  s += std::string("\xFF\xC0\x00\x11\x08", 5);
  // The height comes before the width here, unlike in the PNG header, each as two bytes with the
  // high one first.
  for (std::uint16_t v : {h, w}) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
  }
  s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return s;
}

namespace {

struct Db {
  explicit Db(const std::filesystem::path& p) {
    sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  }
  ~Db() { sqlite3_close_v2(db); }
  // Returns each row as its columns with a '|' after every one, the last included, so callers cut
  // one character off the end. NULL and empty text look alike.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        // The value is fetched before its length because fetching may convert it: the number 42
        // becomes the two bytes "42". The pointer is null for NULL and for an empty blob, and a
        // string must not be built from that.
        const void* b = sqlite3_column_blob(s, i);
        row += std::string(static_cast<const char*>(b ? b : ""),
                           static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        row += '|';
      }
      out.push_back(row);
    }
    sqlite3_finalize(s);
    return out;
  }
  sqlite3* db = nullptr;
};

}  // namespace

// Writes every table out as text, in a fixed order of names and rowids, so equal contents give
// equal strings that a test can compare before and after. Each table needs a rowid for this.
std::string dump_database(const std::filesystem::path& db) {
  Db d(db);
  std::string out;
  for (const auto& table : d.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::string name = table.substr(0, table.size() - 1);
    out += "== " + name + "\n";
    for (const auto& row : d.rows("SELECT * FROM \"" + name + "\" ORDER BY rowid")) out += row + "\n";
  }
  return out;
}

WriteLockHolder::WriteLockHolder(const std::filesystem::path& db) {
  EXPECT_EQ(sqlite3_open(db.c_str(), &db_), SQLITE_OK);
  // IMMEDIATE takes the write lock now; a plain BEGIN would take it only at the first write.
  // Nothing is written, so the later ROLLBACK changes no data.
  EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
}
WriteLockHolder::~WriteLockHolder() {
  release();
  sqlite3_close(db_);
}
// held_ makes a second call do nothing, so the destructor can follow an explicit release.
void WriteLockHolder::release() {
  if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  held_ = false;
}

// Gives the first row without its final '|', so two columns come back as "a|b". No row and a
// single NULL both give an empty string.
std::string query_one(const std::filesystem::path& db, const std::string& sql) {
  Db d(db);
  auto rows = d.rows(sql);
  if (rows.empty()) return "";
  return rows[0].substr(0, rows[0].size() - 1);
}

// The picture may contain zero bytes or '|' itself and still comes back whole, since rows are
// built by length and only the last character is cut.
std::string stored_picture(const std::filesystem::path& db, std::int64_t question_id) {
  return query_one(db, "SELECT b.png FROM pictures p JOIN picture_bytes b ON b.digest = p.digest "
                       "WHERE p.question_id = " + std::to_string(question_id));
}

void exec_sql(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* d = nullptr;
  sqlite3_open(db.c_str(), &d);
  char* error = nullptr;
  if (sqlite3_exec(d, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (error ? error : "?");
  }
  // SQLite allocated the message, so SQLite has to free it; a null pointer is allowed here.
  sqlite3_free(error);
  sqlite3_close(d);
}

}  // namespace server_test
