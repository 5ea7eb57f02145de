// The exchanges of the trivia server, free of sockets: a parsed request in, a reply (or a player
// write to commit first) out. The HTTP layer and the fuzz target both call this. One Handler per
// worker thread; it never touches the store: writes go through the WriteQueue.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/access_key.h"
#include "core/catalogue.h"
#include "core/form.h"
#include "core/metrics.h"
#include "core/store_health.h"
#include "core/web_root.h"
#include "core/write_queue.h"
#include "store/store.h"

namespace trivia_server {

// Bodies larger than this are refused with 413 before they are read.
inline constexpr std::size_t kMaxBodyBytes = 256 * 1024;
// The question request's field that names the solved questions: read into marks, never kept.
inline constexpr std::string_view kCompletedListField = "completed_trivia_id";

struct Request {
  std::string_view method;  // "GET", "POST", ...
  std::string_view target;  // path, possibly with a query
  std::string_view body;
  std::string_view accept_encoding;  // the Accept-Encoding header ("" when absent)
  std::string_view if_none_match;    // the If-None-Match header ("" when absent)
  // The body already read as a form, its completed list marked against completed->catalogue()
  // (see Handler::catalogue_for_body); null: `body` is read by the handler.
  const Form* form = nullptr;
  const CompletedList* completed = nullptr;
};

struct Reply {
  int status = 200;
  std::string_view content_type = "text/plain; charset=utf-8";
  std::string body;  // reused across requests; handle() overwrites it
  // When `shared_owner` is set, the reply's body is `shared_body` instead of `body`: bytes it
  // keeps alive until the reply is written (a picture in the catalogue's picture file).
  std::shared_ptr<const void> shared_owner;
  std::string_view shared_body;
  int retry_after_s = 0;  // > 0: a Retry-After header with this many seconds
  // The line of the key file whose key the request carried (1 to 3), 0 for none; for the log.
  // Set by Handler::handle(); set_text leaves it.
  unsigned key_line = 0;
  // What the request was for (for the metrics); set by Handler::handle(), kept by set_text.
  Exchange exchange = Exchange::other;
  // Headers of the site's files (WebRoot); each is sent when not empty.
  std::string_view content_encoding, cache_control, vary, location;
  std::string etag;

  // Sets a plain-text reply (clearing a shared body and Retry-After).
  void set_text(int status, std::string_view text);
  // 503 with Retry-After: the server cannot take this request now; `why` names the limit.
  void set_busy(std::string_view why);
  // 503 with Retry-After: the store cannot take writes (see StoreHealth).
  void set_store_unusable();
  // 503 with Retry-After: the database cannot be reached right now.
  void set_store_unreachable();
  // 503 with Retry-After: no catalogue was loaded yet (the database was not reached since the
  // start).
  void set_not_loaded();
};

enum class Outcome {
  answered,  // `reply` holds the answer
  write,     // commit `write` first (WriteQueue), then answer with Handler::write_done
};

class Handler {
 public:
  // `catalogue` and `health` (which may be null: always writable) must outlive the handler.
  Handler(AccessKey key, const CatalogueHolder& catalogue, const StoreHealth* health = nullptr);
  // Serves the browser build's site under /play/ too (`site` must outlive the handler; null: none).
  void set_web_root(const WebRoot* site) { site_ = site; }
  // Answers GET /metrics from `source` (must outlive the handler; null: 404).
  void set_metrics(const MetricsSource* source) { metrics_ = source; }

  // Answers `request`, or asks for a player write. `write` is only touched for Outcome::write
  // and then owns copies of everything it needs (the request's bytes may go).
  [[nodiscard]] Outcome handle(const Request& request, Reply& reply,
                               trivia_store::PlayerWrite& write);
  // The catalogue a body about to be read is marked against; the pointer keeps it alive and is
  // counted on this handler's thread alone (not on the count every worker shares).
  std::shared_ptr<const Catalogue> catalogue_for_body() { return catalogue_.pinned(); }
  // The answer to a player write from how it went.
  static void write_done(const trivia_store::PlayerWrite& write, WriteStatus status, Reply& reply);
  // The answer to a player write not committed within its deadline: busy, or the database
  // cannot be reached when the health says so.
  void write_late(Reply& reply) const;

 private:
  Outcome register_player(Reply& reply, trivia_store::PlayerWrite& write);
  Outcome count(Reply& reply, trivia_store::PlayerWrite& write);
  Outcome next_question(Reply& reply, trivia_store::PlayerWrite& write);
  Outcome report_progress(Reply& reply, trivia_store::PlayerWrite& write);
  void picture(std::string_view path, Reply& reply);
  // Parses the body and checks the key; false when `reply` already holds the refusal.
  bool authorise(const Request& request, Reply& reply);

  AccessKey key_;
  CatalogueView catalogue_;
  const StoreHealth* health_;
  const WebRoot* site_ = nullptr;
  const MetricsSource* metrics_ = nullptr;
  Form form_;
  CompletedList completed_;  // the question request's list, read as the form is
  // The request being answered: its form, its list and the catalogue the list is marked against.
  const Form* form_now_ = &form_;
  const CompletedList* completed_now_ = &completed_;
  const Catalogue* catalogue_now_ = nullptr;
};

}  // namespace trivia_server
