/*
 * Loads a directory of site files into memory once and then answers HTTP requests from that copy
 * alone. load() walks the tree, stores each regular file with its content type and ETag in a map
 * keyed by relative name, folds .gz siblings into their plain files, and adds a generated
 * settings.json last. answer() looks the name up in that map and picks the plain or gzip form,
 * then a full or a 304 reply. It expects a path that owns() has accepted.
 */
#include "core/web_root.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/handler.h"

namespace trivia_server {
namespace {

namespace fs = std::filesystem;

// The returned views point at string literals, which live for the whole program, so a File can
// keep one without owning any text.
std::string_view mime_type(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},          {".data", "application/octet-stream"},
      {".json", "application/json"},          {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},                  {".jpg", "image/jpeg"},
      {".svg", "image/svg+xml"},              {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},  {".webmanifest", "application/manifest+json"},
  };
  // The match is on the end of the name and needs something before the extension: "app.js" is
  // text/javascript, while a file named just ".js" falls through to the default.
  for (const auto& [ext, type] : types)
    if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

// A strong validator from the bytes (FNV-1a, 64 bits), quoted as HTTP wants it.
std::string etag_of(const std::string& bytes, std::string_view suffix) {
  std::uint64_t h = 14695981039346656037ull;
  // Reading the bytes as unsigned char matters: a signed char of 0x80 or above would be
  // sign-extended and disturb the high bits of the hash.
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return "\"" + std::string(buf) + std::string(suffix) + "\"";
}

bool read_whole(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// True when the client takes gzip: "gzip" listed without q=0.
bool accepts_gzip(std::string_view header) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    // The header is advanced before the item is judged, so the continue below moves on to the next
    // item and the loop ends after the last one.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    const std::size_t semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (coding != "gzip" && coding != "x-gzip") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    const std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return true;
    const std::string_view value = params.substr(q + 2);
    // q=0, q=0.0, q=0.000: refused; anything else accepts.
    bool zero = !value.empty() && value.front() == '0';
    // Traced on "0.5": the '.' keeps zero true, the '5' clears it and ends the loop, so gzip is
    // accepted.
    for (std::size_t i = 1; zero && i < value.size() && value[i] != ' ' && value[i] != ';'; ++i)
      zero = value[i] == '.' || value[i] == '0';
    return !zero;
  }
  return false;
}

// True when the If-None-Match list names `etag` (weakly: W/"x" names "x") or is "*".
bool names_etag(std::string_view header, std::string_view etag) {
  // The tag is searched for with its quotes, so "abc" is not found inside "abc-gz": the closing
  // quote has to follow at once.
  return header.find('*') != std::string_view::npos || header.find(etag) != std::string_view::npos;
}

}  // namespace

// The prefix ends in a slash, so "/player" is not taken for part of the site.
bool WebRoot::owns(std::string_view path) { return path == "/play" || path.starts_with(kPrefix); }

std::optional<WebRoot> WebRoot::load(const std::string& dir, std::string_view web_key, std::string& error) {
  std::error_code ec;
  struct stat st {};
  // lstat reports on a link itself rather than its target, so a root that is a symbolic link is
  // not a directory here.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "--web-root " + dir + ": not a directory";
    return std::nullopt;
  }
  WebRoot root;
  std::size_t total = 0;
  const fs::path base(dir);
  // If opening the directory fails, the iterator equals end and ec is set; the loop is then
  // skipped and the check after it reports the error. A failed increment ends the same way.
  fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // Keys use forward slashes and leave out the root, so site/img/a.png under site becomes
    // "img/a.png", just as it appears in a URL after the prefix.
    const std::string name = path.lexically_relative(base).generic_string();
    const fs::file_status link = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(link)) {
      error = "--web-root " + dir + ": " + name + " is a symbolic link (the site is served from plain files only)";
      return std::nullopt;
    }
    if (fs::is_directory(link)) continue;
    if (!fs::is_regular_file(link)) continue;  // sockets, FIFOs: never served
    if (root.files_.size() == kMaxFiles) {
      error = "--web-root " + dir + ": more than " + std::to_string(kMaxFiles) + " files";
      return std::nullopt;
    }
    const std::uintmax_t size = it->file_size(ec);
    // The per-file cap is tested before the sum, so a huge size cannot make total + size wrap
    // around.
    if (ec || size > kFileCap || total + size > kTotalCap) {
      error = "--web-root " + dir + ": " + name + (ec ? ": cannot read its size" : " is over the size caps");
      return std::nullopt;
    }
    auto bytes = std::make_shared<std::string>();
    // The size is checked again on what was really read, since the file may have grown after
    // file_size.
    if (!read_whole(path, *bytes) || bytes->size() > kFileCap) {
      error = "--web-root " + dir + ": cannot read " + name;
      return std::nullopt;
    }
    total += bytes->size();
    File file;
    file.content_type = mime_type(name);
    file.etag = etag_of(*bytes, "");
    file.body = std::move(bytes);
    root.files_.emplace(name, std::move(file));
  }
  if (ec) {
    error = "--web-root " + dir + ": " + ec.message();
    return std::nullopt;
  }
  if (!root.files_.count("index.html")) {
    error = "--web-root " + dir + ": no index.html (make web writes the site to build-web/site)";
    return std::nullopt;
  }
  // NAME.gz beside NAME: its compressed form, sent where gzip is accepted.
  for (auto f = root.files_.begin(); f != root.files_.end();) {
    const std::string& name = f->first;
    if (name.size() > 3 && name.ends_with(".gz")) {
      // For "app.js.gz" this looks up "app.js". A .gz file with no plain sibling stays in the map
      // under its own name.
      auto plain = root.files_.find(std::string_view(name).substr(0, name.size() - 3));
      if (plain != root.files_.end()) {
        plain->second.gzip = f->second.body;
        // The plain entry now shares the bytes, so they survive the erase. The name reference is
        // dead from here on, and erase has already given the next entry, so the increment is
        // skipped.
        f = root.files_.erase(f);
        continue;
      }
    }
    ++f;
  }
  // The page takes its settings from the server that serves it: the server at the page's own
  // origin (an empty base URL), and the key for the web.
  File settings;
  settings.body = std::make_shared<const std::string>("{\"server_base_url\": \"\", \"access_key\": \"" +
                                                      std::string(web_key) + "\"}\n");
  settings.content_type = "application/json";
  settings.etag = etag_of(*settings.body, "");
  settings.no_store = true;
  // Assignment replaces a settings.json read from the disk, along with a gzip form folded into it
  // above; done before the folding, that old form could be attached to the generated file.
  root.files_["settings.json"] = std::move(settings);
  return root;
}

void WebRoot::answer(const Request& request, std::string_view path, Reply& reply) const {
  if (request.method != "GET" && request.method != "HEAD") {
    reply.set_text(405, "method not allowed\n");
    return;
  }
  if (path == "/play") {
    reply.set_text(301, "moved to /play/\n");
    reply.location = kPrefix;
    return;
  }
  // "/play" has to be dealt with before this: it is shorter than the prefix, and substr would
  // throw.
  std::string_view name = path.substr(kPrefix.size());
  if (name.empty()) name = "index.html";
  const auto it = files_.find(name);
  if (it == files_.end()) {
    reply.set_text(404, "not found\n");
    return;
  }
  const File& file = it->second;
  const bool gzip = file.gzip && accepts_gzip(request.accept_encoding);
  reply.set_text(200, "");
  reply.content_type = file.content_type;
  // The two forms differ in bytes, so each needs its own tag: the closing quote is cut off and
  // -gz" appended, turning "abc" into "abc-gz".
  reply.etag = gzip ? file.etag.substr(0, file.etag.size() - 1) + "-gz\"" : file.etag;
  reply.cache_control = file.no_store ? "no-store" : "no-cache";
  // Set even when the plain form goes out, and before the 304 return, so that a cache keeps the
  // two forms apart whichever it saw first.
  if (file.gzip) reply.vary = "Accept-Encoding";
  if (!request.if_none_match.empty() && names_etag(request.if_none_match, reply.etag)) {
    reply.status = 304;
    return;
  }
  if (gzip) reply.content_encoding = "gzip";
  const std::shared_ptr<const std::string>& bytes = gzip ? file.gzip : file.body;
  reply.shared_owner = bytes;
  reply.shared_body = *bytes;
}

}  // namespace trivia_server
