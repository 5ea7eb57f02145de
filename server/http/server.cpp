#include "http/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sys/socket.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <unordered_set>

#include "core/request_log.h"
#include "http/beast_request.hpp"

namespace trivia_server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Large enough that one read takes the most Beast asks for (64 KiB) plus a header.
constexpr std::size_t kReadBufferBytes = 128 * 1024;
// After a refusal the rest of the request is read and dropped for at most this long / this much,
// so the peer sees the reply instead of a reset.
constexpr auto kDiscardTime = std::chrono::seconds(1);
constexpr std::size_t kDiscardBytes = 1024 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

class Session;

struct Worker {
  Worker(std::unique_ptr<Handler> h, const ServerOptions& o)
      : handler(std::move(h)), options(o), log(o.log_fd, o.log_requests),
        flush_timer(ioc), drain_deadline(ioc) {}

  net::io_context ioc{1};
  std::unique_ptr<Handler> handler;
  const ServerOptions& options;
  RequestLog log;
  std::optional<tcp::acceptor> acceptor;
  net::steady_timer flush_timer;
  net::steady_timer drain_deadline;
  net::steady_timer accept_retry{ioc};
  net::steady_timer idle_grace{ioc};
  std::unordered_set<Session*> sessions;
  // Open connections, read by other workers when they place a new connection.
  std::atomic<int> load{0};
  std::atomic<bool> stopping_seen{false};  // `stopping`, readable from other threads
  // Every worker of the server, for placing new connections; set before the workers run.
  const std::vector<std::unique_ptr<Worker>>* all = nullptr;
  bool stopping = false;
  // Stopping, and idle connections stay open until options.drain_idle has passed.
  bool idle_lingering = false;

  // Starts a session on this worker's thread.
  void adopt(tcp::socket socket);
  Worker& least_loaded();

  void accept();
  void schedule_flush();
  void begin_stop();
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Worker& worker, tcp::socket socket) : w_(worker), stream_(std::move(socket)) {
    buffer_.reserve(kReadBufferBytes);
    w_.sessions.insert(this);
    w_.load.fetch_add(1, std::memory_order_relaxed);
  }
  ~Session() {
    w_.load.fetch_sub(1, std::memory_order_relaxed);
    w_.sessions.erase(this);
    if (w_.stopping && w_.sessions.empty()) {
      w_.drain_deadline.cancel();
      w_.idle_grace.cancel();
    }
  }

  void start() { read_header(); }

  // The server is stopping: a busy connection closes after its reply; an idle one closes now
  // when `idle_too`, else it stays open and closes after its next reply (or at the next stop()).
  void stop(bool idle_too) {
    stopping_ = true;
    if (idle_too && state_ == State::waiting) stream_.cancel();
  }

 private:
  enum class State { waiting, busy };

  void read_header() {
    state_ = State::waiting;
    parser_.emplace();
    configure_parser(*parser_, body_);
    // Stopping, and the last reply said keep-alive: close now, or while idle connections linger,
    // wait for the client's next request (answered with "Connection: close") or its close.
    if (stopping_ && buffer_.size() == 0 && !w_.idle_lingering) return close();
    stream_.expires_after(w_.options.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void resume_header() {
    stream_.expires_after(w_.options.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    if (ec == net::error::operation_aborted && stopping_) {
      // Bytes of a request already here: it is in flight, so it gets its answer.
      if (buffer_.size() > 0) return resume_header();
      return close();
    }
    if (ec == beast::error::timeout || ec == http::error::end_of_stream ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        ec == net::error::eof) {
      return close();
    }
    state_ = State::busy;
    started_ = std::chrono::steady_clock::now();
    if (ec) return refuse(status_for_parse_error(ec));
    if (parser_->is_done()) return respond();
    auto expect = parser_->get()[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      stream_.expires_after(w_.options.body_timeout);
      net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](beast::error_code wec, std::size_t) {
                         if (wec) return self->close();
                         self->read_body();
                       });
      return;
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(w_.options.body_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec == beast::error::timeout || ec == net::error::operation_aborted ||
                           ec == http::error::end_of_stream || ec == net::error::connection_reset) {
                         return self->close();
                       }
                       if (ec) return self->refuse(status_for_parse_error(ec));
                       self->respond();
                     });
  }

  void respond() {
    w_.handler->handle(request_view(*parser_), reply_);
    const auto& req = parser_->get();
    keep_alive_ = req.keep_alive() && !stopping_ && !w_.stopping;
    send(req.version());
  }

  // Answers a request that could not be read whole, then reads and drops what follows.
  void refuse(int status) {
    reply_.status = status;
    reply_.retry_after = 0;
    reply_.content_type = "text/plain; charset=utf-8";
    reply_.body.assign(status == 413 ? "request body too large\n" : "bad request\n");
    keep_alive_ = false;
    discard_after_ = true;
    send(11);
  }

  void send(unsigned version) {
    res_ = {};
    res_.version(version);
    res_.result(static_cast<unsigned>(reply_.status));
    res_.set(http::field::content_type,
             beast::string_view(reply_.content_type.data(), reply_.content_type.size()));
    res_.body().swap(reply_.body);
    if (reply_.retry_after > 0) res_.set(http::field::retry_after, std::to_string(reply_.retry_after));
    res_.keep_alive(keep_alive_);
    res_.prepare_payload();
    stream_.expires_after(w_.options.body_timeout);
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_written(ec);
    });
  }

  void on_written(beast::error_code ec) {
    std::string_view method, target;
    if (parser_ && parser_->is_header_done()) {
      const auto& m = parser_->get();
      method = std::string_view(m.method_string().data(), m.method_string().size());
      target = std::string_view(m.target().data(), m.target().size());
    }
    w_.log.record(method.empty() ? "-" : method, target.empty() ? "-" : target, reply_.status,
                  res_.body().size(), std::chrono::steady_clock::now() - started_);
    res_.body().swap(reply_.body);  // keep the capacity for the next reply
    if (ec) return close();
    if (discard_after_) return discard();
    if (!keep_alive_) return shutdown_and_close();
    read_header();
  }

  void discard() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDiscardTime);
    discard_loop();
  }

  void discard_loop() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->discarded_ += n;
                              if (ec || self->discarded_ > kDiscardBytes) return self->close();
                              self->discard_loop();
                            });
  }

  void shutdown_and_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    close();
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  Worker& w_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string body_;  // declared before the parser, which points into it
  std::optional<RequestParser> parser_;
  http::response<http::string_body> res_;
  Reply reply_;
  State state_ = State::waiting;
  bool stopping_ = false;
  bool keep_alive_ = true;
  bool discard_after_ = false;
  std::size_t discarded_ = 0;
  std::chrono::steady_clock::time_point started_;
};

void Worker::accept() {
  acceptor->async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
    if (stopping) {
      // Accepted just before the stop: its client may have sent a request already.
      if (!ec) adopt(std::move(socket));
      return;
    }
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      std::fprintf(stderr, "server: accept: %s\n", ec.message().c_str());
      accept_retry.expires_after(std::chrono::milliseconds(50));
      accept_retry.async_wait([this](beast::error_code tec) {
        if (!tec && !stopping) accept();
      });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // The kernel spreads connections over the acceptors by address hash, which leaves some
    // workers with many more than others; each new connection goes to the least loaded one.
    Worker& target = least_loaded();
    if (&target == this) {
      adopt(std::move(socket));
    } else {
      target.load.fetch_add(1, std::memory_order_relaxed);  // count it now, so a burst spreads
      auto protocol = socket.local_endpoint(ignored).protocol();
      int fd = socket.release(ignored);
      if (fd >= 0) {
        net::post(target.ioc, [&target, protocol, fd] {
          target.load.fetch_sub(1, std::memory_order_relaxed);
          beast::error_code assign_error;
          tcp::socket moved(target.ioc);
          moved.assign(protocol, fd, assign_error);
          if (assign_error) {
            ::close(fd);
            return;
          }
          target.adopt(std::move(moved));
        });
      } else {
        target.load.fetch_sub(1, std::memory_order_relaxed);
      }
    }
    accept();
  });
}

Worker& Worker::least_loaded() {
  Worker* best = this;
  int best_load = load.load(std::memory_order_relaxed);
  for (const auto& w : *all) {
    int l = w->load.load(std::memory_order_relaxed);
    if (l < best_load && !w->stopping_seen.load(std::memory_order_relaxed)) {
      best = w.get();
      best_load = l;
    }
  }
  return *best;
}

void Worker::adopt(tcp::socket socket) {
  auto session = std::make_shared<Session>(*this, std::move(socket));
  session->start();
  // Handed over or accepted while this worker stops: treated like the connections it already had.
  if (stopping) session->stop(!idle_lingering);
}

void Worker::schedule_flush() {
  flush_timer.expires_after(std::chrono::seconds(1));
  flush_timer.async_wait([this](beast::error_code ec) {
    log.flush();
    if (!ec && !stopping) schedule_flush();
  });
}

void Worker::begin_stop() {
  if (stopping) return;
  beast::error_code ignored;
  if (acceptor) {
    // Connections the kernel completed that nobody accepted yet would be reset by the close, after
    // their clients may have sent a request: take them in first, to be answered like the others.
    acceptor->non_blocking(true, ignored);
    for (int i = 0; i < 4096; ++i) {
      beast::error_code aec;
      tcp::socket socket(ioc);
      acceptor->accept(socket, aec);
      if (aec) break;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(*this, std::move(socket))->start();
    }
    acceptor->close(ignored);
  }
  stopping = true;
  stopping_seen.store(true, std::memory_order_relaxed);
  accept_retry.cancel();
  flush_timer.cancel();
  // Copy first: a session may end (and leave the set) while being told to stop.
  const bool linger = options.drain_idle.count() > 0;
  std::vector<Session*> current(sessions.begin(), sessions.end());
  for (Session* s : current) s->stop(!linger);
  if (linger && !sessions.empty()) {
    idle_lingering = true;
    idle_grace.expires_after(options.drain_idle);
    idle_grace.async_wait([this](beast::error_code ec) {
      if (ec) return;
      idle_lingering = false;
      std::vector<Session*> left(sessions.begin(), sessions.end());
      for (Session* s : left) s->stop(true);
    });
  }
  if (!sessions.empty()) {
    // Requests in flight are bounded by the timeouts; this is only a last resort.
    drain_deadline.expires_after(options.header_timeout + 2 * options.body_timeout);
    drain_deadline.async_wait([this](beast::error_code ec) {
      if (!ec) ioc.stop();
    });
  }
}

std::optional<net::ip::address> parse_host(const std::string& host) {
  if (host == "localhost") return net::ip::make_address("127.0.0.1");
  std::string h = host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  beast::error_code ec;
  auto a = net::ip::make_address(h, ec);
  if (ec) return std::nullopt;
  return a;
}

}  // namespace

struct HttpServer::Impl {
  ServerOptions options;
  std::vector<std::unique_ptr<Worker>> workers;
  tcp::endpoint endpoint;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

std::unique_ptr<HttpServer> HttpServer::create(const ServerOptions& options,
                                               std::vector<std::unique_ptr<Handler>> handlers,
                                               std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  auto address = parse_host(options.host);
  if (!address) {
    error = "cannot listen on " + options.host + ": not an IP address";
    return nullptr;
  }
  tcp::endpoint endpoint(*address, options.port);
  for (auto& h : handlers) {
    auto w = std::make_unique<Worker>(std::move(h), impl->options);
    beast::error_code ec;
    w->acceptor.emplace(w->ioc);
    auto& a = *w->acceptor;
    a.open(endpoint.protocol(), ec);
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) {
      int on = 1;
      if (::setsockopt(a.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
        ec = beast::error_code(errno, boost::system::system_category());
      }
    }
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      error = "cannot listen on " + options.host + ":" + std::to_string(endpoint.port()) + ": " +
              ec.message();
      return nullptr;
    }
    // Port 0: the first acceptor picked a port; the others join it.
    endpoint = a.local_endpoint();
    impl->workers.push_back(std::move(w));
  }
  impl->endpoint = endpoint;
  for (auto& w : impl->workers) w->all = &impl->workers;
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::string HttpServer::local_address() const {
  const auto& e = impl_->endpoint;
  std::string host = e.address().to_string();
  if (e.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(e.port());
}

void HttpServer::run() {
  std::vector<std::thread> threads;
  for (auto& w : impl_->workers) {
    Worker* worker = w.get();
    threads.emplace_back([worker] {
      worker->accept();
      worker->schedule_flush();
      worker->ioc.run();
      worker->log.flush();
    });
  }
  for (auto& t : threads) t.join();
}

void HttpServer::stop() {
  for (auto& w : impl_->workers) {
    Worker* worker = w.get();
    net::post(worker->ioc, [worker] { worker->begin_stop(); });
  }
}

ServerTotals HttpServer::totals() const {
  ServerTotals t;
  for (const auto& w : impl_->workers) {
    t.requests += w->log.requests();
    for (std::size_t i = 0; i < 6; ++i) t.by_class[i] += w->log.by_class()[i];
  }
  return t;
}

}  // namespace trivia_server
