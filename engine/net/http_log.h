// The record of the HTTP requests the game made (main thread only), for the state dump. The access
// key's value in a body is replaced by "<redacted>" before it is recorded. How many are kept is the
// platform's HTTP policy (all of them in virtual time; the most recent ones elsewhere).
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace engine {

struct HttpLogEntry {
  std::string url;
  std::string method;
  std::string body;   // redacted
  std::string tag;
  long status = 0;    // 0 while in flight, or when no response came
  std::string outcome;  // "in_flight", "held", "ok", "no_response: <why>", "dropped"
};

// The requests kept, in the order they were sent.
const std::deque<HttpLogEntry>& http_log();
// Appends a request; returns its sequence number for later updates (an entry dropped since is skipped).
std::size_t http_log_append(HttpLogEntry entry);
void http_log_update(std::size_t sequence, long status, const std::string& outcome);
// How many requests are kept (0: all); the oldest go first.
void http_log_set_capacity(std::size_t capacity);
// The number kept in a windowed run.
inline constexpr std::size_t kWindowedHttpLogCapacity = 64;
// Forgets every record (tests that start a fresh engine).
void http_log_clear();
// A copy of `body` with the value of every `key=` parameter replaced by "<redacted>".
std::string redact_key(const std::string& body);

}  // namespace engine
