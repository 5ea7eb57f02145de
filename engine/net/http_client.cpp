#include "engine/net/http_client.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/net/curl_api.h"
#include "engine/net/http_log.h"
#include "engine/platform/log.h"
#include "engine/scene/director.h"

namespace engine {
namespace {
// The loaded libcurl; set on the main thread before the worker starts, read by both.
const CurlApi* g_curl = nullptr;
bool curl_missing_logged = false;
}  // namespace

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

// What the worker needs of a request: plain data, so that it never touches a Ref.
struct Job {
  std::uint64_t id = 0;
  std::string url;
  bool post = false;
  std::string body;
  std::size_t cap = 0;
  long connect_ms = 0, transfer_ms = 0;
  std::string ca_file;
};

struct Result {
  std::uint64_t id = 0;
  bool has_response = false;
  long status = 0;
  std::vector<char> body;
  std::string outcome;
};

// A transfer on the worker thread.
struct Active {
  Job job;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::vector<char> body;
  bool capped = false;
};

// Main thread: a sent request waiting for its completion.
struct Pending {
  HttpRequest* request = nullptr;  // retained
  std::size_t log_index = 0;
  std::uint64_t sent_frame = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* a = static_cast<Active*>(user);
  const std::size_t n = size * count;
  if (n > a->job.cap - std::min(a->job.cap, a->body.size())) {
    a->capped = true;
    return 0;  // a short count aborts the transfer at once
  }
  a->body.insert(a->body.end(), data, data + n);
  return n;
}

std::string describe_failure(CURLcode code, const Active& a) {
  if (a.capped || code == CURLE_FILESIZE_EXCEEDED) return "body over " + std::to_string(a.job.cap) + " bytes";
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "timed out";
    case CURLE_COULDNT_CONNECT: return "could not connect";
    case CURLE_COULDNT_RESOLVE_HOST: return "unknown host";
    case CURLE_PARTIAL_FILE: return "truncated body";
    case CURLE_GOT_NOTHING: return "empty reply";
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // The same code for a URL of another scheme and for an answer from an http(s) server that is
      // not HTTP at all (no status line, a version or status code HTTP does not have).
      const std::string& url = a.job.url;
      const auto starts = [&](const char* scheme) { return url.compare(0, std::strlen(scheme), scheme) == 0; };
      return starts("http://") || starts("https://") ? "bad reply: not HTTP" : "unsupported scheme";
    }
    case CURLE_WEIRD_SERVER_REPLY: return "bad reply";
    default: return g_curl->easy_strerror(code);
  }
}

class ClientState {
 public:
  ~ClientState() { stop_worker(); }

  // --- main thread ---
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Pending> pending;
  std::vector<Result> held;
  bool headless = false;
  bool hold = false;
  long connect_ms = HttpClient::kConnectTimeout.count();
  long transfer_ms = HttpClient::kTransferTimeout.count();
  std::string ca_file;

  void start_worker_if_needed() {
    if (worker_.joinable()) return;
    // libcurl is loaded at the first request; without it every request fails as an unreachable
    // server does, and that is said once.
    std::string error;
    g_curl = curl_api(&error);
    if (!g_curl) {
      if (!curl_missing_logged) ENGINE_LOG_ERROR("http", "%s: requests fail", error.c_str());
      curl_missing_logged = true;
      return;
    }
    curl_missing_logged = false;
    if (g_curl->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      ENGINE_LOG_ERROR("http", "libcurl did not initialise");
      return;
    }
    multi_ = g_curl->multi_init();
    stopping_ = false;
    worker_ = std::thread([this] { run(); });
  }

  bool worker_running() const { return worker_.joinable(); }

  void queue(Job job) {
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(job));
      ++in_flight_;
    }
    g_curl->multi_wakeup(multi_);
  }

  // Hands a result to the main thread as if the worker had finished it.
  void finish_now(Result result) {
    std::lock_guard lock(mutex_);
    finished_.push_back(std::move(result));
    post_delivery_locked();
  }

  void post_delivery() {
    std::lock_guard lock(mutex_);
    post_delivery_locked();
  }

  std::vector<Result> take_finished() {
    std::lock_guard lock(mutex_);
    delivery_posted_ = false;
    return std::exchange(finished_, {});
  }

  void wait_until_idle() {
    std::unique_lock lock(mutex_);
    const auto bound = std::chrono::milliseconds(connect_ms + transfer_ms + 5000);
    if (!idle_.wait_for(lock, bound, [this] { return in_flight_ == 0; }))
      ENGINE_LOG_WARN("http", "requests still in flight after %ld ms; the frame starts anyway",
                      static_cast<long>(bound.count()));
  }

  // Stops and joins the worker (transfers in progress are abandoned) and forgets every result not
  // yet delivered, with the delivery task that may be queued for them.
  void stop_worker() {
    if (worker_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      g_curl->multi_wakeup(multi_);
      worker_.join();
      g_curl->multi_cleanup(multi_);
      multi_ = nullptr;
      g_curl->global_cleanup();
    }
    std::lock_guard lock(mutex_);
    queued_.clear();
    finished_.clear();
    in_flight_ = 0;
    delivery_posted_ = false;
  }

 private:
  void post_delivery_locked() {
    if (delivery_posted_) return;
    delivery_posted_ = true;
    Director::instance().perform_in_main_thread([] { deliver(); });
  }

  static void deliver();

  // --- worker thread ---
  void run() {
    std::map<CURL*, std::unique_ptr<Active>> active;
    for (;;) {
      std::vector<Job> jobs;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        jobs.assign(std::make_move_iterator(queued_.begin()), std::make_move_iterator(queued_.end()));
        queued_.clear();
      }
      for (Job& job : jobs) {
        auto a = std::make_unique<Active>();
        a->job = std::move(job);
        if (!start(*a)) {
          complete(*a, CURLE_FAILED_INIT);
          continue;
        }
        active.emplace(a->easy, std::move(a));
      }
      int running = 0;
      g_curl->multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = g_curl->multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active.find(msg->easy_handle);
        if (it == active.end()) continue;
        const CURLcode code = msg->data.result;
        g_curl->multi_remove_handle(multi_, it->first);
        complete(*it->second, code);
        active.erase(it);
      }
      g_curl->multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, a] : active) {
      g_curl->multi_remove_handle(multi_, easy);
      release(*a);
    }
  }

  bool start(Active& a) {
    a.easy = g_curl->easy_init();
    if (!a.easy) return false;
    CURL* e = a.easy;
    g_curl->easy_setopt(e, CURLOPT_URL, a.job.url.c_str());
    g_curl->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    g_curl->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, a.job.connect_ms);
    g_curl->easy_setopt(e, CURLOPT_TIMEOUT_MS, a.job.transfer_ms);
    g_curl->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    g_curl->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    g_curl->easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(a.job.cap));
    g_curl->easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    g_curl->easy_setopt(e, CURLOPT_WRITEDATA, &a);
    if (!a.job.ca_file.empty()) g_curl->easy_setopt(e, CURLOPT_CAINFO, a.job.ca_file.c_str());
    if (a.job.post) {
      g_curl->easy_setopt(e, CURLOPT_POST, 1L);
      g_curl->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(a.job.body.size()));
      g_curl->easy_setopt(e, CURLOPT_COPYPOSTFIELDS, a.job.body.c_str());
      // No "Expect: 100-continue" wait before a long body.
      a.headers = g_curl->slist_append(nullptr, "Expect:");
      g_curl->easy_setopt(e, CURLOPT_HTTPHEADER, a.headers);
    } else {
      g_curl->easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    return g_curl->multi_add_handle(multi_, e) == CURLM_OK;
  }

  void complete(Active& a, CURLcode code) {
    Result r;
    r.id = a.job.id;
    long status = 0;
    if (a.easy) g_curl->easy_getinfo(a.easy, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK && status > 0) {
      r.has_response = true;
      r.status = status;
      r.body = std::move(a.body);
      r.outcome = "ok";
    } else {
      r.outcome = "no_response: " + (code == CURLE_OK ? std::string("no status") : describe_failure(code, a));
    }
    ENGINE_LOG_DEBUG("http", "%s %s: %s (status %ld)", a.job.post ? "POST" : "GET", a.job.url.c_str(),
                     r.outcome.c_str(), status);
    release(a);
    std::lock_guard lock(mutex_);
    finished_.push_back(std::move(r));
    post_delivery_locked();
    if (in_flight_ > 0) --in_flight_;
    idle_.notify_all();
  }

  static void release(Active& a) {
    if (a.easy) g_curl->easy_cleanup(a.easy);
    if (a.headers) g_curl->slist_free_all(a.headers);
    a.easy = nullptr;
    a.headers = nullptr;
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<Job> queued_;
  std::vector<Result> finished_;
  std::size_t in_flight_ = 0;
  bool stopping_ = false;
  bool delivery_posted_ = false;
  std::thread worker_;
  CURLM* multi_ = nullptr;
};

ClientState& state() {
  static ClientState s;
  return s;
}

void complete_on_main(Result& r) {
  ClientState& s = state();
  auto it = s.pending.find(r.id);
  if (it == s.pending.end()) return;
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
        callback(HttpClient::instance(), response);
        response->release();
      } else {
        callback(HttpClient::instance(), nullptr);
      }
    }
  }
  request->release();
}

void ClientState::deliver() {
  ClientState& s = state();
  for (Result& r : s.take_finished()) {
    if (s.hold) {
      auto it = s.pending.find(r.id);
      if (it != s.pending.end()) http_log_update(it->second.log_index, r.status, "held");
    }
    s.held.push_back(std::move(r));
  }
  if (s.hold) return;
  // A response is delivered no earlier than the frame after the one that sent the request.
  const std::uint64_t frame = Director::instance().frame_index();
  std::vector<Result> later;
  std::vector<Result> due = std::exchange(s.held, {});
  for (Result& r : due) {
    auto it = s.pending.find(r.id);
    if (it != s.pending.end() && it->second.sent_frame >= frame)
      later.push_back(std::move(r));
    else
      complete_on_main(r);
  }
  // Completions may have sent requests and queued results of their own meanwhile.
  for (Result& r : later) s.held.push_back(std::move(r));
  if (!s.held.empty()) s.post_delivery();
}

Pending make_pending(HttpRequest* request, std::string outcome) {
  const bool post = request->request_type() == HttpRequest::Type::post;
  Pending p;
  p.request = request;
  p.log_index = http_log_append({request->url(), post ? "POST" : "GET", redact_key(request->request_data()),
                                 request->tag(), 0, std::move(outcome)});
  p.sent_frame = Director::instance().frame_index();
  request->retain();
  return p;
}

}  // namespace

HttpClient* HttpClient::instance() {
  static HttpClient client;
  return &client;
}

void HttpClient::send(HttpRequest* request) {
  if (!request) return;
  ClientState& s = state();
  s.start_worker_if_needed();
  if (!s.worker_running()) {
    fail(request, "the HTTP client did not start");
    return;
  }
  const std::uint64_t id = s.next_id++;
  s.pending.emplace(id, make_pending(request, "in_flight"));
  Job job;
  job.id = id;
  job.url = request->url();
  job.post = request->request_type() == HttpRequest::Type::post;
  job.body = request->request_data();
  job.cap = request->body_limit() == HttpRequest::BodyLimit::picture ? kPictureBodyCap : kTextBodyCap;
  job.connect_ms = s.connect_ms;
  job.transfer_ms = s.transfer_ms;
  job.ca_file = s.ca_file;
  s.queue(std::move(job));
}

void HttpClient::fail(HttpRequest* request, const std::string& reason) {
  if (!request) return;
  ClientState& s = state();
  const std::uint64_t id = s.next_id++;
  s.pending.emplace(id, make_pending(request, "in_flight"));
  Result r;
  r.id = id;
  r.outcome = "no_response: " + reason;
  s.finish_now(std::move(r));
}

void HttpClient::set_headless(bool headless) {
  state().headless = headless;
  // Headless dumps list every request; a window keeps only the recent ones.
  http_log_set_capacity(headless ? 0 : kWindowedHttpLogCapacity);
}

void HttpClient::set_hold(bool hold) {
  ClientState& s = state();
  const bool released = s.hold && !hold;
  s.hold = hold;
  if (released) s.post_delivery();
}

void HttpClient::wait_until_idle_if_running() {
  ClientState& s = state();
  if (!s.headless || s.hold || !s.worker_running()) return;
  s.wait_until_idle();
}

void HttpClient::shutdown() {
  ClientState& s = state();
  s.stop_worker();
  for (auto& [id, p] : s.pending) {
    http_log_update(p.log_index, 0, "dropped");
    p.request->release();
  }
  s.pending.clear();
  s.held.clear();
  s.hold = false;
}

void HttpClient::set_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds transfer) {
  state().connect_ms = std::max<long>(1, static_cast<long>(connect.count()));
  state().transfer_ms = std::max<long>(1, static_cast<long>(transfer.count()));
}

void HttpClient::set_ca_file(const std::string& path) { state().ca_file = path; }

void HttpClient::restore_defaults() {
  set_timeouts(kConnectTimeout, kTransferTimeout);
  set_ca_file("");
}

}  // namespace engine
