#include "http/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <linux/filter.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include <array>
#include <atomic>
#include <charconv>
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

// One client holds at most this fraction of the body budget (but always room for one whole
// body): enough for many players behind one address (a carrier's NAT), while the rest stays for
// everyone else.
constexpr std::size_t kClientShareDivisor = 4;
// After a refusal the rest of the request is read and dropped for at most this long / this much,
// so the peer sees the reply instead of a reset.
constexpr auto kDiscardTime = std::chrono::seconds(1);
constexpr std::size_t kDiscardBytes = 1024 * 1024;
// Between stop() and closing the listening socket: new handshakes are already dropped, and the
// ones begun before have this long to complete and be accepted (many round trips on a LAN; kept
// short, since every attempt dropped meanwhile waits for its client's retry or timeout).
constexpr auto kHandshakeSettle = std::chrono::milliseconds(20);
// Request and reply buffers grown past this are given back once their exchange is done.
constexpr std::size_t kKeptBufferBytes = 16 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

class Session;
struct Worker;

// Limits shared by all workers: the connection cap and the budget of request-body bytes.
struct Limits {
  std::size_t max_connections = 0;
  BodyBudget* body_budget = nullptr;
  // Connections open plus accepts in progress (each takes its slot before it starts).
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> capped{false};  // for the log lines: the cap was reached and not left
  const std::vector<std::unique_ptr<Worker>>* workers = nullptr;

  bool take_connection_slot();
  // Once many connections closed since the last look, returns the memory they held to the
  // system. Called about once a second from one worker.
  void trim_if_many_closed();
  static constexpr std::size_t kTrimAfterClosed = 1024;
  std::atomic<std::size_t> peak_since_trim{0};
  // A connection (or an accept in progress) ended; wakes workers parked at the cap.
  void release_connection_slot();
};

struct Worker {
  Worker(std::unique_ptr<Handler> h, const ServerOptions& o, unsigned index)
      : handler(std::move(h)), options(o), log(o.log_sink, o.log_requests, index, o.log_time),
        flush_timer(ioc), drain_deadline(ioc) {}

  // One thread runs it and every socket stays on it, so the reactor's per-socket locks are off;
  // posting to it from other threads stays safe.
  net::io_context ioc{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  std::unique_ptr<Handler> handler;
  const ServerOptions& options;
  RequestLog log;
  WorkerMetrics metrics;
  std::optional<tcp::acceptor> acceptor;
  net::steady_timer flush_timer;
  net::steady_timer drain_deadline;
  net::steady_timer accept_retry{ioc};
  net::steady_timer idle_grace{ioc};
  net::steady_timer settle{ioc};
  // Every connection's deadlines are checked by one timer per worker, a few times per shortest
  // timeout, instead of a timer armed and cancelled around every read and write.
  net::steady_timer sweep_timer{ioc};
  std::chrono::steady_clock::duration sweep_period{};
  std::unordered_set<Session*> sessions;
  // Open connections, read by other workers when they place a new connection.
  std::atomic<int> load{0};
  std::atomic<bool> stopping_seen{false};  // `stopping`, readable from other threads
  // Every worker of the server, for placing new connections; set before the workers run.
  const std::vector<std::unique_ptr<Worker>>* all = nullptr;
  Limits* limits = nullptr;
  // Not accepting because the connection cap is reached; a closing connection resumes it.
  std::atomic<bool> parked{false};
  bool stopping = false;
  // Stopping, and idle connections stay open until options.drain_idle has passed.
  bool idle_lingering = false;
  // Accept failures (out of descriptors...) are logged once per few seconds, with a count.
  std::chrono::steady_clock::time_point accept_error_logged{};
  std::uint64_t accept_errors_unlogged = 0;

  // Starts a session on this worker's thread.
  void adopt(tcp::socket socket);
  Worker& least_loaded();

  void accept();
  void schedule_flush();
  void schedule_sweep();
  void begin_stop();
};

// Makes the kernel drop new connection attempts (segments with SYN and without ACK) on the
// listening socket. Closing a listening socket resets the connections whose handshake completed
// but that nobody accepted yet, after their clients may have sent a request (a proxy then answers
// 502, since it does not send a POST again); with new attempts dropped, the handshakes already
// begun complete, are accepted and served, and the close resets nothing. A dropped attempt is
// retried by the client's kernel about a second later and finds the port closed (refused).
bool drop_new_handshakes(int listen_fd) {
  // The filter sees the TCP header: byte 13 holds the flags (SYN 0x02, ACK 0x10).
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return setsockopt(listen_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  // The connection's slot under the cap was taken by the accept; the session gives it back.
  Session(Worker& worker, tcp::socket socket)
      : w_(worker), socket_(std::move(socket)), charge_(*worker.limits->body_budget) {
    // Reads take at most the free room of the buffer, so it starts with room for a header and a
    // good share of a body; it is allocated now but only touched as bytes arrive.
    buffer_.reserve(kReadBufferBytes);
    beast::error_code ec;
    const auto peer = socket_.remote_endpoint(ec).address();
    if (peer.is_v4()) {
      const auto b = peer.to_v4().to_bytes();
      peer_ = ip_from_bytes(b.data(), b.size());
    } else if (peer.is_v6()) {
      const auto b = peer.to_v6().to_bytes();
      peer_ = ip_from_bytes(b.data(), b.size());
    }
    w_.sessions.insert(this);
    w_.load.fetch_add(1, std::memory_order_relaxed);
  }
  ~Session() {
    w_.load.fetch_sub(1, std::memory_order_relaxed);
    w_.sessions.erase(this);
    w_.limits->release_connection_slot();
    if (w_.stopping && w_.sessions.empty()) {
      w_.drain_deadline.cancel();
      w_.idle_grace.cancel();
      w_.sweep_timer.cancel();
    }
  }

  void start() { read_header(); }

  // The server is stopping: a busy connection closes after its reply; an idle one closes now
  // when `idle_too`, else it stays open and closes after its next reply (or at the next stop()).
  // A connection that has not had a request yet is not idle: its client connected before the
  // server stopped accepting, so its first request is on its way and gets its answer.
  void stop(bool idle_too) {
    stopping_ = true;
    if (idle_too && state_ == State::waiting && exchanges_ > 0) {
      beast::error_code ignored;
      socket_.cancel(ignored);
    }
  }

 private:
  enum class State { waiting, busy };

  void read_header() {
    state_ = State::waiting;
    head_only_ = false;
    renew_parser(parser_, field_arena_);
    configure_parser(*parser_, form_, &completed_, &charge_);
    // Stopping, and the last reply said keep-alive: close now, or while idle connections linger,
    // wait for the client's next request (answered with "Connection: close") or its close.
    if (stopping_ && buffer_.size() == 0 && !w_.idle_lingering) return close();
    resume_header();
  }

  void resume_header() {
    expires_after(w_.options.header_timeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    if (op_timed_out()) return close();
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
    ++exchanges_;
    started_ = std::chrono::steady_clock::now();
    if (ec) return refuse(status_for_parse_error(ec));
    // Framing and Host are judged now: trailer fields join the same message later.
    if (const int refusal = refusal_for_header(*parser_)) return refuse(refusal);
    request_keep_alive_ = parser_->keep_alive();
    header_fields_ = field_count(*parser_);
    head_only_ = parser_->get().method() == http::verb::head;
    if (parser_->is_done()) return respond();
    // The body is read as a form against the catalogue in force now, kept for this request.
    catalogue_pin_ = w_.handler->catalogue_for_body();
    completed_.start(catalogue_pin_.get());
    charge_.set_client(client());
    body_started_ = started_;
    body_received_ = 0;
    auto expect = parser_->get()[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      expires_after(w_.options.body_timeout);
      net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](beast::error_code wec, std::size_t) {
                         if (self->op_timed_out() || wec) return self->close();
                         self->read_body();
                       });
      return;
    }
    read_body();
  }

  // Who this request is from, for the budget's share per client.
  IpAddress client() {
    if (w_.options.trusted_proxies.empty()) return peer_;
    forwarded_.clear();
    for (const auto& f : parser_->get()) {  // in the order the lines came
      if (f.name() == http::field::unknown && beast::iequals(f.name_string(), "X-Forwarded-For")) {
        forwarded_.emplace_back(f.value().data(), f.value().size());
      }
    }
    return forwarded_client(peer_, w_.options.trusted_proxies, forwarded_);
  }

  // The body arrives through the read buffer and is parsed after every read. Between reads the
  // buffer holds at most kMaxFramingBytes that are not body (a chunk-size line, the trailer).
  // The deadline moves with the bytes: body_grace plus one second per body_min_rate bytes that
  // came, never past body_timeout; a body that misses it is answered 408.
  void read_body() {
    parser_->eager(true);
    expires_never();  // the body has a deadline of its own (body_deadline)
    parse_body();
  }

  void parse_body() {
    if (buffer_.size() > 0) {
      // A body that must grow past its free part asks what else has arrived, so that it grows
      // once for all of it (charged to the budget as it is: those bytes are here).
      auto& body = parser_->get().body();
      body.arrived_ahead = 0;
      if (form_.stored_bytes() + buffer_.size() > std::max(kFreeBodyBytes, form_.storage_bytes())) {
        int queued = 0;
        if (::ioctl(socket_.native_handle(), FIONREAD, &queued) == 0 && queued > 0) {
          body.arrived_ahead = static_cast<std::size_t>(queued);
        }
      }
      beast::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) ec = {};
      if (ec) {
        end_body();
        if (charge_.refusal() == BodyBudget::Refusal::total) {
          reply_.set_busy("too many large requests in flight");
          return refuse_with_reply();
        }
        if (charge_.refusal() == BodyBudget::Refusal::client) {
          reply_.set_busy("too many large requests in flight from one address");
          return refuse_with_reply();
        }
        return refuse(status_for_parse_error(ec));
      }
      if (parser_->is_done()) {
        end_body();
        if (const int refusal = refusal_for_message(*parser_, header_fields_)) return refuse(refusal);
        return respond();
      }
      if (buffer_.size() > kMaxFramingBytes) {
        end_body();
        return refuse(400);
      }
    }
    socket_.async_read_some(buffer_.prepare(kReadBufferBytes - buffer_.size()),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->on_body_read(ec, n);
                            });
  }

  void on_body_read(beast::error_code ec, std::size_t n) {
    buffer_.commit(n);
    body_received_ += n;
    if (body_late_) {
      end_body();
      return refuse(408);
    }
    if (ec) {
      end_body();
      return close();  // the client went away (or reset) before its body was complete
    }
    parse_body();
  }

  std::chrono::steady_clock::time_point body_deadline() const {
    auto allowed = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        w_.options.body_timeout);
    if (w_.options.body_min_rate > 0) {
      const auto earned = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          w_.options.body_grace + std::chrono::microseconds(body_received_ * 1000000 /
                                                            w_.options.body_min_rate));
      allowed = std::min(allowed, earned);
    }
    return body_started_ + allowed;
  }

  bool reading_body() const { return state_ == State::busy && !body_ended_; }
  void end_body() { body_ended_ = true; }

 public:
  // The worker's sweep, every few milliseconds: an operation past its deadline is cancelled and
  // ends as a timeout (the connection closes), a body past its own deadline is answered 408.
  void check(std::chrono::steady_clock::time_point now) {
    beast::error_code ignored;
    if (now >= deadline_) {
      deadline_ = kNever;
      timed_out_ = true;
      socket_.cancel(ignored);
    }
    if (reading_body() && !body_late_ && now >= body_deadline()) {
      body_late_ = true;
      socket_.cancel(ignored);
    }
  }

 private:
  static constexpr auto kNever = std::chrono::steady_clock::time_point::max();
  // The next operation must complete within `d` (checked by the worker's sweep).
  void expires_after(std::chrono::steady_clock::duration d) {
    deadline_ = std::chrono::steady_clock::now() + d;
    timed_out_ = false;
  }
  void expires_never() {
    deadline_ = kNever;
    timed_out_ = false;
  }
  // An operation completed: true when it ended because its deadline passed.
  bool op_timed_out() {
    deadline_ = kNever;
    return timed_out_;
  }

  void respond() {
    const Outcome outcome = w_.handler->handle(request_view(*parser_), reply_, write_);
    if (outcome == Outcome::write) return hand_over_write();
    answer();
  }

  void answer() {
    keep_alive_ = request_keep_alive_ && !stopping_ && !w_.stopping;
    send(parser_->get().version());
  }

  // The player write goes to a writer thread; the answer comes when it committed, or at the
  // deadline, whichever is first. Nothing here waits on the database.
  void hand_over_write() {
    auto ticket = std::make_shared<WriteTicket>();
    ticket->write = std::move(write_);
    ticket->deadline = std::chrono::steady_clock::now() + w_.options.write_deadline;
    const std::uint64_t seq = ++write_seq_;
    std::weak_ptr<Session> weak = weak_from_this();
    net::io_context& ioc = w_.ioc;
    ticket->done = [weak, seq, &ioc](WriteStatus status) {
      // Writer thread: the answer is made on the connection's own thread.
      net::post(ioc, [weak, seq, status] {
        if (auto self = weak.lock()) self->on_write_done(seq, status);
      });
    };
    pending_write_ = ticket;
    if (!w_.options.writes || !w_.options.writes->submit(ticket)) {
      pending_write_.reset();
      reply_.set_busy("too many player writes waiting");
      return answer();
    }
    write_timer_.expires_at(ticket->deadline);
    write_timer_.async_wait([self = shared_from_this(), seq](beast::error_code ec) {
      if (ec || !self->pending_write_ || self->write_seq_ != seq) return;
      // Too late: answer busy now. The writer skips the write unless it already started it.
      self->pending_write_->abandoned.store(true, std::memory_order_release);
      self->pending_write_.reset();
      self->w_.handler->write_late(self->reply_);
      self->answer();
    });
  }

  void on_write_done(std::uint64_t seq, WriteStatus status) {
    if (!pending_write_ || write_seq_ != seq) return;  // answered at the deadline already
    write_timer_.cancel();
    Handler::write_done(pending_write_->write, status, reply_);
    pending_write_.reset();
    answer();
  }

  // Answers a request that could not be read whole, then reads and drops what follows.
  void refuse(int status) {
    reply_.set_text(status, refusal_text(status));
    refuse_with_reply();
  }
  void refuse_with_reply() {
    // The fields go now (the method and target stay for the log): a refusal for too many of
    // them leaves nothing behind.
    if (parser_ && parser_->is_header_done()) {
      const auto target = parser_->get().target();
      reply_.exchange = exchange_of(std::string_view(target.data(), target.size()));
      parser_->get().clear();
    }
    keep_alive_ = false;
    discard_after_ = true;
    send(11);
  }

  // The reply's header is written as bytes of the connection's own (reused from reply to reply),
  // gathered with the body into one write: no message object, no serializer.
  void send(unsigned version) {
    const std::string_view body = reply_.shared_owner ? reply_.shared_body
                                                      : std::string_view(reply_.body);
    head_.clear();
    head_ += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    append_number(head_, static_cast<std::uint64_t>(reply_.status));
    head_ += ' ';
    const auto reason = http::obsolete_reason(static_cast<http::status>(reply_.status));
    head_.append(reason.data(), reason.size());
    add_field("Content-Type", reply_.content_type);
    if (reply_.retry_after_s > 0) {
      add_field("Retry-After", {});
      append_number(head_, static_cast<std::uint64_t>(reply_.retry_after_s));
    }
    if (!reply_.content_encoding.empty()) add_field("Content-Encoding", reply_.content_encoding);
    if (!reply_.cache_control.empty()) add_field("Cache-Control", reply_.cache_control);
    if (!reply_.vary.empty()) add_field("Vary", reply_.vary);
    if (!reply_.location.empty()) add_field("Location", reply_.location);
    if (!reply_.etag.empty()) add_field("ETag", reply_.etag);
    if (version >= 11 && !keep_alive_) add_field("Connection", "close");
    if (version < 11 && keep_alive_) add_field("Connection", "keep-alive");
    // HEAD: the header a GET would get, without the body.
    add_field("Content-Length", {});
    append_number(head_, body.size());
    head_ += "\r\n\r\n";
    sent_body_ = head_only_ ? 0 : body.size();
    const std::array<net::const_buffer, 2> bytes{net::buffer(head_), net::buffer(body.data(), sent_body_)};
    expires_after(w_.options.body_timeout);
    net::async_write(socket_, bytes, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_written(ec);
    });
  }
  void add_field(std::string_view name, std::string_view value) {
    head_ += "\r\n";
    head_ += name;
    head_ += ": ";
    head_ += value;
  }
  static void append_number(std::string& out, std::uint64_t n) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
  }

  void on_written(beast::error_code ec) {
    if (op_timed_out() && !ec) ec = beast::error::timeout;
    std::string_view method, target;
    if (parser_ && parser_->is_header_done()) {
      const auto& m = parser_->get();
      method = std::string_view(m.method_string().data(), m.method_string().size());
      target = std::string_view(m.target().data(), m.target().size());
    }
    const auto took = std::chrono::steady_clock::now() - started_;
    w_.log.record(method.empty() ? "-" : method, target.empty() ? "-" : target, reply_.status,
                  sent_body_, took, reply_.key_line);
    w_.metrics.record(reply_.exchange, reply_.status,
                      static_cast<std::uint64_t>(
                          std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    reply_.shared_owner.reset();
    reply_.key_line = 0;
    reply_.exchange = Exchange::other;
    // A large request or reply leaves no large buffer behind on an idle connection. (The body
    // goes here, not as soon as the handler is done with it: freed before the reply is written,
    // it is mostly the top of the worker's heap, which the allocator hands back to the system,
    // so that the next long body faults its pages in again.)
    release_body();
    if (reply_.body.capacity() > kKeptBufferBytes) std::string().swap(reply_.body);
    if (buffer_.size() == 0 && buffer_.capacity() > kReadBufferBytes) {
      buffer_ = beast::flat_buffer(kReadBufferBytes);
      buffer_.reserve(kReadBufferBytes);
    }
    charge_.clear_refusal();
    body_ended_ = false;
    body_late_ = false;
    if (ec) return close();
    if (discard_after_) return discard();
    if (!keep_alive_) return shutdown_and_close();
    read_header();
  }

  void discard() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    expires_after(kDiscardTime);
    discard_loop();
  }

  void discard_loop() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(kReadBufferBytes),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->discarded_ += n;
                              if (self->op_timed_out() || ec || self->discarded_ > kDiscardBytes) {
                                return self->close();
                              }
                              self->discard_loop();
                            });
  }

  // A large form or list leaves no large storage behind, and what they held of the budget goes
  // back with it.
  void release_body() {
    form_.trim(kKeptBufferBytes);
    completed_.trim(kKeptBufferBytes);
    catalogue_pin_.reset();
    charge_.release();
  }

  void shutdown_and_close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    close();
  }

  void close() {
    beast::error_code ignored;
    socket_.close(ignored);
  }

  Worker& w_;
  tcp::socket socket_;
  // When the pending read or write must be done (kNever: none), and whether the sweep found it
  // late.
  std::chrono::steady_clock::time_point deadline_ = kNever;
  bool timed_out_ = false;
  // Never grows past one read's room: a chunk-size line or trailer that does not fit is refused.
  beast::flat_buffer buffer_{kReadBufferBytes};
  BodyBudget::Charge charge_;  // declared before the body and the parser that use it
  // The body as read, declared before the parser, which points at them.
  Form form_;
  CompletedList completed_;
  std::shared_ptr<const Catalogue> catalogue_pin_;  // what completed_ is marked against
  FieldArena field_arena_;  // the parser's fields (declared before it)
  std::optional<RequestParser> parser_;
  std::string head_;         // the reply's status line and fields, reused
  std::size_t sent_body_ = 0;  // body bytes of the reply written last
  Reply reply_;
  trivia_store::PlayerWrite write_;
  std::shared_ptr<WriteTicket> pending_write_;  // the write this request waits for, if any
  std::uint64_t write_seq_ = 0;                 // numbers this connection's writes
  net::steady_timer write_timer_{socket_.get_executor()};
  IpAddress peer_{};
  std::vector<std::string_view> forwarded_;  // X-Forwarded-For lines of the request, reused
  State state_ = State::waiting;
  std::uint64_t exchanges_ = 0;  // requests begun on this connection
  bool stopping_ = false;
  bool request_keep_alive_ = true;  // what the request's header asked for
  std::size_t header_fields_ = 0;   // fields of the header (a trailer's come after them)
  bool keep_alive_ = true;
  bool head_only_ = false;  // a HEAD request: the reply goes without its body
  bool discard_after_ = false;
  std::size_t discarded_ = 0;
  // The body being read: when it began, how much came, whether it is over (done or refused) and
  // whether it missed its deadline.
  std::chrono::steady_clock::time_point body_started_;
  std::uint64_t body_received_ = 0;
  bool body_ended_ = false;
  bool body_late_ = false;
  std::chrono::steady_clock::time_point started_;
};

bool Limits::take_connection_slot() {
  const std::size_t before = connections.fetch_add(1, std::memory_order_acq_rel);
  if (before < max_connections) {
    std::size_t peak = peak_since_trim.load(std::memory_order_relaxed);
    while (before + 1 > peak &&
           !peak_since_trim.compare_exchange_weak(peak, before + 1, std::memory_order_relaxed)) {
    }
    return true;
  }
  connections.fetch_sub(1, std::memory_order_acq_rel);
  return false;
}

void Limits::trim_if_many_closed() {
  const std::size_t now = connections.load(std::memory_order_relaxed);
  if (peak_since_trim.load(std::memory_order_relaxed) < now + kTrimAfterClosed) return;
  peak_since_trim.store(now, std::memory_order_relaxed);
  // The freed connection buffers are scattered over the heap; give the free pages back.
  malloc_trim(0);
}

void Limits::release_connection_slot() {
  const std::size_t left = connections.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // One line each way: below nine tenths of the cap counts as having left it.
  if (left < max_connections - max_connections / 10 && capped.exchange(false)) {
    std::fprintf(stderr, "server: %zu connections open, below the cap of %zu: accepting freely again\n",
                 left, max_connections);
  }
  for (const auto& w : *workers) {
    if (w->parked.load(std::memory_order_acquire) && w->parked.exchange(false)) {
      Worker* worker = w.get();
      net::post(worker->ioc, [worker] { worker->accept(); });
    }
  }
}

void Worker::accept() {
  if (stopping) return;
  if (!limits->take_connection_slot()) {
    // At the cap: new connections wait in the listen backlog until one closes.
    parked.store(true, std::memory_order_release);
    if (!limits->capped.exchange(true)) {
      std::fprintf(stderr, "server: %zu connections open, the cap (--max-connections): new ones wait\n",
                   limits->max_connections);
    }
    // A connection that closed meanwhile found this worker not yet parked: look again.
    if (limits->take_connection_slot()) {
      if (!parked.exchange(false)) {
        limits->release_connection_slot();  // another wake-up is on its way and will accept
        return;
      }
    } else {
      return;
    }
  }
  acceptor->async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
    if (stopping) {
      // Accepted just before the stop: its client may have sent a request already. The session
      // gives the slot back.
      if (!ec) adopt(std::move(socket));
      else limits->release_connection_slot();
      return;
    }
    if (ec) limits->release_connection_slot();
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning, and say so once
      // every few seconds, not once per failure.
      const auto now = std::chrono::steady_clock::now();
      if (now - accept_error_logged >= std::chrono::seconds(5)) {
        std::fprintf(stderr, "server: accept: %s (%llu more since the last such line)\n",
                     ec.message().c_str(), static_cast<unsigned long long>(accept_errors_unlogged));
        accept_error_logged = now;
        accept_errors_unlogged = 0;
      } else {
        ++accept_errors_unlogged;
      }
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
            target.limits->release_connection_slot();
            return;
          }
          target.adopt(std::move(moved));
        });
      } else {
        target.load.fetch_sub(1, std::memory_order_relaxed);
        limits->release_connection_slot();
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

void Worker::schedule_sweep() {
  if (sweep_period == std::chrono::steady_clock::duration{}) {
    std::chrono::milliseconds shortest = std::min({options.header_timeout, options.body_timeout,
                                                   std::chrono::milliseconds(kDiscardTime)});
    if (options.body_min_rate > 0) shortest = std::min(shortest, options.body_grace);
    sweep_period = std::clamp<std::chrono::steady_clock::duration>(
        shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(100));
  }
  sweep_timer.expires_after(sweep_period);
  sweep_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    const auto now = std::chrono::steady_clock::now();
    // check() only cancels operations; no session ends inside it.
    for (Session* s : sessions) s->check(now);
    if (!stopping || !sessions.empty()) schedule_sweep();
  });
}

void Worker::schedule_flush() {
  flush_timer.expires_after(std::chrono::seconds(1));
  flush_timer.async_wait([this](beast::error_code ec) {
    log.flush();
    if (!ec && this == all->front().get()) limits->trim_if_many_closed();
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
    for (int i = 0; i < 4096 && limits->take_connection_slot(); ++i) {
      beast::error_code aec;
      tcp::socket socket(ioc);
      acceptor->accept(socket, aec);
      if (aec) {
        limits->release_connection_slot();
        break;
      }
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
  std::unique_ptr<BodyBudget> body_budget;
  Limits limits;
  std::vector<std::unique_ptr<Worker>> workers;
  tcp::endpoint endpoint;
  int listen_fd = -1;  // the first worker's descriptor of the listening socket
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
  // One listening socket, bound without SO_REUSEPORT so that no other process can join it and
  // take a share of the connections: a second server on this address fails to bind. Every
  // worker accepts from its own descriptor of that socket.
  int listen_fd = -1;
  for (auto& h : handlers) {
    auto w = std::make_unique<Worker>(std::move(h), impl->options,
                                      static_cast<unsigned>(impl->workers.size()));
    beast::error_code ec;
    w->acceptor.emplace(w->ioc);
    auto& a = *w->acceptor;
    if (listen_fd < 0) {
      a.open(endpoint.protocol(), ec);
      if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
      if (!ec) a.bind(endpoint, ec);
      if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
      if (ec) {
        error = "cannot listen on " + options.host + ":" + std::to_string(endpoint.port()) + ": " +
                ec.message() +
                (ec == net::error::address_in_use ? " (another server is listening there)" : "");
        return nullptr;
      }
      endpoint = a.local_endpoint();  // the real port when 0 was asked for
      listen_fd = a.native_handle();
    } else {
      int fd = ::fcntl(listen_fd, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) {
        error = std::string("cannot listen: ") + std::strerror(errno);
        return nullptr;
      }
      a.assign(endpoint.protocol(), fd, ec);
      if (ec) {
        ::close(fd);
        error = "cannot listen: " + ec.message();
        return nullptr;
      }
    }
    impl->workers.push_back(std::move(w));
  }
  impl->endpoint = endpoint;
  impl->listen_fd = listen_fd;
  impl->limits.max_connections = std::max<std::size_t>(1, options.max_connections);
  impl->body_budget = std::make_unique<BodyBudget>(
      options.body_budget_bytes,
      std::min(options.body_budget_bytes,
               std::max(options.body_budget_bytes / kClientShareDivisor, kMaxBodyBytes)));
  impl->limits.body_budget = impl->body_budget.get();
  impl->limits.workers = &impl->workers;
  for (auto& w : impl->workers) {
    w->all = &impl->workers;
    w->limits = &impl->limits;
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::string HttpServer::local_address() const {
  const auto& e = impl_->endpoint;
  std::string host = e.address().to_string();
  if (e.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(e.port());
}

void HttpServer::set_log_sink(LogSink* sink) {
  impl_->options.log_sink = sink;
  for (auto& w : impl_->workers) w->log.set_sink(sink);
}

void HttpServer::set_write_queue(WriteQueue* writes) { impl_->options.writes = writes; }

void HttpServer::run() {
  std::vector<std::thread> threads;
  for (auto& w : impl_->workers) {
    Worker* worker = w.get();
    threads.emplace_back([worker] {
      worker->accept();
      worker->schedule_flush();
      worker->schedule_sweep();
      worker->ioc.run();
      worker->log.flush();
    });
  }
  for (auto& t : threads) t.join();
}

void HttpServer::stop() {
  // New connections are held off at once; the listening socket closes once the handshakes
  // already begun have been accepted (see drop_new_handshakes).
  const bool held_off = impl_->listen_fd >= 0 && drop_new_handshakes(impl_->listen_fd);
  if (!held_off && impl_->listen_fd >= 0) {
    std::fprintf(stderr, "server: cannot hold off new connections while stopping (%s); "
                         "ones that arrive as the listening socket closes are reset\n",
                 std::strerror(errno));
  }
  for (auto& w : impl_->workers) {
    Worker* worker = w.get();
    const auto settle = held_off ? kHandshakeSettle : std::chrono::milliseconds(0);
    net::post(worker->ioc, [worker, settle] {
      worker->settle.expires_after(settle);
      worker->settle.async_wait([worker](beast::error_code) { worker->begin_stop(); });
    });
  }
}

void HttpServer::write_metrics(std::string& out) const {
  std::vector<const WorkerMetrics*> workers;
  for (const auto& w : impl_->workers) workers.push_back(&w->metrics);
  write_request_metrics(out, workers);
  metric_header(out, "ridori_connections_open", "gauge", "Client connections open now.");
  metric_sample(out, "ridori_connections_open", {},
                static_cast<double>(impl_->limits.connections.load(std::memory_order_relaxed)));
  metric_header(out, "ridori_connections_max", "gauge", "The cap on open connections (--max-connections).");
  metric_sample(out, "ridori_connections_max", {}, static_cast<double>(impl_->limits.max_connections));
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
