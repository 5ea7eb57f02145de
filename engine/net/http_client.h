// The asynchronous HTTP client: requests are transferred on one worker thread (libcurl, multi
// interface) and every completion is delivered on the main thread by the Director, in the frame's
// task phase, never in the frame in which the request was sent. A completion bound to a node that
// has left the stage is dropped, never called.
//
// Limits: connect 10 s, whole transfer 30 s, no redirects followed, only http and https, response
// bodies capped (1 MiB for text, 16 MiB for pictures, enforced while the body arrives). "No
// response" (refused, timed out, capped, truncated, broken, or not sent at all) is delivered as a
// null HttpResponse*. Every request is recorded in http_log() with its status and outcome.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/ref.h"
#include "engine/scene/node.h"

namespace engine {

// The HTTP library (libcurl), loaded at the first request or URL check.
inline constexpr char kCurlLibrary[] = "libcurl.so.4";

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

  // The shared client; its worker starts with the first request.
  static HttpClient* instance();
  // Queues a request (main thread; retained until its completion has run or been dropped).
  void send(HttpRequest* request);
  // Completes a request as "no response" without contacting anyone (main thread); `reason` is
  // recorded as its outcome.
  void fail(HttpRequest* request, const std::string& reason);

  // Headless runs: wait for transfers before each frame and allow holding completions back.
  static void set_headless(bool headless);
  // Keeps finished responses back (true) or releases them at the next frame (false).
  static void set_hold(bool hold);
  // Headless, not holding: blocks until no request is in flight (each bounded by its timeout).
  static void wait_until_idle_if_running();
  // Stops the worker and drops pending completions (main thread); a later send starts it again.
  static void shutdown();

  // Timeouts for requests sent from now on (tests use short ones); restore_defaults() undoes it.
  static void set_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds transfer);
  // Certificate authorities (a PEM file) to trust for https instead of the system's; "" restores
  // the system's (tests with a certificate of their own).
  static void set_ca_file(const std::string& path);
  static void restore_defaults();
};

}  // namespace engine
