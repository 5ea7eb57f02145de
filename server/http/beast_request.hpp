// Request parsing shared by the connection code and the fuzz target (includes Beast: keep it to
// few translation units).
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/handler.h"

namespace trivia_server {

inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Applies the server's limits to a fresh parser.
inline void configure_parser(RequestParser& parser) {
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(kMaxBodyBytes);
}

// The status a request that failed to parse is answered with.
inline int status_for_parse_error(const boost::beast::error_code& ec) {
  if (ec == boost::beast::http::error::body_limit) return 413;
  if (ec == boost::beast::http::error::header_limit) return 431;
  return 400;
}

// Views into the parser's message; valid while the parser holds it.
inline Request request_view(const RequestParser& parser) {
  const auto& m = parser.get();
  auto method = m.method_string();
  auto target = m.target();
  return Request{std::string_view(method.data(), method.size()),
                 std::string_view(target.data(), target.size()), m.body()};
}

// Parses one request from `bytes` and answers it as the server would; a parse failure gives the
// refusal the server sends. Returns false when `bytes` hold no complete request.
bool handle_raw_request(std::string_view bytes, Handler& handler, Reply& reply);

}  // namespace trivia_server
