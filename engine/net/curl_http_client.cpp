/*
 * Runs HTTP transfers on one worker thread with libcurl's multi interface. start_transfer() starts
 * the worker if needed, puts the job in queued_ and wakes the worker; run() takes the queue,
 * drives the transfers and passes each ended one to complete(), which hands a plain result to
 * finished(). While the worker runs, mutex_ guards queued_, in_flight_ and stopping_; multi_ is
 * created before the thread and destroyed after the join. Stopping abandons what is left without a
 * result, and the next transfer starts a new worker.
 */
#include "engine/net/curl_http_client.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/net/curl_api.h"
#include "engine/platform/log.h"

namespace engine {
namespace {

// A transfer on the worker thread.
struct Active {
  std::uint64_t id = 0;
  std::string url;
  bool post = false;
  std::string body_out;
  std::size_t cap = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::vector<char> body;
  // Tells an abort at the cap from other write errors, as libcurl reports both with the same code.
  bool capped = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* a = static_cast<Active*>(user);
  const std::size_t n = size * count;
  // Subtracting the smaller of cap and body size keeps the unsigned room from wrapping below zero.
  // With cap 1048576 and 1048000 bytes stored the room is 576, so a chunk of 576 fits and one of
  // 577 aborts.
  if (n > a->cap - std::min(a->cap, a->body.size())) {
    a->capped = true;
    return 0;  // a short count aborts the transfer at once
  }
  a->body.insert(a->body.end(), data, data + n);
  return n;
}

class CurlHttpClient : public HttpClient {
 public:
  // Joins the worker here, before the base destructor frees the state that finished() writes to.
  ~CurlHttpClient() override { stop_worker(); }

 protected:
  bool start_transfer(Transfer t, std::string* why) override {
    start_worker_if_needed();
    if (!worker_.joinable()) {
      *why = "the HTTP client did not start";
      return false;
    }
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(t));
      // Counted under the same lock as the push, so wait_until_idle() does not take a queued job
      // for idle.
      ++in_flight_;
    }
    // A wakeup sent before the worker reaches multi_poll makes that poll return at once, so the
    // job does not wait out the 1000 ms.
    curl_->multi_wakeup(multi_);
    return true;
  }

  bool wait_until_idle(std::chrono::milliseconds bound) override {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, bound, [this] { return in_flight_ == 0; });
  }

  void abandon_transfers() override { stop_worker(); }

 private:
  void start_worker_if_needed() {
    if (worker_.joinable()) return;
    // Without libcurl every request fails as an unreachable server does, and that is said once.
    std::string error;
    curl_ = curl_api(&error);
    if (!curl_) {
      if (!missing_logged_) ENGINE_LOG_ERROR("http", "%s: requests fail", error.c_str());
      missing_logged_ = true;
      return;
    }
    missing_logged_ = false;
    if (curl_->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      ENGINE_LOG_ERROR("http", "libcurl did not initialise");
      return;
    }
    multi_ = curl_->multi_init();
    // Reset before the thread exists, or a worker started after an earlier stop would leave its
    // loop at once.
    stopping_ = false;
    worker_ = std::thread([this] { run(); });
  }

  // Stops and joins the worker; transfers in progress are abandoned.
  void stop_worker() {
    if (worker_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      curl_->multi_wakeup(multi_);
      // The worker uses multi_ until it ends, and run() detaches its handles on the way out, so
      // the cleanup comes after the join.
      worker_.join();
      curl_->multi_cleanup(multi_);
      multi_ = nullptr;
      curl_->global_cleanup();
    }
    std::lock_guard lock(mutex_);
    queued_.clear();
    in_flight_ = 0;
    idle_.notify_all();
  }

  // --- worker thread ---
  void run() {
    // Held through pointers because libcurl keeps the address of each Active for on_body().
    std::map<CURL*, std::unique_ptr<Active>> active;
    for (;;) {
      std::vector<Transfer> jobs;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        // Jobs are moved out so the mutex is not held during libcurl calls or in complete(), which
        // locks it itself.
        jobs.assign(std::make_move_iterator(queued_.begin()), std::make_move_iterator(queued_.end()));
        queued_.clear();
      }
      for (Transfer& job : jobs) {
        auto a = std::make_unique<Active>();
        if (!start(job, *a)) {
          complete(*a, CURLE_FAILED_INIT);
          continue;
        }
        active.emplace(a->easy, std::move(a));
      }
      int running = 0;
      curl_->multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_->multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active.find(msg->easy_handle);
        if (it == active.end()) continue;
        // Copied first: the message does not survive multi_remove_handle.
        const CURLcode code = msg->data.result;
        curl_->multi_remove_handle(multi_, it->first);
        complete(*it->second, code);
        active.erase(it);
      }
      curl_->multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, a] : active) {
      curl_->multi_remove_handle(multi_, easy);
      release(*a);
    }
  }

  bool start(Transfer& job, Active& a) {
    a.id = job.id;
    a.url = std::move(job.url);
    a.post = job.post;
    a.body_out = std::move(job.body);
    a.cap = job.cap;
    a.easy = curl_->easy_init();
    if (!a.easy) return false;
    CURL* e = a.easy;
    curl_->easy_setopt(e, CURLOPT_URL, a.url.c_str());
    // Keeps libcurl from using signals for timeouts, which do not suit a process with several
    // threads.
    curl_->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(job.connect_timeout.count()));
    curl_->easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(job.transfer_timeout.count()));
    curl_->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Refuses a body whose announced length is over the cap; on_body() catches those that arrive
    // without one.
    curl_->easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(a.cap));
    curl_->easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_->easy_setopt(e, CURLOPT_WRITEDATA, &a);
    if (!job.ca_file.empty()) curl_->easy_setopt(e, CURLOPT_CAINFO, job.ca_file.c_str());
    if (a.post) {
      curl_->easy_setopt(e, CURLOPT_POST, 1L);
      // Set before COPYPOSTFIELDS, which copies this many bytes; without it the copy would stop at
      // the first zero byte.
      curl_->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(a.body_out.size()));
      curl_->easy_setopt(e, CURLOPT_COPYPOSTFIELDS, a.body_out.c_str());
      // No "Expect: 100-continue" wait before a long body.
      a.headers = curl_->slist_append(nullptr, "Expect:");
      curl_->easy_setopt(e, CURLOPT_HTTPHEADER, a.headers);
    } else {
      curl_->easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    return curl_->multi_add_handle(multi_, e) == CURLM_OK;
  }

  std::string describe_failure(CURLcode code, const Active& a) const {
    if (a.capped || code == CURLE_FILESIZE_EXCEEDED) return "body over " + std::to_string(a.cap) + " bytes";
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT: return "timed out";
      case CURLE_COULDNT_CONNECT: return "could not connect";
      case CURLE_COULDNT_RESOLVE_HOST: return "unknown host";
      case CURLE_PARTIAL_FILE: return "truncated body";
      case CURLE_GOT_NOTHING: return "empty reply";
      case CURLE_UNSUPPORTED_PROTOCOL: {
        // The same code for a URL of another scheme and for an answer from an http(s) server that is
        // not HTTP at all (no status line, a version or status code HTTP does not have).
        const auto starts = [&](const char* scheme) { return a.url.compare(0, std::strlen(scheme), scheme) == 0; };
        return starts("http://") || starts("https://") ? "bad reply: not HTTP" : "unsupported scheme";
      }
      case CURLE_WEIRD_SERVER_REPLY: return "bad reply";
      default: return curl_->easy_strerror(code);
    }
  }

  void complete(Active& a, CURLcode code) {
    Finished r;
    r.id = a.id;
    long status = 0;
    if (a.easy) curl_->easy_getinfo(a.easy, CURLINFO_RESPONSE_CODE, &status);
    // Any HTTP status counts as a response, so a 404 ends as "ok". A transfer that fails after its
    // status line still reports status 0 and no body.
    if (code == CURLE_OK && status > 0) {
      r.has_response = true;
      r.status = status;
      r.body = std::move(a.body);
      r.outcome = "ok";
    } else {
      r.outcome = "no_response: " + (code == CURLE_OK ? std::string("no status") : describe_failure(code, a));
    }
    ENGINE_LOG_DEBUG("http", "%s %s: %s (status %ld)", a.post ? "POST" : "GET", a.url.c_str(), r.outcome.c_str(),
                     status);
    release(a);
    // Queued before in_flight_ drops, so once wait_until_idle() sees 0 the results are already in
    // line for delivery.
    finished(std::move(r));
    std::lock_guard lock(mutex_);
    if (in_flight_ > 0) --in_flight_;
    idle_.notify_all();
  }

  void release(Active& a) const {
    if (a.easy) curl_->easy_cleanup(a.easy);
    // Freed after the easy handle, which refers to the list without copying it.
    if (a.headers) curl_->slist_free_all(a.headers);
    a.easy = nullptr;
    a.headers = nullptr;
  }

  // Set on the main thread before the worker starts, read by both.
  const CurlApi* curl_ = nullptr;
  bool missing_logged_ = false;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<Transfer> queued_;
  std::size_t in_flight_ = 0;
  bool stopping_ = false;
  std::thread worker_;
  CURLM* multi_ = nullptr;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client() { return std::make_unique<CurlHttpClient>(); }

}  // namespace engine
