#include "tests/link/script_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <mutex>
#include <thread>

#include "tests/support/process.h"

namespace link_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

struct ScriptServer::Impl {
  Handler handler;
  bool tls = false;
  asio::io_context ioc{1};
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::vector<SeenRequest> seen;
  std::atomic<std::size_t> streamed{0};

  template <class Stream>
  asio::awaitable<void> write_text(Stream& stream, const std::string& text) {
    co_await asio::async_write(stream, asio::buffer(text), asio::use_awaitable);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64u << 20);
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      http::request<http::string_body> req = parser.release();
      SeenRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      r.body = req.body();
      for (const auto& field : req) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = std::string(field.value());
      }
      {
        std::lock_guard lock(mutex);
        seen.push_back(r);
      }
      const Reply reply = handler(r);
      switch (reply.kind) {
        case Reply::Kind::normal: {
          http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
          res.set(http::field::content_type, "text/html");
          for (const auto& [name, value] : reply.headers) res.set(name, value);
          res.body() = reply.body;
          res.keep_alive(req.keep_alive());
          res.prepare_payload();
          co_await http::async_write(stream, res, asio::use_awaitable);
          if (!req.keep_alive()) co_return;
          break;
        }
        case Reply::Kind::truncated:
          co_await write_text(stream, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(2 * reply.body.size() + 2) +
                                          "\r\n\r\n" + reply.body);
          co_return;
        case Reply::Kind::endless_chunked: {
          co_await write_text(stream, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
          const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
          for (;;) {
            co_await write_text(stream, chunk);
            streamed += 0x10000;
          }
        }
        case Reply::Kind::drip: {
          co_await write_text(stream, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
          asio::steady_timer timer(stream.get_executor());
          for (;;) {
            co_await write_text(stream, "x");
            ++streamed;
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(asio::use_awaitable);
          }
        }
        case Reply::Kind::close:
          co_return;
      }
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    if (!tls) {
      co_await serve(socket);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), ssl);
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    co_await serve(stream);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // A session ends with an exception when the peer goes away; that is how sessions end here.
      asio::co_spawn(ioc, session(std::move(socket)), [](std::exception_ptr) {});
    }
  }
};

ScriptServer::ScriptServer(Handler handler, std::optional<Tls> tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls = true;
    impl_->ssl.use_certificate_chain_file(tls->cert_file);
    impl_->ssl.use_private_key_file(tls->key_file, asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), [](std::exception_ptr) {});
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

ScriptServer::~ScriptServer() {
  impl_->ioc.stop();
  impl_->thread.join();
}

std::string ScriptServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<SeenRequest> ScriptServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::size_t ScriptServer::bytes_streamed() const { return impl_->streamed; }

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
