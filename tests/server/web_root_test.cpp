// The browser build's site under /play/ (WebRoot) and the key file's named keys, in process: what
// each request is answered with, and which directories and key files refuse the start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/access_key.h"
#include "core/handler.h"
#include "core/web_root.h"

namespace {

namespace fs = std::filesystem;
using trivia_server::AccessKey;
using trivia_server::Reply;
using trivia_server::Request;
using trivia_server::WebRoot;

// The three keys differ and none contains another, so searching a key file's text for one of them
// tells whether that very key is listed.
constexpr char kWebKey[] = "0123456789abcdef0123456789abcdef";
constexpr char kAppKey[] = "fedcba9876543210fedcba9876543210";
constexpr char kOldKey[] = "00000000000000000000000000000000";

// A scratch directory that lives as long as the object. The process id keeps parallel runs apart
// and the counter keeps several Dirs of one process apart, so each starts empty.
class Dir {
 public:
  Dir() : path_(fs::temp_directory_path() / ("ridori-web-root-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))) {
    fs::create_directories(path_);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the links to /etc made
  // below leave their targets alone.
  ~Dir() { fs::remove_all(path_); }
  // Writes one file below the directory and returns its full path; an existing file of that name
  // is replaced.
  fs::path write(const std::string& name, const std::string& text, int mode = 0644) const {
    const fs::path p = path_ / name;
    // A name may hold folders: "licenses/fonts.txt" needs "licenses" made first, or the stream
    // would fail to open.
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode changes or anything reads the file.
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int count_ = 0;
  fs::path path_;
};

// A reply holds its body either as a view into memory kept alive by shared_owner or as its own
// string; copying whichever applies lets both kinds be compared alike.
std::string body_of(const Reply& r) { return r.shared_owner ? std::string(r.shared_body) : r.body; }

TEST(WebRoot, AnswersEachRequestFromTheFilesReadAtStart) {
  Dir site;
  site.write("index.html", "<p>page</p>");
  site.write("ridori.js", "plain js");
  site.write("ridori.js.gz", "gzipped js");
  site.write("licenses/fonts.txt", "licence");
  std::string error;
  const auto root = WebRoot::load(site.path().string(), kWebKey, error);
  ASSERT_TRUE(root) << error;
  site.write("index.html", "changed on disk later");  // served as read at start

  struct Case {
    const char* method;
    const char* path;
    const char* accept;
    int status;
    const char* type;      // nullptr: not checked
    const char* encoding;  // "" for none
    const char* body;      // nullptr: not checked
  };
  // "gzip;q=0" names gzip only to refuse it, so that row expects the plain file, while
  // "gzip;q=0.5" still accepts it. The .gz sibling is reached only through Accept-Encoding: asked
  // for by its own path it is a 404. The two index.html rows expect the text from before the
  // overwrite above.
  const Case cases[] = {
      {"GET", "/play/", "", 200, "text/html; charset=utf-8", "", "<p>page</p>"},
      {"HEAD", "/play/index.html", "", 200, "text/html; charset=utf-8", "", "<p>page</p>"},
      {"GET", "/play/ridori.js", "gzip, deflate", 200, "text/javascript; charset=utf-8", "gzip", "gzipped js"},
      {"GET", "/play/ridori.js", "deflate, gzip;q=0.5", 200, nullptr, "gzip", "gzipped js"},
      {"GET", "/play/ridori.js", "gzip;q=0", 200, nullptr, "", "plain js"},
      {"GET", "/play/ridori.js", "br", 200, nullptr, "", "plain js"},
      {"GET", "/play/ridori.js", "", 200, nullptr, "", "plain js"},
      {"GET", "/play/licenses/fonts.txt", "", 200, "text/plain; charset=utf-8", "", "licence"},
      {"GET", "/play/ridori.js.gz", "", 404, nullptr, "", nullptr},
      {"GET", "/play/../index.html", "", 404, nullptr, "", nullptr},
      {"GET", "/play/licenses/../index.html", "", 404, nullptr, "", nullptr},
      {"GET", "/play/missing.wasm", "", 404, nullptr, "", nullptr},
      {"POST", "/play/", "", 405, nullptr, "", nullptr},
      {"GET", "/play", "", 301, nullptr, "", nullptr},
  };
  for (const auto& c : cases) {
    Reply reply;
    // The fourth field is the Accept-Encoding value and the fifth the validator the client already
    // holds; it is empty here, so no row can end in a 304.
    Request request{c.method, c.path, "", c.accept, ""};
    root->answer(request, c.path, reply);
    const std::string what = std::string(c.method) + " " + c.path + " [" + c.accept + "]";
    EXPECT_EQ(reply.status, c.status) << what;
    if (c.type) {
      EXPECT_EQ(reply.content_type, c.type) << what;
    }
    // Checked on every row, so the 404, 405 and 301 replies must carry no encoding either.
    EXPECT_EQ(reply.content_encoding, c.encoding) << what;
    if (c.body) {
      EXPECT_EQ(body_of(reply), c.body) << what;
    }
  }
  // The table checks only the redirect's status. The target needs its final slash, since a browser
  // resolves the page's relative links against it.
  Reply moved;
  root->answer(Request{"GET", "/play", ""}, "/play", moved);
  EXPECT_EQ(moved.location, "/play/");
}

TEST(WebRoot, RevalidatesByETagAndServesTheWebKeyUncached) {
  Dir site;
  site.write("index.html", "<p>page</p>");
  site.write("ridori.wasm", "wasm");
  site.write("ridori.wasm.gz", "wasm gz");
  std::string error;
  const auto root = WebRoot::load(site.path().string(), kWebKey, error);
  ASSERT_TRUE(root) << error;
  Reply plain, zipped;
  root->answer(Request{"GET", "/play/ridori.wasm", "", "", ""}, "/play/ridori.wasm", plain);
  root->answer(Request{"GET", "/play/ridori.wasm", "", "gzip", ""}, "/play/ridori.wasm", zipped);
  EXPECT_EQ(plain.content_type, "application/wasm");
  EXPECT_EQ(plain.cache_control, "no-cache");
  EXPECT_EQ(plain.vary, "Accept-Encoding");
  EXPECT_FALSE(plain.etag.empty());
  // With one shared tag, a client holding the gzip bytes could be told 304 when it asks for the
  // plain ones.
  EXPECT_NE(plain.etag, zipped.etag) << "each encoding has its own validator";
  for (const Reply* sent : {&plain, &zipped}) {
    Reply again;
    // The tag must go back with the Accept-Encoding that produced it, because the server picks the
    // encoding's variant before the tags can agree.
    const std::string accept = sent == &zipped ? "gzip" : "";
    root->answer(Request{"GET", "/play/ridori.wasm", "", accept, sent->etag}, "/play/ridori.wasm", again);
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(body_of(again), "");
    EXPECT_EQ(again.etag, sent->etag);
  }
  Reply stale;
  root->answer(Request{"GET", "/play/ridori.wasm", "", "", "\"0000000000000000\""}, "/play/ridori.wasm", stale);
  EXPECT_EQ(stale.status, 200);

  // No settings.json was written to the site: the reply is built from the key given to load. Here
  // "no-store" forbids keeping a copy at all, whereas the "no-cache" above allows one that is
  // revalidated before use.
  Reply settings;
  root->answer(Request{"GET", "/play/settings.json", "", "", ""}, "/play/settings.json", settings);
  EXPECT_EQ(settings.status, 200);
  EXPECT_EQ(settings.content_type, "application/json");
  EXPECT_EQ(settings.cache_control, "no-store");
  EXPECT_EQ(body_of(settings), std::string("{\"server_base_url\": \"\", \"access_key\": \"") + kWebKey + "\"}\n");
}

TEST(WebRoot, RefusesADirectoryThatIsNotPlainFilesWithOneLine) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each fills the fresh
    // directory it is handed.
    void (*make)(const Dir& d);
    const char* says;
  };
  // Every row with a link also writes index.html, so the link is the only reason left to refuse.
  const Case cases[] = {
      {"no page", [](const Dir& d) { d.write("ridori.js", "x"); }, "no index.html"},
      {"a linked file", [](const Dir& d) {
         d.write("index.html", "x");
         fs::create_symlink("/etc/passwd", d.path() / "passwd.txt");
       }, "passwd.txt is a symbolic link"},
      {"a linked folder", [](const Dir& d) {
         d.write("index.html", "x");
         fs::create_directory_symlink("/etc", d.path() / "etc");
       }, "etc is a symbolic link"},
      {"a link that leads nowhere", [](const Dir& d) {
         d.write("index.html", "x");
         fs::create_symlink(d.path() / "none", d.path() / "sub.js");
       }, "sub.js is a symbolic link"},
  };
  for (const auto& c : cases) {
    Dir d;
    c.make(d);
    std::string error;
    EXPECT_FALSE(WebRoot::load(d.path().string(), kWebKey, error)) << c.what;
    // The message must name the offending entry, and the next check keeps it to a single line.
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
  }
  Dir d;
  std::string error;
  EXPECT_FALSE(WebRoot::load((d.path() / "missing").string(), kWebKey, error));
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
}

TEST(AccessKeyFile, NamesAWebAndAnAppKeyBesideARotation) {
  struct Case {
    const char* what;
    std::string text;
    bool loads;
    std::size_t keys;
    // The expected web_key(): the key named "web" when there is one, otherwise the first plain
    // key, as in the rotation row, which expects kAppKey.
    const char* web;  // the key served to the page
  };
  const std::string web = kWebKey, app = kAppKey, old = kOldKey;
  // The third loading row with names mixes CRLF line ends with a last line that has none, and must
  // still give three clean keys. Of the refused rows, "two web lines" repeats a name, and "web
  // 0123" has a known name but too short a key.
  const Case cases[] = {
      {"one plain key", web + "\n", true, 1, kWebKey},
      {"a rotation: the new key first", app + "\n" + old + "\n", true, 2, kAppKey},
      {"app and web", "app " + app + "\nweb " + web + "\n", true, 2, kWebKey},
      {"app, web and an old key", "app " + app + "\r\nweb " + web + "\r\n" + old, true, 3, kWebKey},
      {"web only", "web " + web + "\n", true, 1, kWebKey},
      {"two web lines", "web " + web + "\nweb " + app + "\n", false, 0, nullptr},
      {"three plain keys", web + "\n" + app + "\n" + old + "\n", false, 0, nullptr},
      {"four lines", "app " + app + "\nweb " + web + "\n" + old + "\n" + old + "\n", false, 0, nullptr},
      {"an unknown name", "phone " + app + "\n", false, 0, nullptr},
      {"a named bad key", "web 0123\n", false, 0, nullptr},
  };
  for (const auto& c : cases) {
    Dir d;
    const fs::path file = d.write("key", c.text, 0600);
    std::string error;
    const auto key = AccessKey::load(file.string(), error);
    // A mismatch ends the whole test, not just this row, so past the branch below the key is known
    // to be present and the row's count and web key are meaningful.
    ASSERT_EQ(key.has_value(), c.loads) << c.what << ": " << error;
    if (!key) {
      EXPECT_NE(error.find("access key file"), std::string::npos) << c.what;
      EXPECT_EQ(error.find(kWebKey), std::string::npos) << c.what << ": the error names no key";
      continue;
    }
    EXPECT_EQ(key->size(), c.keys) << c.what;
    EXPECT_EQ(key->web_key(), c.web) << c.what;
    for (const std::string& k : {web, app, old}) {
      // The expectation comes from the row's own text: the rotation file lists the app and old
      // keys, so both must match and the web key must not.
      const bool listed = c.text.find(k) != std::string::npos;
      EXPECT_EQ(key->matches(k), listed) << c.what << " " << k;
    }
    // The name is a label in the file and not part of the key, so a client sending the whole line
    // is turned down.
    EXPECT_FALSE(key->matches("web " + web)) << c.what;
  }
}

}  // namespace
