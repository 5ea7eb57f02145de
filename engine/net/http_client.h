// The asynchronous HTTP client: requests are transferred on one worker thread (libcurl) and every
// completion is delivered on the main thread by the Director, once per frame. A completion bound to
// a node that has left the stage is dropped. Limits: connect 10 s, whole transfer 30 s, no redirects,
// response bodies capped (1 MiB for text, 16 MiB for pictures); a capped or timed-out transfer
// completes as "no response" (a null response).
#pragma once

#include <cstddef>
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
  // The shared client, started on first use.
  static HttpClient* instance();
  // Queues a request (retained until its completion has run or been dropped).
  void send(HttpRequest* request);

  // Headless runs: wait for transfers before each frame and allow holding completions back.
  static void set_headless(bool headless);
  // Keeps finished responses back (true) or releases them at the next frame (false).
  static void set_hold(bool hold);
  // Headless, not holding: blocks until no request is in flight (each bounded by its timeout).
  static void wait_until_idle_if_running();
  // Stops the worker; pending completions are dropped.
  static void shutdown();
};

}  // namespace engine
