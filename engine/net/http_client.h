// The asynchronous HTTP client the game sends through, and the interface each transport implements
// (libcurl on a worker thread on the desktop, engine/net/curl_http_client.h). The platform makes the
// client at set-up. Whatever the transport, every completion is delivered on the main thread by the
// Director, in the frame's task phase, never in the frame in which the request was sent. A
// completion bound to a node that has left the stage is dropped, never called.
//
// Limits: connect 10 s, whole transfer 30 s, no redirects followed, only http and https, response
// bodies capped (1 MiB for text, 16 MiB for pictures, enforced while the body arrives). "No
// response" (refused, timed out, capped, truncated, broken, or not sent at all) is delivered as a
// null HttpResponse*. Every request is recorded in http_log() with its status and outcome.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/ref.h"
#include "engine/scene/node.h"

namespace engine {

class HttpClient;
class HttpResponse;

class HttpRequest : public Ref {
 public:
  enum class Type { get, post };
  enum class BodyLimit { text, picture };
  using Callback = std::function<void(HttpClient*, HttpResponse*)>;

  // A new request (auto-released; the client retains it from send() until its completion ran).
  static HttpRequest* create();
  bool init() { return true; }

  void set_url(const std::string& url) { url_ = url; }
  const std::string& url() const { return url_; }
  void set_request_type(Type type) { type_ = type; }
  Type request_type() const { return type_; }
  // The body, byte for byte (POST).
  void set_request_data(const char* data, std::size_t size) { body_.assign(data, data + size); }
  const std::string& request_data() const { return body_; }
  void set_tag(const std::string& tag) { tag_ = tag; }
  const std::string& tag() const { return tag_; }
  // Which cap applies to the response body.
  void set_body_limit(BodyLimit limit) { limit_ = limit; }
  BodyLimit body_limit() const { return limit_; }
  // The completion, called on the main thread while `target` is alive and on stage; dropped otherwise.
  void set_response_callback(Node* target, Callback callback);
  const Callback& callback() const { return callback_; }
  const LivenessGuard& target_guard() const { return guard_; }

 private:
  std::string url_;
  Type type_ = Type::get;
  std::string body_;
  std::string tag_;
  BodyLimit limit_ = BodyLimit::text;
  Callback callback_;
  LivenessGuard guard_;
};

// What arrived: an HTTP status and the body. Lives for the completion call (retain it to keep it).
class HttpResponse : public Ref {
 public:
  HttpResponse(HttpRequest* request, long status, std::vector<char> body);
  ~HttpResponse() override;
  HttpRequest* request() const { return request_; }
  // The HTTP status code.
  long response_code() const { return status_; }
  // The body bytes as received.
  const std::vector<char>& response_data() const { return body_; }

 private:
  HttpRequest* request_;  // retained
  long status_;
  std::vector<char> body_;
};

class HttpClient {
 public:
  // Response body caps, in bytes.
  static constexpr std::size_t kTextBodyCap = std::size_t{1} << 20;
  static constexpr std::size_t kPictureBodyCap = std::size_t{16} << 20;
  static constexpr std::chrono::milliseconds kConnectTimeout{10000};
  static constexpr std::chrono::milliseconds kTransferTimeout{30000};

  virtual ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The client the platform made at set-up; outside a run, one whose requests all fail.
  static HttpClient* instance();

  // Queues a request (main thread; retained until its completion has run or been dropped).
  void send(HttpRequest* request);
  // Completes a request as "no response" without contacting anyone (main thread); `reason` is
  // recorded as its outcome.
  void fail(HttpRequest* request, const std::string& reason);

  // Where the platform's HTTP policy settles transfers before each frame: keeps finished responses
  // back (true) or releases them at the next frame (false). False (nothing changes) elsewhere.
  [[nodiscard]] bool set_hold(bool hold);
  // Where the policy says so and nothing is held: blocks until no transfer is in flight (each
  // bounded by its timeouts). The backend calls it before each frame.
  void settle();
  // Abandons every transfer and drops pending completions (main thread); later sends work again.
  void shutdown();

  // Timeouts for requests sent from now on (tests use short ones).
  void set_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds transfer);
  // Certificate authorities (a PEM file) to trust for https instead of the system's; "" restores
  // the system's (tests with a certificate of their own).
  void set_ca_file(const std::string& path);

 protected:
  HttpClient();

  // One transfer, as plain data (a transport never touches a Ref).
  struct Transfer {
    std::uint64_t id = 0;
    std::string url;
    bool post = false;
    std::string body;
    std::size_t cap = 0;  // body bytes allowed; one more aborts the transfer
    std::chrono::milliseconds connect_timeout{0}, transfer_timeout{0};
    std::string ca_file;
  };
  // How a transfer ended: a response (status and body) or none, with the outcome for the log
  // ("ok" or "no_response: <why>").
  struct Finished {
    std::uint64_t id = 0;
    bool has_response = false;
    long status = 0;
    std::vector<char> body;
    std::string outcome;
  };

  // Starts a transfer (main thread); false with a reason when the transport cannot (the request
  // then ends as "no response" with that reason).
  virtual bool start_transfer(Transfer transfer, std::string* why) = 0;
  // Blocks until no started transfer is running or `bound` has passed; false when one still runs.
  // A transport that cannot block returns true at once (its platform does not settle frames).
  virtual bool wait_until_idle(std::chrono::milliseconds bound) = 0;
  // Abandons every running transfer (main thread): no finished() comes for them afterwards.
  virtual void abandon_transfers() = 0;
  // A transfer ended (any thread): queued for delivery on the main thread at a later frame.
  void finished(Finished result);

 private:
  struct State;
  void deliver();
  void complete_on_main(Finished& r);
  std::uint64_t add_pending(HttpRequest* request);
  std::unique_ptr<State> state_;
};

// A client whose every request ends as "no response: `reason`" (a platform without HTTP).
std::unique_ptr<HttpClient> make_unreachable_http_client(const std::string& reason);

}  // namespace engine
