// Placeholder until the libcurl worker lands: every request completes at once as "no response".
#include "engine/net/http_client.h"

#include "engine/net/http_log.h"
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

HttpClient* HttpClient::instance() {
  static HttpClient client;
  return &client;
}

void HttpClient::send(HttpRequest* request) {
  if (!request) return;
  const std::size_t index = http_log_append({request->url(), request->request_type() == HttpRequest::Type::post ? "POST" : "GET",
                                             redact_key(request->request_data()), request->tag(), 0, "no_response"});
  (void)index;
  request->retain();
  Director::instance().perform_in_main_thread([this, request] {
    if (request->target_guard().alive() && request->callback()) request->callback()(this, nullptr);
    request->release();
  });
}

void HttpClient::set_headless(bool) {}
void HttpClient::set_hold(bool) {}
void HttpClient::wait_until_idle_if_running() {}
void HttpClient::shutdown() {}

}  // namespace engine
