#include "http/beast_request.hpp"

namespace trivia_server {

bool handle_raw_request(std::string_view bytes, Handler& handler, Reply& reply) {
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
    reply.status = status_for_parse_error(ec);
    reply.content_type = "text/plain; charset=utf-8";
    reply.body.assign("bad request\n");
    return true;
  }
  handler.handle(request_view(parser), reply);
  return true;
}

}  // namespace trivia_server
