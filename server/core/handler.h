// The exchanges of the trivia server, free of sockets: a parsed request in, a reply out.
// The HTTP layer and the fuzz target both call this. One Handler per worker thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/access_key.h"
#include "core/catalogue.h"
#include "core/form.h"
#include "store/store.h"

namespace trivia_server {

// Bodies larger than this are refused with 413 before they are read.
inline constexpr std::size_t kMaxBodyBytes = 256 * 1024;

struct Request {
  std::string_view method;  // "GET", "POST", ...
  std::string_view target;  // path, possibly with a query
  std::string_view body;
};

struct Reply {
  int status = 200;
  std::string_view content_type = "text/plain; charset=utf-8";
  std::string body;  // reused across requests; handle() overwrites it
  int retry_after = 0;  // seconds; sent as Retry-After when above 0
};

class Handler {
 public:
  // `catalogue` must outlive the handler; the handler owns `store`.
  Handler(AccessKey key, const CatalogueHolder& catalogue,
          std::unique_ptr<trivia_store::Store> store);

  void handle(const Request& request, Reply& reply);

 private:
  void register_player(Reply& reply);
  void count(Reply& reply);
  void next_question(Reply& reply);
  void report_progress(Reply& reply);
  void picture(std::string_view path, Reply& reply);
  // Parses the body and checks the key; false when `reply` already holds the refusal.
  bool authorise(std::string_view body, Reply& reply);

  AccessKey key_;
  CatalogueView catalogue_;
  std::unique_ptr<trivia_store::Store> store_;
  Form form_;
  NextScratch scratch_;
};

}  // namespace trivia_server
