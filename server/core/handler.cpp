/*
 * Routes one parsed request by path and method, and either fills the reply or fills a player write
 * that the caller must commit first. Pictures, the site, health and metrics are answered without a
 * key. The four exchanges share one path: a POST check, then authorise, then the member function
 * chosen by path. authorise leaves the request's form, list and catalogue in the "_now_" members
 * that the exchanges read, so it has to run before them. Once a write has been tried, write_done
 * or write_late turns its result into the reply.
 */
#include "core/handler.h"

#include <charconv>
#include <limits>

#include "protocol/trivia_wire.h"

namespace trivia_server {
namespace {

constexpr std::size_t kMaxDeviceId = 128;
constexpr std::size_t kMaxShortText = 64;
constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

// set_text replaces the body, so the detail is appended after it: "level" gives "bad request:
// level" and a newline.
void bad_request(Reply& reply, std::string_view what) {
  reply.set_text(400, "bad request: ");
  reply.body.append(what);
  reply.body.push_back('\n');
}

void marker_number(Reply& reply, long long value) {
  // A 64-bit value takes at most 20 characters with its sign, so the 24 spare bytes are enough and
  // the to_chars result needs no error check.
  char buf[trivia_wire::kResultMarker.size() + 24];
  trivia_wire::kResultMarker.copy(buf, trivia_wire::kResultMarker.size());
  auto r = std::to_chars(buf + trivia_wire::kResultMarker.size(), buf + sizeof buf, value);
  reply.set_text(200, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Printable ASCII only, 1..max bytes (device ids, device types, game codes, categories).
bool plain_text(std::string_view v, std::size_t max, bool allow_empty) {
  if (v.size() > max || (v.empty() && !allow_empty)) return false;
  for (char c : v) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative, so below
    // the space, or above '~'.
    if (c < ' ' || c > '~') return false;
  }
  return true;
}

// A missing field, text that is no integer and a number out of range all become nullopt, so
// callers need one test for the three. 2147483647 passes, 2147483648 does not.
std::optional<long long> int32_value(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  auto n = parse_integer(*v);
  if (!n || *n < std::numeric_limits<std::int32_t>::min() ||
      *n > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return n;
}

// Reads a canonical non-negative decimal path segment (no sign, no leading zeros).
std::optional<long long> segment_number(std::string_view s) {
  // At most 18 digits keeps the value below 10^18, so the loop cannot overflow a long long. "0"
  // passes but "007" does not, which leaves each number a single spelling.
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

// Clears what an earlier answer left in a reused Reply. Anything that differs from plain text,
// such as another content type, a shared body or a Retry-After, must therefore be set after this
// call.
void Reply::set_text(int new_status, std::string_view text) {
  status = new_status;
  content_type = kTextPlain;
  body.assign(text);
  shared_owner.reset();
  shared_body = {};
  retry_after_s = 0;
  content_encoding = cache_control = vary = location = {};
  etag.clear();
}

void Reply::set_busy(std::string_view why) {
  set_text(503, "server busy: ");
  body.append(why);
  body.append(", try again shortly\n");
  // Assigned last because set_text resets it to 0.
  retry_after_s = 1;
}

void Reply::set_store_unusable() {
  set_text(503, "store unavailable: player writes cannot be recorded now, try again later\n");
  retry_after_s = 5;
}

void Reply::set_store_unreachable() {
  set_text(503, "store unreachable: player writes cannot be recorded now, try again shortly\n");
  retry_after_s = 2;
}

void Reply::set_not_loaded() {
  set_text(503, "questions not loaded yet: the store has not been reached, try again shortly\n");
  retry_after_s = 2;
}

Handler::Handler(AccessKey key, const CatalogueHolder& catalogue, const StoreHealth* health)
    : key_(key), catalogue_(catalogue), health_(health) {}

Outcome Handler::handle(const Request& request, Reply& reply, trivia_store::PlayerWrite& write) {
  // Only authorise sets this to a match, so without the reset a keyless path would show the key
  // line of the request before it.
  reply.key_line = 0;
  reply.exchange = exchange_of(request.target);
  // With no '?', find returns npos and substr keeps the whole target; "/healthz?x=1" becomes
  // "/healthz".
  std::string_view path = request.target.substr(0, request.target.find('?'));
  const bool get = request.method == "GET" || request.method == "HEAD";  // HEAD: no body sent
  const bool post = request.method == "POST";

  if (path.starts_with(trivia_wire::kPicturePrefix)) {
    if (!get && !post) {
      reply.set_text(405, "method not allowed\n");
    } else {
      picture(path.substr(trivia_wire::kPicturePrefix.size()), reply);
    }
    return Outcome::answered;
  }
  // The method is not checked here: the site receives the whole request and fills the reply
  // itself.
  if (site_ && WebRoot::owns(path)) {
    site_->answer(request, path, reply);
    return Outcome::answered;
  }
  if (path == "/healthz") {
    if (!get) {
      reply.set_text(405, "method not allowed\n");
    } else if (health_ && !health_->healthy()) {
      reply.set_text(503, health_->problem() + "\n");
    } else {
      reply.set_text(200, "ok");
    }
    return Outcome::answered;
  }
  // Without a metrics source the path falls through to the 404 below.
  if (path == "/metrics" && metrics_) {
    if (!get) {
      reply.set_text(405, "method not allowed\n");
    } else {
      // Comes first because it empties the body passed to the source and would overwrite the
      // content type set below.
      reply.set_text(200, {});
      metrics_->write(reply.body);
      reply.content_type = "text/plain; version=0.0.4; charset=utf-8";
    }
    return Outcome::answered;
  }
  if (path == "/livez") {
    // Serving at all, whatever the database does: for a supervisor that must not restart a
    // replica for its database's sake.
    if (!get) reply.set_text(405, "method not allowed\n");
    else reply.set_text(200, "ok");
    return Outcome::answered;
  }
  // A member pointer lets the four exchanges share the checks below. It stays null for an unknown
  // path, which gets 404 whatever its method; a known one gets 405 unless the method is POST.
  Outcome (Handler::*exchange)(Reply&, trivia_store::PlayerWrite&) = nullptr;
  if (path == trivia_wire::kQuestionPath) exchange = &Handler::next_question;
  else if (path == trivia_wire::kReportPath) exchange = &Handler::report_progress;
  else if (path == trivia_wire::kCountPath) exchange = &Handler::count;
  else if (path == trivia_wire::kRegisterPath) exchange = &Handler::register_player;
  if (!exchange) {
    reply.set_text(404, "not found\n");
    return Outcome::answered;
  }
  if (!post) {
    reply.set_text(405, "method not allowed\n");
    return Outcome::answered;
  }
  if (!authorise(request, reply)) return Outcome::answered;
  const Outcome outcome = (this->*exchange)(reply, write);
  // Asked only after the exchange has accepted the fields, so a bad field still gets its 400 while
  // the store is unusable. The write is already filled by then, so the caller must go by the
  // outcome.
  if (outcome == Outcome::write && health_ && !health_->usable()) {
    reply.set_store_unusable();
    return Outcome::answered;
  }
  return outcome;
}

bool Handler::authorise(const Request& request, Reply& reply) {
  if (request.form) {
    form_now_ = request.form;
    completed_now_ = request.completed;
    // The marks belong to the catalogue they were made against, so that one is used even if the
    // holder has a newer one by now.
    catalogue_now_ = request.completed ? request.completed->catalogue() : catalogue_.get();
  } else {
    // The completed list is marked as the form is read, never kept as text.
    catalogue_now_ = catalogue_.get();
    // The list needs its catalogue before the form feeds it, and the form must be finished before
    // its fields are read below.
    completed_.start(catalogue_now_);
    form_.start(kCompletedListField, &completed_);
    form_.feed(request.body);
    form_.finish();
    form_now_ = &form_;
    completed_now_ = &completed_;
  }
  auto key = form_now_->get("key");
  // A missing key and an unmatched one both give 0, and so the same 403.
  reply.key_line = key ? static_cast<unsigned>(key_.match(*key)) : 0;
  if (reply.key_line == 0) {
    reply.set_text(403, "forbidden\n");
    return false;
  }
  // Tested after the key, so a sender without a valid key gets 403 even for a malformed body.
  if (form_now_->malformed()) {
    bad_request(reply, "malformed body");
    return false;
  }
  return true;
}

Outcome Handler::register_player(Reply& reply, trivia_store::PlayerWrite& write) {
  auto device_id = form_now_->get("device_id");
  auto device_type = form_now_->get("device_type");
  auto game = form_now_->get("game");
  auto category = form_now_->get("category_id");
  auto level = int32_value(form_now_->get("level"));
  // Names the first field that fails, in this order; each presence test guards the dereference
  // after it. device_type and game may be empty but must be present, while device_id and
  // category_id need at least one character. The range of level was already checked by
  // int32_value.
  const char* bad = !device_id || !plain_text(*device_id, kMaxDeviceId, false)        ? "device_id"
                    : !device_type || !plain_text(*device_type, kMaxShortText, true) ? "device_type"
                    : !game || !plain_text(*game, kMaxShortText, true)               ? "game"
                    : !category || !plain_text(*category, kMaxShortText, false)      ? "category_id"
                    : !level                                                          ? "level"
                                                                                      : nullptr;
  if (bad) {
    bad_request(reply, bad);
    return Outcome::answered;
  }
  write.kind = trivia_store::PlayerWrite::Kind::registration;
  // Copied into strings because the fields are views that may not outlive the request.
  write.registration = {std::string(*device_id), std::string(*device_type), std::string(*game),
                        std::string(*category), *level};
  return Outcome::write;
}

Outcome Handler::count(Reply& reply, trivia_store::PlayerWrite&) {
  auto category = form_now_->get("category_id");
  if (!category || !plain_text(*category, kMaxShortText, false)) {
    bad_request(reply, "category_id");
    return Outcome::answered;
  }
  const Catalogue* catalogue = catalogue_now_;
  // Follows the field check, so a bad category gets 400 even before a catalogue is loaded.
  if (!catalogue) {
    reply.set_not_loaded();
    return Outcome::answered;
  }
  marker_number(reply, static_cast<long long>(catalogue->count(*category)));
  return Outcome::answered;
}

Outcome Handler::next_question(Reply& reply, trivia_store::PlayerWrite&) {
  auto android = form_now_->get("android");
  auto category = form_now_->get("category");
  auto completed = form_now_->get("completed_trivia_id");
  auto current = form_now_->get("current_id");
  // An absent current_id and one that is not an integer end alike, as the "current_id" refusal.
  std::optional<long long> current_id = current ? parse_integer(*current) : std::nullopt;
  const char* bad = !android                                                 ? "android"
                    : !category || !plain_text(*category, kMaxShortText, false) ? "category"
                    : !completed                                               ? "completed_trivia_id"
                    : !current_id                                              ? "current_id"
                                                                               : nullptr;
  if (bad) {
    bad_request(reply, bad);
    return Outcome::answered;
  }
  const Catalogue* catalogue = catalogue_now_;
  if (!catalogue) {
    reply.set_not_loaded();
    return Outcome::answered;
  }
  const CatalogueQuestion* q = catalogue->next_question(*category, *completed_now_, *current_id);
  // set_text copies the question's prepared reply into the body. With no question left, the body
  // is the marker followed by kNoQuestion.
  reply.set_text(200, q ? std::string_view(q->reply) : trivia_wire::kResultMarker);
  if (!q) reply.body.append(trivia_wire::kNoQuestion);
  return Outcome::answered;
}

Outcome Handler::report_progress(Reply& reply, trivia_store::PlayerWrite& write) {
  auto user_id = form_now_->get("user_id");
  // Unlike level, user_id is not held to 32 bits.
  auto user = user_id ? parse_integer(*user_id) : std::nullopt;
  auto level = int32_value(form_now_->get("level"));
  if (!user || !level) {
    bad_request(reply, !user ? "user_id" : "level");
    return Outcome::answered;
  }
  write.kind = trivia_store::PlayerWrite::Kind::report;
  write.user_id = *user;
  write.level = *level;
  return Outcome::write;
}

// The status is settled first: player_id and report are read only when none of the four failures
// applies. A registration answers with the new player's id, a report with 1 when recorded and 0
// for an unknown user.
void Handler::write_done(const trivia_store::PlayerWrite& write, WriteStatus status, Reply& reply) {
  if (status == WriteStatus::busy) return reply.set_busy("player writes are waiting on the database");
  if (status == WriteStatus::unavailable) return reply.set_store_unreachable();
  if (status == WriteStatus::unusable) return reply.set_store_unusable();
  if (status == WriteStatus::failed) return reply.set_text(500, "internal error\n");
  if (write.kind == trivia_store::PlayerWrite::Kind::registration) {
    return marker_number(reply, write.player_id);
  }
  switch (write.report) {
    case trivia_store::ReportResult::recorded: return marker_number(reply, 1);
    case trivia_store::ReportResult::unknown_user: return marker_number(reply, 0);
    case trivia_store::ReportResult::failed: return reply.set_text(500, "internal error\n");
  }
}

void Handler::write_late(Reply& reply) const {
  // Without a health object the answer is the busy one.
  if (health_ && health_->state() == StoreHealth::State::unreachable) return reply.set_store_unreachable();
  reply.set_busy("player writes are waiting on the database");
}

void Handler::picture(std::string_view rest, Reply& reply) {
  // rest is "A/B/N.png" with A = N / 10000 and B = N / 100.
  auto slash1 = rest.find('/');
  auto slash2 = slash1 == std::string_view::npos ? slash1 : rest.find('/', slash1 + 1);
  if (slash2 == std::string_view::npos || !rest.ends_with(".png")) {
    return reply.set_text(404, "not found\n");
  }
  auto a = segment_number(rest.substr(0, slash1));
  auto b = segment_number(rest.substr(slash1 + 1, slash2 - slash1 - 1));
  // ".png" holds no slash, so slash2 lies before the suffix and the length cannot go below zero.
  // "a/b/.png" leaves an empty segment, which segment_number refuses.
  auto n = segment_number(rest.substr(slash2 + 1, rest.size() - slash2 - 1 - 4));
  // The folders must agree with the number, so each picture has one path: 123456 is found only at
  // "12/1234/123456.png".
  if (!a || !b || !n || *a != *n / 10000 || *b != *n / 100) return reply.set_text(404, "not found\n");
  // Pictures skip authorise, so catalogue_now_ may still be that of an earlier request and is not
  // used here.
  const Catalogue* catalogue = catalogue_.get();
  if (!catalogue) return reply.set_not_loaded();
  const CatalogueQuestion* q = catalogue->find(*n);
  if (!q || !q->has_picture || q->picture.empty()) return reply.set_text(404, "not found\n");
  reply.set_text(200, {});
  reply.content_type = "image/png";
  // Holds the picture bytes until the reply is written, even if the catalogue is replaced
  // meanwhile. It is set after set_text, which drops the shared body.
  reply.shared_owner = catalogue->pictures();
  reply.shared_body = q->picture;
}

}  // namespace trivia_server
