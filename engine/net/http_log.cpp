#include "engine/net/http_log.h"


namespace engine {
namespace {
std::vector<HttpLogEntry>& entries() {
  static std::vector<HttpLogEntry> e;
  return e;
}
}  // namespace

const std::vector<HttpLogEntry>& http_log() { return entries(); }

std::size_t http_log_append(HttpLogEntry entry) {
  entries().push_back(std::move(entry));
  return entries().size() - 1;
}

void http_log_update(std::size_t index, long status, const std::string& outcome) {
  if (index >= entries().size()) return;
  entries()[index].status = status;
  entries()[index].outcome = outcome;
}

void http_log_clear() { entries().clear(); }

std::string redact_key(const std::string& body) {
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i <= body.size()) {
    std::size_t amp = body.find('&', i);
    if (amp == std::string::npos) amp = body.size();
    const std::string pair = body.substr(i, amp - i);
    if (pair.compare(0, 4, "key=") == 0)
      out += "key=<redacted>";
    else
      out += pair;
    if (amp < body.size()) out += '&';
    i = amp + 1;
  }
  return out;
}

}  // namespace engine
