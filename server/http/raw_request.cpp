#include "http/beast_request.hpp"

namespace trivia_server {

bool handle_raw_request(std::string_view bytes, Handler& handler, Reply& reply,
                        trivia_store::Store* store) {
  std::string body;
  RequestParser parser;
  configure_parser(parser, body);
  parser.eager(true);
  boost::beast::error_code ec;
  std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  (void)used;
  if (!ec && !parser.is_done()) {
    // Like a peer closing its side: a body delimited by the end of the stream ends here.
    parser.put_eof(ec);
    if (!ec && !parser.is_done()) return false;
  }
  if (ec == boost::beast::http::error::need_more) return false;
  if (ec) {
    reply.set_text(status_for_parse_error(ec), "bad request\n");
    return true;
  }
  trivia_store::PlayerWrite write;
  if (handler.handle(request_view(parser), reply, write) == Outcome::write) {
    WriteStatus status = WriteStatus::busy;
    if (store) {
      auto result = store->apply_writes(std::span(&write, 1),
                                        std::chrono::steady_clock::now() + std::chrono::seconds(1));
      status = result == trivia_store::BatchResult::committed ? WriteStatus::committed
               : result == trivia_store::BatchResult::busy    ? WriteStatus::busy
               : result == trivia_store::BatchResult::moved   ? WriteStatus::unusable
                                                              : WriteStatus::failed;
    }
    Handler::write_done(write, status, reply);
  }
  return true;
}

}  // namespace trivia_server
