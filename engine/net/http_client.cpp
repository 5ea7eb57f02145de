/*
 * Carries a request from send() to its completion callback, whichever transport does the transfer.
 * add_pending() logs and retains the request under a fresh id; the transport gets a plain Transfer
 * and reports back through finished(), which posts one deliver() task to the main thread.
 * deliver() moves results through held, and complete_on_main() matches them to pending by id, runs
 * the callback and releases the request. Requests that cannot start take the same route, so a
 * caller sees one kind of completion.
 */
#include "engine/net/http_client.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "engine/net/http_log.h"
#include "engine/platform/log.h"
#include "engine/platform/platform.h"
#include "engine/scene/director.h"

namespace engine {

HttpRequest* HttpRequest::create() { return create_auto<HttpRequest>(); }

void HttpRequest::set_response_callback(Node* target, Callback callback) {
  guard_ = target ? target->liveness_guard() : LivenessGuard{};
  callback_ = std::move(callback);
}

HttpResponse::HttpResponse(HttpRequest* request, long status, std::vector<char> body)
    : request_(request), status_(status), body_(std::move(body)) {
  if (request_) request_->retain();
}

HttpResponse::~HttpResponse() {
  if (request_) request_->release();
}

namespace {
// Main thread: a sent request waiting for its completion.
struct Pending {
  HttpRequest* request = nullptr;  // retained
  // Sequence number from http_log_append(), not a position, so it stays valid when old entries are
  // dropped.
  std::size_t log_index = 0;
  std::uint64_t sent_frame = 0;
};
}  // namespace

struct HttpClient::State {
  // --- main thread ---
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Pending> pending;
  // Results taken from finished but not completed yet: kept back by hold, or too early for their
  // frame.
  std::vector<Finished> held;
  bool hold = false;
  std::chrono::milliseconds connect = kConnectTimeout;
  std::chrono::milliseconds transfer = kTransferTimeout;
  std::string ca_file;
  // --- any thread, under the mutex ---
  std::mutex mutex;
  std::vector<Finished> finished;
  bool delivery_posted = false;
};

HttpClient::HttpClient() : state_(std::make_unique<State>()) {}

HttpClient::~HttpClient() {
  for (auto& [id, p] : state_->pending) p.request->release();
}

std::uint64_t HttpClient::add_pending(HttpRequest* request) {
  const bool post = request->request_type() == HttpRequest::Type::post;
  Pending p;
  p.request = request;
  p.log_index = http_log_append({request->url(), post ? "POST" : "GET", redact_key(request->request_data()),
                                 request->tag(), 0, "in_flight"});
  p.sent_frame = Director::instance().frame_index();
  request->retain();
  // Ids are not reused, so a result that arrives after its request was dropped matches nothing.
  const std::uint64_t id = state_->next_id++;
  state_->pending.emplace(id, p);
  return id;
}

void HttpClient::send(HttpRequest* request) {
  if (!request) return;
  State& s = *state_;
  Transfer t;
  t.id = add_pending(request);
  t.url = request->url();
  t.post = request->request_type() == HttpRequest::Type::post;
  t.body = request->request_data();
  t.cap = request->body_limit() == HttpRequest::BodyLimit::picture ? kPictureBodyCap : kTextBodyCap;
  t.connect_timeout = s.connect;
  t.transfer_timeout = s.transfer;
  t.ca_file = s.ca_file;
  const std::uint64_t id = t.id;
  std::string why;
  // A failed start is queued like a finished transfer, so the callback comes from deliver() and
  // not from inside send().
  if (!start_transfer(std::move(t), &why)) finished({id, false, 0, {}, "no_response: " + why});
}

void HttpClient::fail(HttpRequest* request, const std::string& reason) {
  if (!request) return;
  finished({add_pending(request), false, 0, {}, "no_response: " + reason});
}

// The first result posts the task and later ones join it. The mutex is held while posting, so
// perform_in_main_thread() must not run the task inline: deliver() locks the same mutex.
void HttpClient::finished(Finished result) {
  std::lock_guard lock(state_->mutex);
  state_->finished.push_back(std::move(result));
  if (state_->delivery_posted) return;
  state_->delivery_posted = true;
  // The client may be gone by the time the task runs (the engine stopped): ask for it then.
  Director::instance().perform_in_main_thread([] { HttpClient::instance()->deliver(); });
}

void HttpClient::complete_on_main(Finished& r) {
  State& s = *state_;
  auto it = s.pending.find(r.id);
  if (it == s.pending.end()) return;
  // Copied and erased before the callback runs: a callback that calls shutdown() would otherwise
  // release this request a second time.
  const Pending p = it->second;
  s.pending.erase(it);
  HttpRequest* request = p.request;
  if (!request->target_guard().alive()) {
    http_log_update(p.log_index, r.status, "dropped");
  } else {
    http_log_update(p.log_index, r.status, r.outcome);
    if (const auto& callback = request->callback()) {
      if (r.has_response) {
        auto* response = new HttpResponse(request, r.status, std::move(r.body));
        callback(this, response);
        // Drops the creating reference, so the response outlives the callback only if it was
        // retained.
        response->release();
      } else {
        callback(this, nullptr);
      }
    }
  }
  request->release();
}

void HttpClient::deliver() {
  State& s = *state_;
  std::vector<Finished> arrived;
  {
    std::lock_guard lock(s.mutex);
    // Cleared under the lock that takes the results, so one arriving after it posts a new task.
    s.delivery_posted = false;
    arrived = std::exchange(s.finished, {});
  }
  for (Finished& r : arrived) {
    if (s.hold) {
      auto it = s.pending.find(r.id);
      if (it != s.pending.end()) http_log_update(it->second.log_index, r.status, "held");
    }
    s.held.push_back(std::move(r));
  }
  if (s.hold) return;
  // A response is delivered no earlier than the frame after the one that sent the request.
  const std::uint64_t frame = Director::instance().frame_index();
  std::vector<Finished> later;
  // Taken out whole because callbacks may change s.held, as shutdown() does by clearing it.
  std::vector<Finished> due = std::exchange(s.held, {});
  for (Finished& r : due) {
    auto it = s.pending.find(r.id);
    // Sent in frame 10: at frame 10 the result goes to later, at frame 11 it completes. A result
    // without a pending entry also goes on to complete_on_main(), which ignores it.
    if (it != s.pending.end() && it->second.sent_frame >= frame)
      later.push_back(std::move(r));
    else
      complete_on_main(r);
  }
  // Completions may have sent requests and queued results of their own meanwhile.
  for (Finished& r : later) s.held.push_back(std::move(r));
  if (!s.held.empty()) {
    std::lock_guard lock(s.mutex);
    if (!s.delivery_posted) {
      s.delivery_posted = true;
      Director::instance().perform_in_main_thread([] { HttpClient::instance()->deliver(); });
    }
  }
}

bool HttpClient::set_hold(bool hold) {
  if (!platform().http.settle_before_frame) return false;
  State& s = *state_;
  const bool released = s.hold && !hold;
  s.hold = hold;
  // Held results have no task of their own, so releasing them posts one even if nothing new
  // arrives.
  if (released) {
    std::lock_guard lock(s.mutex);
    if (!s.delivery_posted) {
      s.delivery_posted = true;
      Director::instance().perform_in_main_thread([] { HttpClient::instance()->deliver(); });
    }
  }
  return true;
}

void HttpClient::settle() {
  State& s = *state_;
  if (!platform().http.settle_before_frame || s.hold) return;
  // With the default timeouts this is 10000 + 30000 + 5000 = 45000 ms.
  const auto bound = s.connect + s.transfer + std::chrono::milliseconds(5000);
  if (!wait_until_idle(bound))
    ENGINE_LOG_WARN("http", "requests still in flight after %ld ms; the frame starts anyway",
                    static_cast<long>(bound.count()));
}

void HttpClient::shutdown() {
  State& s = *state_;
  // Comes first so that no transport thread adds results while the state is cleared; callbacks are
  // not run for what is dropped.
  abandon_transfers();
  for (auto& [id, p] : s.pending) {
    http_log_update(p.log_index, 0, "dropped");
    p.request->release();
  }
  s.pending.clear();
  s.held.clear();
  s.hold = false;
  std::lock_guard lock(s.mutex);
  s.finished.clear();
  // A delivery task still queued finds nothing to deliver; the next result posts one again.
  s.delivery_posted = false;
}

void HttpClient::set_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds transfer) {
  // At least 1 ms: libcurl reads 0 as its own default for the connect and as no limit for the
  // transfer.
  state_->connect = std::max(std::chrono::milliseconds(1), connect);
  state_->transfer = std::max(std::chrono::milliseconds(1), transfer);
}

void HttpClient::set_ca_file(const std::string& path) { state_->ca_file = path; }

namespace {

class UnreachableHttpClient : public HttpClient {
 public:
  explicit UnreachableHttpClient(std::string reason) : reason_(std::move(reason)) {}

 protected:
  bool start_transfer(Transfer, std::string* why) override {
    *why = reason_;
    return false;
  }
  bool wait_until_idle(std::chrono::milliseconds) override { return true; }
  void abandon_transfers() override {}

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<HttpClient> make_unreachable_http_client(const std::string& reason) {
  return std::make_unique<UnreachableHttpClient>(reason);
}

}  // namespace engine
