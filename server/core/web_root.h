// The browser build's site, served under /play/ beside the trivia exchanges (one origin: the page
// reaches the server at its own /trivia/ without cross-origin rules). The directory is read whole
// at start: every regular file up to a size cap, nothing else; a symbolic link anywhere in it
// refuses the start, so nothing outside the directory is ever served and later changes to the
// disk change nothing until the next start. Files go out with their MIME type, a precompressed
// NAME.gz beside a file is sent instead to clients that accept gzip, and every file carries an
// ETag and asks caches to revalidate (the names are not versioned). /play/settings.json is made
// here: the page's server base URL (its own origin) and the access key the key file names for the
// web.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace trivia_server {

struct Request;
struct Reply;

class WebRoot {
 public:
  // The prefix the site is served under.
  static constexpr std::string_view kPrefix = "/play/";
  // At most this many files, each at most kFileCap bytes, kTotalCap in all.
  static constexpr std::size_t kMaxFiles = 512;
  static constexpr std::size_t kFileCap = std::size_t{32} << 20;
  static constexpr std::size_t kTotalCap = std::size_t{128} << 20;

  // Reads `dir`; `web_key` goes into settings.json. Nothing, with a one-line reason naming the
  // path, when `dir` is not a readable directory, holds a symbolic link, a file over the caps, or
  // no index.html.
  static std::optional<WebRoot> load(const std::string& dir, std::string_view web_key, std::string& error);

  // True when `path` (without a query) belongs to the site: "/play" or under kPrefix.
  static bool owns(std::string_view path);
  // Answers a request for `path` (one that owns() accepts): 200 with the file, 304 when the
  // client's If-None-Match names its ETag, 301 from /play to /play/, 404 for any other name, 405
  // for methods other than GET and HEAD. The reply shares the file's bytes.
  void answer(const Request& request, std::string_view path, Reply& reply) const;

  std::size_t files() const { return files_.size(); }

 private:
  struct File {
    std::shared_ptr<const std::string> body;
    std::shared_ptr<const std::string> gzip;  // null: none beside it
    std::string_view content_type;
    std::string etag;
    bool no_store = false;
  };
  std::map<std::string, File, std::less<>> files_;  // by name below the prefix ("index.html")
};

}  // namespace trivia_server
