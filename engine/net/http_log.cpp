/*
 * Keeps the request log as a deque whose entries are addressed by sequence number. An entry's
 * position is its number minus first_sequence, so a removal from the front must advance
 * first_sequence by as much, as trim() and http_log_clear() do.
 */
#include "engine/net/http_log.h"


namespace engine {
namespace {
struct Log {
  std::deque<HttpLogEntry> entries;
  std::size_t first_sequence = 0;  // sequence number of entries.front()
  std::size_t capacity = kWindowedHttpLogCapacity;
};
Log& log() {
  static Log l;
  return l;
}
void trim(Log& l) {
  while (l.capacity != 0 && l.entries.size() > l.capacity) {
    l.entries.pop_front();
    ++l.first_sequence;
  }
}
}  // namespace

const std::deque<HttpLogEntry>& http_log() { return log().entries; }

std::size_t http_log_append(HttpLogEntry entry) {
  Log& l = log();
  l.entries.push_back(std::move(entry));
  // Taken before trim() shifts the front: with first_sequence 10 and 65 entries it is 74, and
  // trimming to 64 leaves that entry at position 63.
  const std::size_t sequence = l.first_sequence + l.entries.size() - 1;
  trim(l);
  return sequence;
}

void http_log_update(std::size_t sequence, long status, const std::string& outcome) {
  Log& l = log();
  // The first test keeps the unsigned subtraction from wrapping.
  if (sequence < l.first_sequence || sequence - l.first_sequence >= l.entries.size()) return;
  HttpLogEntry& e = l.entries[sequence - l.first_sequence];
  e.status = status;
  e.outcome = outcome;
}

void http_log_set_capacity(std::size_t capacity) {
  log().capacity = capacity;
  trim(log());
}

void http_log_clear() {
  log().first_sequence += log().entries.size();
  log().entries.clear();
}

std::string redact_key(const std::string& body) {
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i <= body.size()) {
    std::size_t amp = body.find('&', i);
    if (amp == std::string::npos) amp = body.size();
    const std::string pair = body.substr(i, amp - i);
    // Matches at the start of a pair only, so "a=1&key=x" becomes "a=1&key=<redacted>" while
    // "monkey=x" stays.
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
