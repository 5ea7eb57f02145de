// The record of every HTTP request (main thread only) the game made, for the state dump. The access key's value in a
// body is replaced by "<redacted>" before it is recorded.
#pragma once

#include <string>
#include <vector>

namespace engine {

struct HttpLogEntry {
  std::string url;
  std::string method;
  std::string body;   // redacted
  std::string tag;
  long status = 0;    // 0 while in flight, or when no response came
  std::string outcome;  // "in_flight", "held", "ok", "no_response: <why>", "dropped"
};

// The requests so far, in the order they were sent.
const std::vector<HttpLogEntry>& http_log();
// Appends a request; returns its index for later updates.
std::size_t http_log_append(HttpLogEntry entry);
void http_log_update(std::size_t index, long status, const std::string& outcome);
// Forgets every record (tests that start a fresh engine).
void http_log_clear();
// A copy of `body` with the value of every `key=` parameter replaced by "<redacted>".
std::string redact_key(const std::string& body);

}  // namespace engine
