// The active questions held in memory, per category in pack order, with their reply bytes
// prepared. A Catalogue never changes once built; the holder swaps in a new one after an admin
// change, and each worker keeps the one it uses alive through a shared_ptr.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/completed_list.h"
#include "core/picture_file.h"
#include "core/store_health.h"
#include "store/store.h"

namespace trivia_server {

// Where a question's picture lies in the catalogue's picture file (size 0: none).
struct PictureSpan {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

struct CatalogueQuestion {
  std::int64_t id = 0;
  bool has_picture = false;
  std::string reply;  // marker + the seven fields, each followed by the separator
  // The stored PNG, in the catalogue's picture file (empty when there is none); every reply that
  // sends it sends these bytes.
  std::string_view picture;
  // For the next load: where the bytes lie in the file, and their digest (empty: unknown).
  PictureSpan picture_span;
  std::string picture_digest;
};

// Scratch space for next_question() on a whole list; reused across requests, never shared.
struct NextScratch {
  CompletedList list;
};

class Catalogue {
 public:
  // `questions` must be active and ordered by category, then position. `spans`, when not empty,
  // holds where each question's PNG lies in `pictures`, at the same index.
  Catalogue(std::vector<trivia_store::Question> questions, std::int64_t generation,
            std::shared_ptr<const PictureMap> pictures = {}, std::vector<PictureSpan> spans = {});

  std::int64_t generation() const { return generation_; }
  // Number of active questions over all categories.
  std::size_t size() const { return questions_.size(); }
  // Bytes of the pictures it uses (each counted once), and the mapping that holds them (may be
  // null); a reply sending a picture keeps the mapping alive.
  std::size_t picture_bytes() const { return picture_bytes_; }
  const std::shared_ptr<const PictureMap>& pictures() const { return pictures_; }
  // Number of active questions in `category` (0 when unknown).
  std::size_t count(std::string_view category) const;
  // The active question with this id, or null.
  const CatalogueQuestion* find(std::int64_t id) const;

  // The open question `current_id` when it belongs to `category` and is not in `completed`;
  // else the first question of `category` in pack order that is not in `completed`; else null.
  // `completed` is the list read against this catalogue (CompletedList::start with this one, fed
  // and finished): a comma-separated id list whose tokens that are not ids are ignored.
  const CatalogueQuestion* next_question(std::string_view category, const CompletedList& completed,
                                         std::int64_t current_id) const;
  // The same for a whole list at once.
  const CatalogueQuestion* next_question(std::string_view category, std::string_view completed,
                                         std::int64_t current_id, NextScratch& scratch) const;

 private:
  friend class CompletedList;
  struct Range {
    std::uint32_t begin = 0;  // indexes into questions_
    std::uint32_t end = 0;
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  const Range* range(std::string_view category) const;
  std::optional<std::uint32_t> index_of(std::int64_t id) const;
  // Slots of a list's marks: one per id in [id_base_, id_base_ + id_span_) when the ids lie close
  // together (the usual case: a pack's ids are consecutive), else one per question; and one more
  // that takes every token naming no question.
  std::size_t mark_slots() const { return (id_span_ != 0 ? id_span_ : questions_.size()) + 1; }
  std::size_t mark_slot(const CatalogueQuestion& q, std::uint32_t index) const {
    return id_span_ != 0 ? static_cast<std::size_t>(static_cast<std::uint64_t>(q.id - id_base_)) : index;
  }

  std::int64_t generation_;
  std::size_t picture_bytes_ = 0;
  std::shared_ptr<const PictureMap> pictures_;
  std::vector<CatalogueQuestion> questions_;
  std::unordered_map<std::string, Range, StringHash, std::equal_to<>> categories_;
  // Index by id: a dense table while ids are small, a hash map beyond that.
  std::vector<std::int32_t> dense_index_;
  std::unordered_map<std::int64_t, std::uint32_t> sparse_index_;
  std::int64_t id_base_ = 0;
  std::uint64_t id_span_ = 0;  // 0: lists are marked by question index
};

// The catalogue in force, shared by every worker. publish() may run on any thread.
class CatalogueHolder {
 public:
  void publish(std::shared_ptr<const Catalogue> catalogue);
  std::shared_ptr<const Catalogue> current() const;
  // Bumped by every publish(); cheap to poll from hot paths.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Catalogue> catalogue_;
  std::atomic<std::uint64_t> version_{0};
};

// A worker's view of the holder: re-reads the shared pointer only when the version moved.
class CatalogueView {
 public:
  explicit CatalogueView(const CatalogueHolder& holder) : holder_(holder) {}
  const Catalogue* get() {
    std::uint64_t v = holder_.version();
    if (v != seen_) {
      current_ = holder_.current();
      // Copies of pinned_ count on a block of this view's own, so the view's thread keeps the
      // catalogue alive without touching the count every worker shares.
      pinned_ = current_ ? std::shared_ptr<const Catalogue>(
                               std::make_shared<std::shared_ptr<const Catalogue>>(current_), current_.get())
                         : nullptr;
      seen_ = v;
    }
    return current_.get();
  }
  // What get() returns, as a pointer that keeps it alive; copy it on the view's thread only.
  std::shared_ptr<const Catalogue> pinned() {
    get();
    return pinned_;
  }

 private:
  const CatalogueHolder& holder_;
  std::uint64_t seen_ = 0;
  std::shared_ptr<const Catalogue> current_;
  std::shared_ptr<const Catalogue> pinned_;
};

struct CatalogueLoadReport {
  std::size_t pictures_read = 0;  // picture bytes read from the store (the others were kept)
  bool file_written = false;      // false: the pictures were all where `previous` had them
};

// Loads the catalogue from `store` in one snapshot, its pictures into `files`: a picture whose
// digest `previous` already holds is not read again, and when no picture changed nothing is
// written. Null on failure (`previous` stays usable), with `error` set to one line, or left empty
// when the store failed (it logs its own line).
std::shared_ptr<const Catalogue> load_catalogue(trivia_store::Store& store, PictureFiles& files,
                                                std::string& error,
                                                const Catalogue* previous = nullptr,
                                                CatalogueLoadReport* report = nullptr);

// Checks the store's generation counter every `interval` on its own thread and publishes a new
// catalogue when it moved; each time it also checks that the store's files are still those at
// their paths, and tells `health` (not owned; may be null) when not. Owns its store connection;
// the thread ends in stop() or the destructor.
class CatalogueRefresher {
 public:
  // `files` (the loads' picture files) must outlive the refresher.
  CatalogueRefresher(std::unique_ptr<trivia_store::Store> store, CatalogueHolder& holder,
                     PictureFiles& files, std::chrono::milliseconds interval,
                     StoreHealth* health = nullptr);
  ~CatalogueRefresher();
  CatalogueRefresher(const CatalogueRefresher&) = delete;
  CatalogueRefresher& operator=(const CatalogueRefresher&) = delete;
  void stop();

 private:
  void loop();

  std::unique_ptr<trivia_store::Store> store_;
  CatalogueHolder& holder_;
  PictureFiles& files_;
  std::string last_error_;  // of the last load, said once
  std::chrono::milliseconds interval_;
  StoreHealth* health_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace trivia_server
