// Raw bytes through the server's own request parsing and handling, with a small catalogue in an
// in-memory database.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/handler.h"
#include "http/beast_request.hpp"
#include "store/sqlite_store.h"

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

struct Fixture {
  // The steps depend on each other: the pack is imported first, the catalogue is loaded from that
  // store and the opened picture directory, and the handler gets the holder once the catalogue is
  // published. Any step that reports failure aborts, so no input runs against a half-built server.
  Fixture() {
    auto opened = trivia_store::open_sqlite_store(":memory:", trivia_store::OpenMode::create);
    if (!opened) std::abort();
    std::vector<trivia_store::PackQuestion> pack;
    trivia_store::MemoryPictures pictures;
    for (int i = 1; i <= 5; ++i) {
      trivia_store::PackQuestion q;
      q.position = i;
      q.question = "Question " + std::to_string(i) + "?";
      q.correct = "A";
      q.wrong1 = "B";
      q.wrong2 = "C";
      q.wrong3 = "D";
      q.licence = "CC0";
      // Questions 2 and 4 get a picture and 1, 3 and 5 do not, so both kinds are in the catalogue.
      // The bytes are the 8-byte PNG signature followed by plain text.
      if (i % 2 == 0) pictures.attach(q, std::string("\x89PNG\r\n\x1a\n", 8) + "not really");
      pack.push_back(q);
    }
    if (!opened->import_pack("135", pack, pictures)) std::abort();
    std::string error;
    // The process id keeps fuzzers running side by side out of each other's picture directory.
    pictures_dir = std::filesystem::temp_directory_path() /
                   ("fuzz_server_request-" + std::to_string(::getpid()));
    files = trivia_server::PictureFiles::open(pictures_dir, error);
    if (!files) std::abort();
    auto catalogue = trivia_server::load_catalogue(*opened, *files, error);
    if (!catalogue) std::abort();
    holder.publish(catalogue);
    handler = std::make_unique<trivia_server::Handler>(*trivia_server::AccessKey::from_text(kKey),
                                                       holder);
    store = std::move(opened);
  }
  ~Fixture() {
    // The picture files are released before their directory is deleted. The error_code overload is
    // used because an exception leaving a destructor ends the process.
    files.reset();
    std::error_code ec;
    std::filesystem::remove_all(pictures_dir, ec);
  }
  std::filesystem::path pictures_dir;
  std::unique_ptr<trivia_server::PictureFiles> files;
  std::unique_ptr<trivia_store::Store> store;
  trivia_server::CatalogueHolder holder;
  std::unique_ptr<trivia_server::Handler> handler;
  trivia_server::Reply reply;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for all later ones, so the store, the catalogue and the
  // reply object carry over between inputs.
  static Fixture f;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // On false the status is not looked at.
  if (!trivia_server::handle_raw_request(bytes, *f.handler, f.reply, f.store.get())) return 0;
  // A status outside this list, such as 500, counts as a finding.
  switch (f.reply.status) {
    case 200: case 400: case 403: case 404: case 405: case 413: case 431: case 501: break;
    default:
      std::fprintf(stderr, "unexpected status %d\n", f.reply.status);
      std::abort();
  }
  return 0;
}
