// The engine's HTTP client against a scripted server on loopback: what arrives, what is capped or
// cut off, when completions run, and what is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "engine/net/http_client.h"
#include "engine/net/http_log.h"
#include "engine/scene/director.h"
#include "tests/link/script_server.h"
#include "tests/support/engine_harness.h"

namespace {

using engine::HttpClient;
using engine::HttpRequest;
using link_test::Reply;
using link_test::ScriptServer;
using namespace std::chrono_literals;

// What the completion callback saw. Status and body keep their defaults when the response is null,
// so a failed request reads as status 0 with an empty body.
struct Got {
  int calls = 0;
  bool has_response = false;
  long status = 0;
  std::string body;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Sends to `url` with the completion bound to `node` (the fixture's target by default).
  void send(const std::string& url, HttpRequest::Type type = HttpRequest::Type::post, const std::string& body = "",
            HttpRequest::BodyLimit limit = HttpRequest::BodyLimit::text, engine::Node* node = nullptr) {
    HttpRequest* r = HttpRequest::create();
    r->set_url(url);
    r->set_request_type(type);
    // The length is passed along with the pointer, so a zero byte inside the body does not end it.
    r->set_request_data(body.data(), body.size());
    r->set_body_limit(limit);
    r->set_response_callback(node ? node : target.get(), [this](HttpClient*, engine::HttpResponse* response) {
      ++got.calls;
      got.has_response = response != nullptr;
      // A null response is how the client reports that no usable answer came. The body is copied
      // out here so that the tests can look at it after the callback has returned.
      if (response) {
        got.status = response->response_code();
        got.body.assign(response->response_data().begin(), response->response_data().end());
      }
    });
    HttpClient::instance()->send(r);
  }
  // The newest entry, which changes as its request moves on: "in_flight" or "held" first, then the
  // final outcome. After two sends it describes the later one.
  const engine::HttpLogEntry& last_log() { return engine::http_log().back(); }

  // Members are destroyed in reverse order, so the target node is released while the engine
  // harness still exists. Keep the harness first.
  testing_support::EngineHarness harness;
  engine::RefPtr<engine::Node> target{engine::Node::create()};
  Got got;
};

// One server reply and what must come of it. Where has_response is false, status and body_size are
// 0, and the reason is found in the outcome text alone.
struct FaultCase {
  const char* name;
  Reply reply;
  HttpRequest::BodyLimit limit;
  bool has_response;
  long status;
  std::size_t body_size;
  std::string outcome;
  // Only the drip row ends by the transfer timeout; the others must end by their own rule long
  // before it, on a loaded machine too (16 MiB through loopback can take more than half a second).
  std::chrono::milliseconds transfer_timeout = 10s;
};
// Test lists show the case by name.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }


// HttpClientTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class HttpFaults : public HttpClientTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HttpFaults, EachEndsInOneCompletionInTheNextFrame) {
  const FaultCase& c = GetParam();
  // Set before the send, so that the drip row's 400 ms governs its own transfer.
  HttpClient::instance()->set_timeouts(2000ms, c.transfer_timeout);
  ScriptServer server([&](const link_test::SeenRequest&) { return c.reply; });
  send(server.base_url() + "/x", HttpRequest::Type::post, "a=1", c.limit);
  harness.frames(1);  // the frame waits for the transfer, then delivers it
  ASSERT_EQ(got.calls, 1);
  EXPECT_EQ(got.has_response, c.has_response);
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(got.body.size(), c.body_size);
  EXPECT_EQ(last_log().outcome, c.outcome);
  EXPECT_EQ(last_log().status, c.status);
  // Two further frames give a repeated completion the chance to show up; the count has to stay at
  // one.
  harness.frames(2);
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(server.requests().size(), 1u) << "nothing is retried or followed";
}

// 1 << 20 is 1048576, the text cap named in the outcomes. A body of exactly this size passes and
// one byte more is refused whole, with no partial body delivered. The picture cap, 16777216, is
// sixteen times as much.
const std::size_t kMiB = std::size_t{1} << 20;

// Takes the reply by value and returns it, so that a header can be added to a temporary inside the
// table below.
Reply with_header(Reply r, std::string name, std::string value) {
  r.headers.emplace_back(std::move(name), std::move(value));
  return r;
}

// The outcome "ok" speaks of the transfer, not of the HTTP status: 404, 500 and 302 are all "ok"
// and arrive with their status, so callers must check it themselves. The binary row gives its
// length, 8, because its first byte is zero and would otherwise end the string at once.
INSTANTIATE_TEST_SUITE_P(
    Matrix, HttpFaults,
    ::testing::Values(
        FaultCase{"ok", Reply::text("COUPONRESULT###:42"), HttpRequest::BodyLimit::text, true, 200, 18, "ok"},
        FaultCase{"not_found", Reply::text("COUPONRESULT###:42", 404), HttpRequest::BodyLimit::text, true, 404, 18, "ok"},
        FaultCase{"server_error", Reply::text("COUPONRESULT###:42", 500), HttpRequest::BodyLimit::text, true, 500, 18, "ok"},
        FaultCase{"redirect_not_followed", with_header(Reply::text("", 302), "Location", "/elsewhere"),
                  HttpRequest::BodyLimit::text, true, 302, 0, "ok"},
        FaultCase{"text_body_at_the_cap", Reply::text(std::string(kMiB, 'a')), HttpRequest::BodyLimit::text, true, 200,
                  kMiB, "ok"},
        FaultCase{"text_body_over_the_cap", Reply::text(std::string(kMiB + 1, 'a')), HttpRequest::BodyLimit::text, false,
                  0, 0, "no_response: body over 1048576 bytes"},
        FaultCase{"picture_body_over_the_text_cap", Reply::text(std::string(2 * kMiB, 'a')),
                  HttpRequest::BodyLimit::picture, true, 200, 2 * kMiB, "ok"},
        FaultCase{"endless_chunked_text", Reply::fault(Reply::Kind::endless_chunked), HttpRequest::BodyLimit::text,
                  false, 0, 0, "no_response: body over 1048576 bytes"},
        FaultCase{"endless_chunked_picture", Reply::fault(Reply::Kind::endless_chunked),
                  HttpRequest::BodyLimit::picture, false, 0, 0, "no_response: body over 16777216 bytes"},
        FaultCase{"truncated_body", Reply::fault(Reply::Kind::truncated, "COUPONRESULT###:42"),
                  HttpRequest::BodyLimit::text, false, 0, 0, "no_response: truncated body"},
        FaultCase{"slow_drip_past_the_timeout", Reply::fault(Reply::Kind::drip), HttpRequest::BodyLimit::text, false, 0,
                  0, "no_response: timed out", 400ms},
        FaultCase{"closed_without_answer", Reply::fault(Reply::Kind::close), HttpRequest::BodyLimit::text, false, 0, 0,
                  "no_response: empty reply"},
        // Answers that are not HTTP at all: a bad reply, not a fault of the URL.
        FaultCase{"no_status_line", Reply::fault(Reply::Kind::raw, "COUPONRESULT###:42\r\n\r\n"),
                  HttpRequest::BodyLimit::text, false, 0, 0, "no_response: bad reply: not HTTP"},
        FaultCase{"binary_bytes", Reply::fault(Reply::Kind::raw, std::string("\0\x01\x02\xff\r\n\r\n", 8)),
                  HttpRequest::BodyLimit::text, false, 0, 0, "no_response: bad reply: not HTTP"},
        FaultCase{"unknown_http_version", Reply::fault(Reply::Kind::raw, "HTTP/9.9 200 OK\r\n\r\n"),
                  HttpRequest::BodyLimit::text, false, 0, 0, "no_response: bad reply: not HTTP"},
        FaultCase{"status_out_of_range", Reply::fault(Reply::Kind::raw, "HTTP/1.1 1000 OK\r\n\r\n"),
                  HttpRequest::BodyLimit::text, false, 0, 0, "no_response: bad reply: not HTTP"},
        FaultCase{"garbled_length", Reply::fault(Reply::Kind::raw, "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n"),
                  HttpRequest::BodyLimit::text, false, 0, 0, "no_response: bad reply"}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

TEST_F(HttpClientTest, RefusedConnectionAndForeignSchemesGiveNoResponse) {
  std::string closed;
  {
    // The server lives just long enough to give out its address. Once the block ends nothing
    // listens there, and the connection is refused.
    ScriptServer gone([](const link_test::SeenRequest&) { return Reply::text("x"); });
    closed = gone.base_url();
  }
  for (const auto& [url, outcome] : {std::pair{closed + "/x", "no_response: could not connect"},
                                     std::pair{std::string("file:///etc/hostname"), "no_response: unsupported scheme"}}) {
    // Cleared for each URL, as the count would otherwise be 2 in the second round.
    got = {};
    send(url);
    harness.frames(1);
    EXPECT_EQ(got.calls, 1) << url;
    EXPECT_FALSE(got.has_response) << url;
    EXPECT_EQ(last_log().outcome, outcome);
  }
}

TEST_F(HttpClientTest, PostCarriesTheExactBytesAndGetNone) {
  ScriptServer server([](const link_test::SeenRequest&) { return Reply::text("ok"); });
  // Bytes a text API would mangle, and long enough that a client might wait for "100 Continue".
  std::string body = std::string("a=1&b=\0&c=%41+", 14) + std::string(100000, '7');
  // The body is 14 bytes with a zero byte, a percent escape and a plus among them, followed by
  // 100000 digits: 100014 bytes that must arrive unchanged.
  send(server.base_url() + "/post", HttpRequest::Type::post, body);
  send(server.base_url() + "/get?q=1", HttpRequest::Type::get);
  harness.frames(1);
  ASSERT_EQ(got.calls, 2);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Both requests are under way together, so either may reach the server first. Sorting by method
  // in descending order puts POST before GET and fixes the indexes used below.
  std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.method > b.method; });
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/post");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].headers["content-length"], std::to_string(body.size()));
  // An Expect header would make the client wait for the server's go-ahead before sending a large
  // body; its absence shows that the body goes out directly.
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
  EXPECT_EQ(seen[0].headers.count("user-agent"), 0u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/get?q=1");
  EXPECT_EQ(seen[1].body, "");
}

TEST_F(HttpClientTest, HoldKeepsFinishedResponsesUntilReleasedAtTheNextFrame) {
  ScriptServer server([](const link_test::SeenRequest&) { return Reply::text("late"); });
  // The hold is set before the send, so the response cannot be delivered before it takes effect.
  harness.backend().set_http_hold(true, nullptr);
  send(server.base_url() + "/x");
  // Held: frames run without waiting and deliver nothing, however long the response has been there.
  for (int i = 0; i < 200 && last_log().outcome != "held"; ++i) {
    harness.frames(1);
    std::this_thread::sleep_for(5ms);
  }
  // Reaching "held" proves that the response has arrived. Without this check, zero calls after the
  // next frames could simply mean that the server was slow.
  ASSERT_EQ(last_log().outcome, "held");
  harness.frames(3);
  EXPECT_EQ(got.calls, 0);
  harness.backend().set_http_hold(false, nullptr);
  // Lifting the hold runs no callback by itself; the delivery belongs to the next frame.
  EXPECT_EQ(got.calls, 0);
  harness.frames(1);
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.body, "late");
  EXPECT_EQ(last_log().outcome, "ok");
}

TEST_F(HttpClientTest, ACompletionIsNeverDeliveredInTheFrameThatSentIt) {
  ScriptServer server([](const link_test::SeenRequest&) { return Reply::text("x"); });
  engine::Scene* scene = engine::Scene::create();
  // The sender has to be part of the running scene for its timer to fire.
  engine::Director::instance().run_with_scene(scene);
  engine::Node* sender = engine::Node::create();
  scene->add_child(sender);
  // A node that sends from a timer during frame 1 is answered in frame 2, not in frame 1's task phase.
  std::uint64_t delivered_in = 0;
  sender->schedule(
      [&](float) {
        HttpRequest* r = HttpRequest::create();
        r->set_url(server.base_url() + "/x");
        r->set_request_type(HttpRequest::Type::post);
        r->set_response_callback(sender, [&](HttpClient*, engine::HttpResponse*) {
          delivered_in = engine::Director::instance().frame_index();
        });
        HttpClient::instance()->send(r);
      },
      0.0f, 1);
  // The index of the coming frame, in which the timer fires and sends. The completion is expected
  // one frame after it.
  const std::uint64_t first = engine::Director::instance().frame_index() + 1;
  harness.frames(1);
  std::this_thread::sleep_for(50ms);  // the response is long there, yet waits for the next frame
  // Zero still means not delivered, since the frames run here have indexes of at least 1.
  EXPECT_EQ(delivered_in, 0u);
  harness.frames(1);
  EXPECT_EQ(delivered_in, first + 1);
}

TEST_F(HttpClientTest, ACompletionForANodeThatLeftIsDropped) {
  ScriptServer server([](const link_test::SeenRequest&) { return Reply::text("x"); });
  // The parent is held for the whole test while the screen is held through the parent alone, so
  // removing the screen is what lets it go. The callback is bound to that screen and must not run
  // once it has left.
  engine::RefPtr<engine::Node> parent(engine::Node::create());
  bool reached = false;
  {
    engine::Node* screen = engine::Node::create();
    parent->add_child(screen);
    HttpRequest* r = HttpRequest::create();
    r->set_url(server.base_url() + "/x");
    r->set_request_type(HttpRequest::Type::post);
    r->set_response_callback(screen, [&reached](HttpClient*, engine::HttpResponse*) { reached = true; });
    HttpClient::instance()->send(r);
    screen->remove_from_parent();  // the screen leaves, and is freed at the end of the frame
  }
  harness.frames(2);
  EXPECT_FALSE(reached);
  EXPECT_EQ(last_log().outcome, "dropped");
  // The transfer itself ran to its end and its status is logged; what is dropped is the call to
  // the node.
  EXPECT_EQ(last_log().status, 200);
}

TEST_F(HttpClientTest, FailCompletesWithoutContactingAnyone) {
  HttpRequest* r = HttpRequest::create();
  r->set_url("http://127.0.0.1:9/never");
  r->set_request_type(HttpRequest::Type::post);
  r->set_response_callback(target.get(), [this](HttpClient*, engine::HttpResponse* response) {
    ++got.calls;
    got.has_response = response != nullptr;
  });
  // Failing a request keeps the timing of a real one: the entry stays "in_flight" and the callback
  // waits for the next frame, so callers never see it run inside this call. The reason given here
  // ends up in the log after "no_response: ".
  HttpClient::instance()->fail(r, "no access key");
  EXPECT_EQ(last_log().outcome, "in_flight");
  harness.frames(1);
  EXPECT_EQ(got.calls, 1);
  EXPECT_FALSE(got.has_response);
  EXPECT_EQ(last_log().outcome, "no_response: no access key");
}

TEST_F(HttpClientTest, ShutdownDropsTransfersInFlightAtOnce) {
  ScriptServer server([](const link_test::SeenRequest&) { return Reply::fault(Reply::Kind::drip); });
  send(server.base_url() + "/slow");
  while (server.bytes_streamed() == 0) std::this_thread::sleep_for(5ms);
  // The wait above makes sure that the server is already streaming, so this cuts off a transfer
  // that is really under way.
  HttpClient::instance()->shutdown();  // does not wait for the 30 s transfer timeout
  harness.frames(1);
  // A shutdown does not call back even with a null response, so code that waits for a completion
  // gets none.
  EXPECT_EQ(got.calls, 0);
  EXPECT_EQ(last_log().outcome, "dropped");
  // The client starts again with the next request.
  ScriptServer again([](const link_test::SeenRequest&) { return Reply::text("back"); });
  send(again.base_url() + "/x");
  harness.frames(1);
  EXPECT_EQ(got.body, "back");
}

TEST_F(HttpClientTest, HttpsWithATrustedCertificateAndNotWithoutIt) {
  const std::string dir = testing_support::make_temp_dir();
  ScriptServer::Tls tls;
  // Writes the certificate into the temporary directory and fills in tls, which the server then
  // takes. Both must be done before the server is built.
  ASSERT_TRUE(link_test::make_test_certificate(dir, &tls));
  ScriptServer server([](const link_test::SeenRequest&) { return Reply::text("secure"); }, tls);
  ASSERT_EQ(server.base_url().rfind("https://", 0), 0u);
  send(server.base_url() + "/x");  // the system's authorities do not know our certificate
  harness.frames(1);
  EXPECT_EQ(got.calls, 1);
  EXPECT_FALSE(got.has_response);
  // The authority is set between two requests to the same server, so the different results come
  // from this setting alone. It applies from the next request on, with no restart of the client.
  HttpClient::instance()->set_ca_file(tls.cert_file);
  send(server.base_url() + "/x");
  harness.frames(1);
  // The count runs on from the refused request, so 2 means one completion for each send.
  EXPECT_EQ(got.calls, 2);
  EXPECT_EQ(got.body, "secure");
  testing_support::remove_tree(dir);
}

}  // namespace
