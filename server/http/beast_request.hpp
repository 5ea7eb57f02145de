// Request parsing shared by the connection code and the fuzz target (includes Beast: keep it to
// few translation units).
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/handler.h"

namespace trivia_server {

inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

// A request body read into storage that outlives the message, so a connection reuses one
// buffer for all its requests instead of allocating (and zero-filling) one per request.
struct ReusableBody {
  struct value_type {
    std::string* storage = nullptr;  // set before the body is read; not owned
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      body_.storage->clear();
      if (length && *length <= kMaxBodyBytes) body_.storage->reserve(static_cast<std::size_t>(*length));
      ec = {};
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        body_.storage->append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };

  static std::uint64_t size(const value_type& v) { return v.storage ? v.storage->size() : 0; }
};

using RequestParser = boost::beast::http::request_parser<ReusableBody>;

// Applies the server's limits to a fresh parser and points its body at `storage` (which must
// outlive the parser's message).
inline void configure_parser(RequestParser& parser, std::string& storage) {
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(kMaxBodyBytes);
  parser.get().body().storage = &storage;
  storage.clear();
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
                 std::string_view(target.data(), target.size()), *m.body().storage};
}

// Parses one request from `bytes` and answers it as the server would; a parse failure gives the
// refusal the server sends. A player write is applied to `store` right away (null: answered
// busy). Returns false when `bytes` hold no complete request.
bool handle_raw_request(std::string_view bytes, Handler& handler, Reply& reply,
                        trivia_store::Store* store);

}  // namespace trivia_server
