// Request framing as a hostile client sends it: transfer codings the server does not frame by,
// missing or doubled Host, chunk-size lines, extensions and trailers that never end, too many
// fields. Each is refused, the connection closed, and nothing behind it runs.
#include <gtest/gtest.h>

#include "protocol/trivia_wire.h"
#include "support.h"

namespace server_test {
namespace {

class Framing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto& d = *dir_;
    write_file(d / "pack/p.png", make_png(4, 4));
    write_file(d / "pack/questions.csv",
               std::string(kPackHeader) + "1,One?,A,B,C,D,p.png,CC0\n2,Two?,A,B,C,D,,CC0\n");
    write_file(d / "key", kKey, 0600);
    ASSERT_EQ(admin(d / "t.db", {"init"}).status, 0);
    ASSERT_EQ(admin(d / "t.db", {"import", (d / "pack").string()}).status, 0);
    server_ = new ServerProcess(d / "t.db", d / "key");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  static int port() { return server_->port(); }
  static std::filesystem::path db() { return *dir_ / "t.db"; }

  static TempDir* dir_;
  static ServerProcess* server_;
};
TempDir* Framing::dir_ = nullptr;
ServerProcess* Framing::server_ = nullptr;

const std::string kCountBody = "category_id=135&key=" + std::string(kKey);

// A whole registration: smuggled behind a request, it would store a player if it ever ran.
std::string smuggled_registration() {
  const std::string body =
      "device_id=smuggled&device_type=t&game=g&category_id=135&level=1&key=" + std::string(kKey);
  return "POST " + kRegister + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string count_head(const std::string& fields) {
  return "POST " + kCount + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
}

std::string chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return size + std::string("\r\n") + data + "\r\n";
}

std::string many_fields(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "x-f" + std::to_string(i) + ": v\r\n";
  return s;
}

TEST_F(Framing, RefusedRequestsCloseTheConnectionAndNothingBehindThemRuns) {
  const std::string before = dump_database(db());
  const std::string reg = smuggled_registration();
  const std::string endless(400 * 1024, 'f');  // far past every bound, short of the discard cap
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      // Transfer codings: exactly one `chunked` is framed; nothing else is, by length or as empty.
      {"unknown coding with Content-Length 0",
       count_head("Transfer-Encoding: xchunked\r\nContent-Length: 0\r\n") + reg, 400},
      {"chunked, then identity", count_head("Transfer-Encoding: chunked, identity\r\n") + reg, 501},
      {"identity alone", count_head("Transfer-Encoding: identity\r\n") + reg, 501},
      {"gzip without a length", count_head("Transfer-Encoding: gzip\r\n") + reg, 501},
      {"an identity line, then a chunked line",
       count_head("Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n" + reg,
       501},
      {"chunked twice in one line",
       count_head("Transfer-Encoding: chunked, chunked\r\n") + "0\r\n\r\n" + reg, 501},
      {"an empty coding", count_head("Transfer-Encoding: \r\n") + reg, 501},
      {"chunked, then Content-Length",
       count_head("Transfer-Encoding: chunked\r\nContent-Length: 0\r\n") + "0\r\n\r\n" + reg, 400},
      {"Content-Length, then chunked",
       count_head("Content-Length: 0\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n" + reg, 400},
      // Host.
      {"HTTP/1.1 without Host",
       "POST " + kCount + " HTTP/1.1\r\nContent-Length: " + std::to_string(kCountBody.size()) +
           "\r\n\r\n" + kCountBody + reg,
       400},
      {"two Host lines", count_head("Host: y\r\nContent-Length: 0\r\n") + reg, 400},
      // Framing bytes that never end: each bound is a fixed size, so the rest is never held.
      {"endless chunk-size line", count_head("Transfer-Encoding: chunked\r\n") + "5" + endless, 400},
      {"endless chunk extension", count_head("Transfer-Encoding: chunked\r\n") + "5;" + endless, 400},
      {"endless trailer",
       count_head("Transfer-Encoding: chunked\r\n") + chunk(kCountBody) + "0\r\nx-t: " + endless, 400},
      {"trailer of many short lines",
       count_head("Transfer-Encoding: chunked\r\n") + chunk(kCountBody) + "0\r\n" + many_fields(2000) +
           "\r\n" + reg,
       400},
      {"more than 100 fields", count_head(many_fields(100) + "Content-Length: 0\r\n") + reg, 431},
      {"more than 100 fields with the trailer",
       count_head(many_fields(90) + "Transfer-Encoding: chunked\r\n") + chunk(kCountBody) + "0\r\n" +
           many_fields(20) + "\r\n" + reg,
       431},
  };
  for (const auto& c : cases) {
    HttpConnection conn(port());
    conn.send_raw(c.bytes);
    auto r = conn.read_response();
    EXPECT_TRUE(r.received) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body.find(kMarker), std::string::npos) << c.what;
    EXPECT_TRUE(conn.closed_within(std::chrono::seconds(3))) << c.what;
  }
  EXPECT_EQ(dump_database(db()), before);
  // The server is none the worse.
  EXPECT_EQ(post(port(), kCount, kCountBody).body, kMarker + "2");
}

TEST_F(Framing, HonestFramingIsServed) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"chunked in pieces",
       count_head("Transfer-Encoding: chunked\r\n") + chunk(kCountBody.substr(0, 7)) +
           chunk(kCountBody.substr(7)) + "0\r\n\r\n"},
      {"Chunked spelled in capitals, with a short extension and trailer",
       count_head("Transfer-Encoding: Chunked\r\n") + "5;a=b\r\n" + kCountBody.substr(0, 5) + "\r\n" +
           chunk(kCountBody.substr(5)) + "0\r\nx-t: v\r\n\r\n"},
      {"HTTP/1.0 without Host",
       "POST " + kCount + " HTTP/1.0\r\nContent-Length: " + std::to_string(kCountBody.size()) +
           "\r\n\r\n" + kCountBody},
      {"100 fields", count_head(many_fields(98) + "Content-Length: " +
                                std::to_string(kCountBody.size()) + "\r\n") + kCountBody},
  };
  for (const auto& c : cases) {
    HttpConnection conn(port());
    conn.send_raw(c.bytes);
    auto r = conn.read_response();
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.body, kMarker + "2") << c.what;
  }
  // One connection whose requests' fields fit its reused room and then do not, in turn: the
  // length that frames each body comes after the other fields, so it is read from wherever they
  // ended up.
  HttpConnection conn(port());
  for (int fields : {0, 98, 3, 60, 0, 98}) {
    conn.send_raw(count_head(many_fields(fields) + "Content-Length: " +
                             std::to_string(kCountBody.size()) + "\r\n") + kCountBody);
    auto r = conn.read_response();
    EXPECT_EQ(r.status, 200) << fields << " fields";
    EXPECT_EQ(r.body, kMarker + "2") << fields << " fields";
  }
}

TEST_F(Framing, HeadGetsTheHeaderOfAGetWithoutItsBody) {
  const std::string picture = stored_picture(db(), 1);
  ASSERT_FALSE(picture.empty());
  struct Case {
    std::string target;
    std::string status_line;
    std::string length;
  };
  const Case cases[] = {
      {"/healthz", "HTTP/1.1 200 OK", "2"},
      {trivia_wire::picture_path(1), "HTTP/1.1 200 OK", std::to_string(picture.size())},
      {kCount, "HTTP/1.1 405 Method Not Allowed", "19"},
  };
  for (const auto& c : cases) {
    // A GET right behind it on the same connection: its reply must follow the HEAD's header
    // directly, so no body bytes went in between.
    HttpConnection conn(port());
    conn.send_raw("HEAD " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string raw = conn.read_raw(std::chrono::milliseconds(300));
    const auto end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.target << ": " << raw;
    const std::string head = raw.substr(0, end + 4);
    EXPECT_EQ(head.rfind(c.status_line + "\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Length: " + c.length + "\r\n"), std::string::npos) << head;
    const std::string rest = raw.substr(end + 4);
    EXPECT_EQ(rest.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.target << ": " << rest;
    EXPECT_TRUE(rest.ends_with("\r\n\r\nok")) << rest;
  }
}

}  // namespace
}  // namespace server_test
