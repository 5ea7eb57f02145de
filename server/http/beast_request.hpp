// Request parsing shared by the connection code and the fuzz target (includes Beast: keep it to
// few translation units).
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>

#include "core/handler.h"
#include "http/body_budget.h"

namespace trivia_server {

inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// Fields of one request, header and trailer together: each field costs the parser an allocation
// of its own, so the byte limit alone would let 16 KiB of tiny fields take ~330 KiB.
inline constexpr std::size_t kMaxFields = 100;
// Bytes of a connection's read buffer, which is also the most one read takes. A chunk-size line
// with its extensions, or the trailer, must be whole in it to be parsed: the parser never makes
// the buffer grow past this (it reports buffer_overflow instead).
inline constexpr std::size_t kReadBufferBytes = 64 * 1024;
// What a connection holds of bytes that are neither header nor body while reading a body: a
// chunk-size line with its extensions, or the last chunk's line and the trailer. Past it the
// request is refused (400).
inline constexpr std::size_t kMaxFramingBytes = 4 * 1024;
// This much of every body is read without asking the body budget (it is part of what each
// connection may hold); beyond it the body's storage is charged as it grows.
inline constexpr std::size_t kFreeBodyBytes = 16 * 1024;

// A request body read as a form while it arrives: each piece the parser hands over goes to the
// connection's Form (names and values decoded into its storage) and the completed list's field
// to its CompletedList (marks, never the list itself), so no body is stored or copied whole. The
// form's storage grows with the bytes that arrive (never by a declared length), and what it and
// the list's marks hold past kFreeBodyBytes is charged to the body budget first.
struct FormBody {
  struct value_type {
    Form* form = nullptr;                  // set before the body is read; not owned
    CompletedList* completed = nullptr;    // started by the connection (not owned; may be null)
    BodyBudget::Charge* charge = nullptr;  // null: no budget (not owned)
    // Bytes that have arrived beyond those the parser is given next (the connection's receive
    // queue): room for them is made in the same step.
    std::size_t arrived_ahead = 0;
    std::uint64_t size = 0;  // bytes of the body read so far
    bool started = false;    // the form holds this request's body
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      body_.form->start(kCompletedListField, body_.completed);
      body_.started = true;
      body_.size = 0;
      declared_ = length ? static_cast<std::size_t>(std::min<std::uint64_t>(*length, kMaxBodyBytes))
                         : kMaxBodyBytes;
      ec = {};
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      Form& form = *body_.form;
      const std::size_t n = boost::asio::buffer_size(buffers);
      // Decoded text is never longer than its source: room for n more bytes is enough.
      if (form.stored_bytes() + n > form.storage_bytes() && !grow(form.stored_bytes() + n)) {
        ec = boost::beast::http::error::buffer_overflow;  // the budget said no: see the charge
        return 0;
      }
      const std::size_t marks = marks_bytes();
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        form.feed(std::string_view(static_cast<const char*>(b.data()), b.size()));
      }
      body_.size += n;
      // The list's marks appear once its field begins (a catalogue's size, not the client's).
      if (marks_bytes() != marks && !charge(form.storage_bytes())) {
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      ec = {};
      return n;
    }
    void finish(boost::beast::error_code& ec) {
      body_.form->finish();
      ec = {};
    }

   private:
    std::size_t marks_bytes() const { return body_.completed ? body_.completed->storage_bytes() : 0; }
    bool charge(std::size_t form_room) {
      const std::size_t held = form_room + marks_bytes();
      return !body_.charge || body_.charge->hold(held > kFreeBodyBytes ? held - kFreeBodyBytes : 0);
    }
    // Room for `need` bytes: doubling up to the free part, then for what has arrived, in steps
    // of one read's size (a body arriving a byte at a time grows a few times, not once per
    // byte), never past the declared length; charged beyond the free part.
    bool grow(std::size_t need) {
      const std::size_t have = body_.form->storage_bytes();
      std::size_t room = need <= kFreeBodyBytes
                             ? std::min(kFreeBodyBytes, std::max(need, 2 * have))
                             : std::max(need + body_.arrived_ahead,
                                        (need + kReadBufferBytes - 1) / kReadBufferBytes * kReadBufferBytes);
      room = std::max(need, std::min({room, kMaxBodyBytes, declared_}));
      if (!charge(room)) return false;
      body_.form->reserve(room);
      return true;
    }

    value_type& body_;
    std::size_t declared_ = kMaxBodyBytes;  // the most the body can be
  };

  static std::uint64_t size(const value_type& v) { return v.size; }
};

// Room for one request's header fields, reused from request to request: the parser's fields and
// its target are carved from it in order, never given back one by one, and it starts over when
// the connection makes its next request's parser. What does not fit comes from the heap as
// before. Usual requests fit (a browser's header takes about 1.5 KiB of it), so the common path
// allocates nothing per request.
class FieldArena {
 public:
  static constexpr std::size_t kBytes = 2048;
  // `bytes` aligned to `align` (at most max_align_t's), or null when they do not fit.
  void* allocate(std::size_t bytes, std::size_t align) noexcept {
    const std::size_t at = (used_ + align - 1) / align * align;
    if (at > kBytes || bytes > kBytes - at) return nullptr;
    used_ = at + bytes;
    return storage_ + at;
  }
  bool owns(const void* p) const noexcept {
    const auto* b = static_cast<const unsigned char*>(p);
    return b >= storage_ && b < storage_ + kBytes;
  }
  // Only when nothing carved from it is alive any more.
  void reset() noexcept { used_ = 0; }

 private:
  alignas(std::max_align_t) unsigned char storage_[kBytes];
  std::size_t used_ = 0;
};

// The allocator of a parser's fields: from `arena` (not owned; it outlives the fields) while it
// has room, else the heap; without an arena, the heap only.
template <class T>
struct FieldAllocator {
  using value_type = T;
  FieldArena* arena = nullptr;

  FieldAllocator() = default;
  explicit FieldAllocator(FieldArena* a) noexcept : arena(a) {}
  template <class U>
  FieldAllocator(const FieldAllocator<U>& other) noexcept : arena(other.arena) {}

  T* allocate(std::size_t n) {
    if (arena) {
      if (void* p = arena->allocate(n * sizeof(T), alignof(T))) return static_cast<T*>(p);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (arena && arena->owns(p)) return;  // the arena starts over as a whole
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const FieldAllocator<U>& other) const noexcept { return arena == other.arena; }
  template <class U>
  bool operator!=(const FieldAllocator<U>& other) const noexcept { return arena != other.arena; }
};

using RequestFields = boost::beast::http::basic_fields<FieldAllocator<char>>;
using RequestParser = boost::beast::http::request_parser<FormBody, FieldAllocator<char>>;

// Makes `parser` a fresh parser whose fields come from `arena`, which starts over: nothing of the
// previous request's fields may be alive.
inline void renew_parser(std::optional<RequestParser>& parser, FieldArena& arena) {
  parser.reset();
  arena.reset();
  parser.emplace(std::piecewise_construct, std::make_tuple(),
                 std::make_tuple(FieldAllocator<char>(&arena)));
}

// Applies the server's limits to a fresh parser and points its body at `form` and `completed`
// (which must outlive the parser's message; `completed` started by the caller, or null) and
// `charge` (null: no budget).
inline void configure_parser(RequestParser& parser, Form& form, CompletedList* completed,
                             BodyBudget::Charge* charge = nullptr) {
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(kMaxBodyBytes);
  auto& body = parser.get().body();
  body.form = &form;
  body.completed = completed;
  body.charge = charge;
}

// The status a request that failed to parse is answered with.
inline int status_for_parse_error(const boost::beast::error_code& ec) {
  if (ec == boost::beast::http::error::body_limit) return 413;
  if (ec == boost::beast::http::error::header_limit) return 431;
  return 400;
}

// Checks a request whose header is complete, before anything of its body is read; the parser
// folds trailer fields into the same message later, so framing and Host are judged here only.
// Returns the refusal (the connection is then closed), or 0:
// - 431: more than kMaxFields fields;
// - Transfer-Encoding other than exactly one `chunked` over all its lines: 501, or 400 when
//   Content-Length is there too (never framed by Content-Length or as empty); `chunked` with
//   Content-Length: 400;
// - HTTP/1.1 without a Host line, or any request with more than one: 400.
int refusal_for_header(const RequestParser& parser);

// The same once the whole message is in: the trailer (the fields after the header's
// `header_fields`) at most kMaxFramingBytes (400, as a trailer that never ends), and the header's
// and trailer's fields together at most kMaxFields (431).
int refusal_for_message(const RequestParser& parser, std::size_t header_fields);

// The number of fields in the message so far.
inline std::size_t field_count(const RequestParser& parser) {
  return static_cast<std::size_t>(std::distance(parser.get().begin(), parser.get().end()));
}

// Views into the parser's message; valid while the parser holds it. The body comes as the form
// it was read into (none when the request had no body).
inline Request request_view(const RequestParser& parser) {
  const auto& m = parser.get();
  auto method = m.method_string();
  auto target = m.target();
  Request r{std::string_view(method.data(), method.size()), std::string_view(target.data(), target.size()), {}};
  if (m.body().started) {
    r.form = m.body().form;
    r.completed = m.body().completed;
  }
  const auto encoding = m[boost::beast::http::field::accept_encoding];
  const auto none_match = m[boost::beast::http::field::if_none_match];
  r.accept_encoding = std::string_view(encoding.data(), encoding.size());
  r.if_none_match = std::string_view(none_match.data(), none_match.size());
  return r;
}

// The text of a refusal by status.
std::string_view refusal_text(int status);

// Parses one request from `bytes` and answers it as the server would; a parse failure gives the
// refusal the server sends. A player write is applied to `store` right away (null: answered
// busy). Returns false when `bytes` hold no complete request.
bool handle_raw_request(std::string_view bytes, Handler& handler, Reply& reply,
                        trivia_store::Store* store);

}  // namespace trivia_server
