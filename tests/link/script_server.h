// A scripted HTTP server on loopback for the link's tests: every request is recorded and answered
// with whatever the test's handler says, including the faults a real server or network can produce
// (a truncated body, an endless chunked body, a slow drip, a dropped connection). http, or https
// with a certificate the test made. Shares nothing with the real trivia server.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace link_test {

struct SeenRequest {
  std::string method;
  std::string target;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct Reply {
  enum class Kind {
    normal,           // status, headers and body
    truncated,        // declares twice the body's length, sends the body, closes
    endless_chunked,  // a chunked body that never ends
    drip,             // declares a long body and sends one byte every 20 ms
    close,            // closes the connection without answering
    raw,              // sends the body's bytes as they are (no status line unless it holds one), closes
  };
  Kind kind = Kind::normal;
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static Reply text(std::string body, int status = 200) { return {Kind::normal, status, std::move(body), {}}; }
  static Reply fault(Kind kind, std::string body = "") { return {kind, 200, std::move(body), {}}; }
};

class ScriptServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;
  struct Tls {
    std::string cert_file, key_file;  // PEM
  };

  // Listens on 127.0.0.1 at a free port and serves on a thread of its own until destroyed.
  explicit ScriptServer(Handler handler, std::optional<Tls> tls = std::nullopt);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // "http://127.0.0.1:PORT" (https for a TLS server).
  std::string base_url() const;
  // Every request so far, in arrival order.
  std::vector<SeenRequest> requests() const;
  // Forgets the requests seen so far (a long run that does not read them keeps its memory flat).
  void forget_requests();
  // Body bytes written by endless and drip replies so far.
  std::size_t bytes_streamed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Makes a self-signed certificate for 127.0.0.1 in `dir` (cert.pem, key.pem) with the openssl tool.
// False when the tool is missing or fails.
bool make_test_certificate(const std::string& dir, ScriptServer::Tls* out);

}  // namespace link_test
