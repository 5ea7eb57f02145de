/*
 * Accepts loopback connections on one thread and gives each connection a thread that reads
 * requests, records them, asks the handler for a reply and plays it out, faults included. The same
 * serving code runs over plain and TLS streams. A single mutex guards the recorded requests, the
 * open sockets and the session list, while atomics carry the stop flag and the streamed byte
 * count. Shutdown depends on its order: end accepting, shut down the open sockets, then join the
 * sessions.
 */
#include "tests/link/script_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <mutex>
#include <thread>

#include <sys/socket.h>

#include "tests/support/process.h"

namespace link_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Plain blocking I/O, one thread per connection: the faults are easiest to script that way. Stopping
// shuts every socket down, which ends the blocked reads and writes.
struct ScriptServer::Impl {
  // Called on the connection threads without the lock, so calls may overlap when a client uses
  // several connections, and state that the handler shares needs its own protection.
  Handler handler;
  bool tls = false;
  asio::io_context ioc;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> streamed{0};
  std::thread accept_thread;
  mutable std::mutex mutex;
  std::vector<SeenRequest> seen;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  struct Session {
    std::thread thread;
    // Shared by the list entry and the thread, which sets it after its session has returned. The
    // accept loop can then join without waiting for a connection in progress.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Session> sessions;

  // False means that the peer has gone or the socket was shut down; the streaming replies use this
  // to end their loops.
  template <class Stream>
  static bool write_text(Stream& stream, const std::string& text) {
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(text), ec);
    return !ec;
  }

  template <class Stream>
  void serve(Stream& stream) {
    // Lives across requests because a read may take in bytes of the next one on a kept-alive
    // connection.
    beast::flat_buffer buffer;
    while (!stopping) {
      http::request_parser<http::string_body> parser;
      // 64 MiB (64 * 2^20 = 67108864 bytes), well above the parser's default limit for requests.
      parser.body_limit(64u << 20);
      boost::system::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      http::request<http::string_body> req = parser.release();
      SeenRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      r.body = req.body();
      for (const auto& field : req) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A header that is repeated keeps its last value.
        r.headers[name] = std::string(field.value());
      }
      {
        // Recording comes before the reply, so a client that has its answer can rely on requests()
        // containing the request. The lock ends before the handler runs, which lets a handler call
        // requests() without deadlock.
        std::lock_guard lock(mutex);
        seen.push_back(r);
      }
      const Reply reply = handler(r);
      switch (reply.kind) {
        case Reply::Kind::normal: {
          http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
          res.set(http::field::content_type, "text/html");
          // Applied after the default content type, so a scripted header of that name replaces it.
          for (const auto& [name, value] : reply.headers) res.set(name, value);
          res.body() = reply.body;
          res.keep_alive(req.keep_alive());
          // Sets Content-Length from the body, so it has to come after the body is assigned.
          res.prepare_payload();
          http::write(stream, res, ec);
          if (ec || !req.keep_alive()) return;
          break;
        }
        case Reply::Kind::truncated:
          // A body of 3 bytes is declared as 8. The extra 2 keep the declaration too long even for
          // an empty body.
          write_text(stream, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(2 * reply.body.size() + 2) +
                                 "\r\n\r\n" + reply.body);
          return;
        case Reply::Kind::endless_chunked: {
          if (!write_text(stream, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
          // The chunk size line is hexadecimal: 10000 is 65536, the same 0x10000 that is counted
          // below. The framing is not counted.
          const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
          while (!stopping && write_text(stream, chunk)) streamed += 0x10000;
          return;
        }
        case Reply::Kind::drip: {
          if (!write_text(stream, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) return;
          // At 20 ms a byte the declared 1000000 would take more than five hours, so in practice
          // the client or stop() ends this.
          while (!stopping && write_text(stream, "x")) {
            ++streamed;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          return;
        }
        case Reply::Kind::close:
          return;
        case Reply::Kind::raw:
          write_text(stream, reply.body);
          return;
      }
    }
  }

  void session(const std::shared_ptr<tcp::socket>& socket) {
    if (!tls) {
      serve(*socket);
    } else {
      // The stream only refers to the socket, so the shared pointer keeps ownership and the
      // closing code below serves both kinds of connection. A failed handshake leaves no recorded
      // request.
      asio::ssl::stream<tcp::socket&> stream(*socket, ssl);
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) serve(stream);
    }
    // Closed under the lock, so that stop() never shuts down a descriptor that was reused.
    std::lock_guard lock(mutex);
    boost::system::error_code ec;
    socket->shutdown(tcp::socket::shutdown_both, ec);
    socket->close(ec);
    sockets.erase(std::find(sockets.begin(), sockets.end(), socket));
  }

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(ioc);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      // Checked before the error and before any session is made, so the connection that stop()
      // opens to wake this thread is dropped.
      if (stopping) return;
      if (ec) continue;
      std::lock_guard lock(mutex);
      // Sessions that ended are joined here, so that a long run does not keep their stacks.
      for (auto it = sessions.begin(); it != sessions.end();) {
        // The flag is set after the session has released the mutex, so joining here while holding
        // it cannot deadlock.
        if (it->done->load()) {
          it->thread.join();
          it = sessions.erase(it);
        } else {
          ++it;
        }
      }
      // Listed before its thread starts, so the session finds its socket when it removes it.
      sockets.push_back(socket);
      auto done = std::make_shared<std::atomic<bool>>(false);
      sessions.push_back({std::thread([this, socket, done] {
                            session(socket);
                            *done = true;
                          }),
                          done});
    }
  }

  // The accept thread is joined first, so no new session can appear while the others are being
  // ended.
  void stop() {
    stopping = true;
    {
      // Wakes the blocked accept.
      tcp::socket poke(ioc);
      boost::system::error_code ec;
      poke.connect(acceptor.local_endpoint(), ec);
      accept_thread.join();
    }
    {
      std::lock_guard lock(mutex);
      for (auto& s : sockets) ::shutdown(s->native_handle(), SHUT_RDWR);
    }
    // Done without the lock, because each session takes it to remove its own socket before it
    // ends.
    for (auto& s : sessions) s.thread.join();
  }
};

ScriptServer::ScriptServer(Handler handler, std::optional<Tls> tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls = true;
    impl_->ssl.use_certificate_chain_file(tls->cert_file);
    impl_->ssl.use_private_key_file(tls->key_file, asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which is read back after binding. Listening starts
  // before the thread does, so a client may connect as soon as the constructor returns.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

ScriptServer::~ScriptServer() { impl_->stop(); }

std::string ScriptServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<SeenRequest> ScriptServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

void ScriptServer::forget_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->seen.clear();
  // clear() alone keeps the vector's capacity.
  impl_->seen.shrink_to_fit();
}

std::size_t ScriptServer::bytes_streamed() const { return impl_->streamed; }

// The address is given as a subject alternative name as well, which is where clients that verify
// an IP address look for it. On failure *out is left as it was.
bool make_test_certificate(const std::string& dir, ScriptServer::Tls* out) {
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  const auto r = testing_support::run_process(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  if (r.status != 0) return false;
  *out = {cert, key};
  return true;
}

}  // namespace link_test
