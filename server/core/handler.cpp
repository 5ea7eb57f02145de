#include "core/handler.h"

#include <charconv>
#include <limits>

#include "protocol/trivia_wire.h"

namespace trivia_server {
namespace {

constexpr std::size_t kMaxDeviceId = 128;
constexpr std::size_t kMaxShortText = 64;

void plain(Reply& reply, int status, std::string_view text) {
  reply.status = status;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body.assign(text);
}

// A store call failed: 503 while the database cannot be reached (the client may try again
// shortly), 500 for anything else.
void store_failure(Reply& reply, const trivia_store::Store& store) {
  if (store.unavailable()) {
    plain(reply, 503, "database unavailable\n");
    reply.retry_after = 1;
  } else {
    plain(reply, 500, "internal error\n");
  }
}

void bad_request(Reply& reply, std::string_view what) {
  reply.status = 400;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body.assign("bad request: ");
  reply.body.append(what);
  reply.body.push_back('\n');
}

void marker_number(Reply& reply, long long value) {
  reply.status = 200;
  reply.content_type = "text/plain; charset=utf-8";
  char buf[trivia_wire::kResultMarker.size() + 24];
  trivia_wire::kResultMarker.copy(buf, trivia_wire::kResultMarker.size());
  auto r = std::to_chars(buf + trivia_wire::kResultMarker.size(), buf + sizeof buf, value);
  reply.body.assign(buf, static_cast<std::size_t>(r.ptr - buf));
}

// Printable ASCII only, 1..max bytes (device ids, device types, game codes, categories).
bool plain_text(std::string_view v, std::size_t max, bool allow_empty) {
  if (v.size() > max || (v.empty() && !allow_empty)) return false;
  for (char c : v) {
    if (c < ' ' || c > '~') return false;
  }
  return true;
}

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
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

Handler::Handler(AccessKey key, const CatalogueHolder& catalogue,
                 std::unique_ptr<trivia_store::Store> store)
    : key_(key), catalogue_(catalogue), store_(std::move(store)) {}

void Handler::handle(const Request& request, Reply& reply) {
  reply.retry_after = 0;
  std::string_view path = request.target.substr(0, request.target.find('?'));
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";

  if (path.starts_with(trivia_wire::kPicturePrefix)) {
    if (!get && !post) return plain(reply, 405, "method not allowed\n");
    return picture(path.substr(trivia_wire::kPicturePrefix.size()), reply);
  }
  if (path == "/healthz") {
    if (!get) return plain(reply, 405, "method not allowed\n");
    return plain(reply, 200, "ok");
  }
  void (Handler::*exchange)(Reply&) = nullptr;
  if (path == trivia_wire::kQuestionPath) exchange = &Handler::next_question;
  else if (path == trivia_wire::kReportPath) exchange = &Handler::report_progress;
  else if (path == trivia_wire::kCountPath) exchange = &Handler::count;
  else if (path == trivia_wire::kRegisterPath) exchange = &Handler::register_player;
  else return plain(reply, 404, "not found\n");
  if (!post) return plain(reply, 405, "method not allowed\n");
  if (!authorise(request.body, reply)) return;
  (this->*exchange)(reply);
}

bool Handler::authorise(std::string_view body, Reply& reply) {
  form_.parse(body);
  auto key = form_.get("key");
  if (!key || !key_.matches(*key)) {
    plain(reply, 403, "forbidden\n");
    return false;
  }
  if (form_.malformed()) {
    bad_request(reply, "malformed body");
    return false;
  }
  return true;
}

void Handler::register_player(Reply& reply) {
  auto device_id = form_.get("device_id");
  auto device_type = form_.get("device_type");
  auto game = form_.get("game");
  auto category = form_.get("category_id");
  auto level = int32_value(form_.get("level"));
  if (!device_id || !plain_text(*device_id, kMaxDeviceId, false)) return bad_request(reply, "device_id");
  if (!device_type || !plain_text(*device_type, kMaxShortText, true)) return bad_request(reply, "device_type");
  if (!game || !plain_text(*game, kMaxShortText, true)) return bad_request(reply, "game");
  if (!category || !plain_text(*category, kMaxShortText, false)) return bad_request(reply, "category_id");
  if (!level) return bad_request(reply, "level");
  trivia_store::Registration r{std::string(*device_id), std::string(*device_type),
                               std::string(*game), std::string(*category), *level};
  auto id = store_->register_player(r);
  if (!id) return store_failure(reply, *store_);
  marker_number(reply, *id);
}

void Handler::count(Reply& reply) {
  auto category = form_.get("category_id");
  if (!category || !plain_text(*category, kMaxShortText, false)) return bad_request(reply, "category_id");
  const Catalogue* catalogue = catalogue_.get();
  marker_number(reply, catalogue ? static_cast<long long>(catalogue->count(*category)) : 0);
}

void Handler::next_question(Reply& reply) {
  auto android = form_.get("android");
  auto category = form_.get("category");
  auto completed = form_.get("completed_trivia_id");
  auto current = form_.get("current_id");
  if (!android) return bad_request(reply, "android");
  if (!category || !plain_text(*category, kMaxShortText, false)) return bad_request(reply, "category");
  if (!completed) return bad_request(reply, "completed_trivia_id");
  std::optional<long long> current_id = current ? parse_integer(*current) : std::nullopt;
  if (!current_id) return bad_request(reply, "current_id");

  const Catalogue* catalogue = catalogue_.get();
  const CatalogueQuestion* q =
      catalogue ? catalogue->next_question(*category, *completed, *current_id, scratch_) : nullptr;
  reply.status = 200;
  reply.content_type = "text/plain; charset=utf-8";
  if (q) {
    reply.body.assign(q->reply);
  } else {
    reply.body.assign(trivia_wire::kResultMarker);
    reply.body.append(trivia_wire::kNoQuestion);
  }
}

void Handler::report_progress(Reply& reply) {
  auto user_id = form_.get("user_id");
  auto user = user_id ? parse_integer(*user_id) : std::nullopt;
  auto level = int32_value(form_.get("level"));
  if (!user) return bad_request(reply, "user_id");
  if (!level) return bad_request(reply, "level");
  switch (store_->report_progress(*user, *level)) {
    case trivia_store::ReportResult::recorded: return marker_number(reply, 1);
    case trivia_store::ReportResult::unknown_user: return marker_number(reply, 0);
    case trivia_store::ReportResult::failed: return store_failure(reply, *store_);
  }
}

void Handler::picture(std::string_view rest, Reply& reply) {
  // rest is "A/B/N.png" with A = N / 10000 and B = N / 100.
  auto slash1 = rest.find('/');
  auto slash2 = slash1 == std::string_view::npos ? slash1 : rest.find('/', slash1 + 1);
  if (slash2 == std::string_view::npos || !rest.ends_with(".png")) {
    return plain(reply, 404, "not found\n");
  }
  auto a = segment_number(rest.substr(0, slash1));
  auto b = segment_number(rest.substr(slash1 + 1, slash2 - slash1 - 1));
  auto n = segment_number(rest.substr(slash2 + 1, rest.size() - slash2 - 1 - 4));
  if (!a || !b || !n || *a != *n / 10000 || *b != *n / 100) return plain(reply, 404, "not found\n");
  const Catalogue* catalogue = catalogue_.get();
  const CatalogueQuestion* q = catalogue ? catalogue->find(*n) : nullptr;
  if (!q || !q->has_picture) return plain(reply, 404, "not found\n");
  auto png = store_->picture(*n);
  if (!png) return store_->unavailable() ? store_failure(reply, *store_) : plain(reply, 404, "not found\n");
  reply.status = 200;
  reply.content_type = "image/png";
  reply.body = std::move(*png);
}

}  // namespace trivia_server
