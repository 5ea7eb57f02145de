/*
 * Judges the framing and limits of a parsed request, supplies the text of a refusal, and runs one
 * request from a byte string without a socket. Both checks return 0 to accept or an HTTP status to
 * refuse. The header check runs before the body is read and the message check after it, since
 * trailer fields join the same list. The raw handler returns false when the bytes end before the
 * message does, and true once the reply is filled.
 */
#include "http/beast_request.hpp"

namespace trivia_server {

namespace http = boost::beast::http;

int refusal_for_header(const RequestParser& parser) {
  const auto& m = parser.get();
  std::size_t fields = 0, hosts = 0, codings = 0;
  bool te = false, only_chunked = true, length = false;
  for (const auto& f : m) {
    ++fields;
    if (f.name() == http::field::host) ++hosts;
    if (f.name() == http::field::content_length) length = true;
    if (f.name() != http::field::transfer_encoding) continue;
    te = true;
    // A comma-separated list; empty elements carry nothing. Every coding, on every line, counts.
    std::string_view rest(f.value().data(), f.value().size());
    // "gzip, chunked" counts two codings and clears only_chunked, which ends in 501; ", chunked"
    // counts one and passes.
    while (true) {
      const auto comma = rest.find(',');
      std::string_view coding = rest.substr(0, comma);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
      if (!coding.empty()) {
        ++codings;
        if (!boost::beast::iequals(coding, "chunked")) only_chunked = false;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (fields > kMaxFields) return 431;
  // A length and a transfer coding together could give two different ends for the body, so the
  // pair is refused whatever the values.
  if (te && length) return 400;
  if (te && (codings != 1 || !only_chunked)) return 501;
  // HTTP/1.1 needs exactly one Host; a 1.0 request may leave it out but not repeat it.
  if (hosts > 1 || (hosts == 0 && m.version() >= 11)) return 400;
  return 0;
}

int refusal_for_message(const RequestParser& parser, std::size_t header_fields) {
  std::size_t fields = 0, trailer_bytes = 0;
  for (const auto& f : parser.get()) {
    // Fields past the first header_fields came from the trailer. The 4 stands for the colon, space
    // and line end: a 5-byte name with a 3-byte value counts 12.
    if (++fields > header_fields) trailer_bytes += f.name_string().size() + f.value().size() + 4;
  }
  if (trailer_bytes > kMaxFramingBytes) return 400;
  return fields > kMaxFields ? 431 : 0;
}

std::string_view refusal_text(int status) {
  switch (status) {
    case 408: return "request body too slow\n";
    case 413: return "request body too large\n";
    case 431: return "request headers too large\n";
    case 501: return "transfer coding not implemented\n";
    default: return "bad request\n";
  }
}

bool handle_raw_request(std::string_view bytes, Handler& handler, Reply& reply,
                        trivia_store::Store* store) {
  Form form;
  CompletedList completed;
  const auto catalogue = handler.catalogue_for_body();
  completed.start(catalogue.get());
  RequestParser parser;
  configure_parser(parser, form, &completed);
  boost::beast::error_code ec;
  auto input = boost::asio::buffer(bytes.data(), bytes.size());
  // The header first, judged before any of the body is read, as a connection does.
  std::size_t used = 0;
  for (int step = 0; step < 4 && !ec && !parser.is_header_done() && used < bytes.size(); ++step) {
    used += parser.put(input + used, ec);
    if (ec == http::error::need_more) break;
  }
  // Running out of bytes is not a refusal; a real parse error goes on to get a status.
  if (!parser.is_header_done() && (!ec || ec == http::error::need_more)) return false;
  int refusal = ec ? status_for_parse_error(ec) : refusal_for_header(parser);
  const std::size_t header_fields = parser.is_header_done() ? field_count(parser) : 0;
  if (refusal == 0 && !parser.is_done()) {
    parser.eager(true);
    used += parser.put(input + used, ec);
    // Needing more is no error yet: put_eof decides whether the message may end here or was cut
    // short.
    if (ec == http::error::need_more) ec = {};
    if (!ec && !parser.is_done()) {
      // Like a peer closing its side: a body delimited by the end of the stream ends here.
      parser.put_eof(ec);
      if (!ec && !parser.is_done()) return false;
    }
    if (ec == http::error::partial_message) return false;
    refusal = ec ? status_for_parse_error(ec) : refusal_for_message(parser, header_fields);
  }
  if (refusal != 0) {
    reply.set_text(refusal, refusal_text(refusal));
    return true;
  }
  trivia_store::PlayerWrite write;
  if (handler.handle(request_view(parser), reply, write) == Outcome::write) {
    // Stays busy when there is no store, so the write is answered as not done.
    WriteStatus status = WriteStatus::busy;
    if (store) {
      auto result = store->apply_writes(std::span(&write, 1),
                                        std::chrono::steady_clock::now() + std::chrono::seconds(1));
      status = write_status(result);
    }
    Handler::write_done(write, status, reply);
  }
  return true;
}

}  // namespace trivia_server
