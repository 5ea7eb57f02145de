#include "core/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "protocol/trivia_wire.h"

namespace trivia_server {
namespace {

constexpr std::int64_t kDenseIndexLimit = std::int64_t{1} << 22;
// Largest id range whose list marks go straight by id (a byte per id for each list being read).
constexpr std::uint64_t kMaxIdSpan = std::uint64_t{1} << 20;

std::string prepare_reply(const trivia_store::Question& q) {
  using trivia_wire::kFieldSeparator;
  std::string r;
  r.reserve(trivia_wire::kResultMarker.size() + 32 + q.question.size() + q.correct.size() +
            q.wrong1.size() + q.wrong2.size() + q.wrong3.size() + 7 * kFieldSeparator.size());
  r += trivia_wire::kResultMarker;
  for (const std::string& field :
       {std::to_string(q.id), q.question, q.correct, q.wrong1, q.wrong2, q.wrong3,
        std::string(q.has_picture ? "1" : "0")}) {
    r += field;
    r += kFieldSeparator;
  }
  return r;
}

}  // namespace

Catalogue::Catalogue(std::vector<trivia_store::Question> questions, std::int64_t generation,
                     std::shared_ptr<const PictureMap> pictures, std::vector<PictureSpan> spans)
    : generation_(generation), pictures_(std::move(pictures)) {
  questions_.reserve(questions.size());
  std::int64_t max_id = 0;
  for (const auto& q : questions) max_id = std::max(max_id, q.id);
  const bool dense = max_id < kDenseIndexLimit;
  if (dense) dense_index_.assign(static_cast<std::size_t>(max_id) + 1, -1);
  std::unordered_map<std::uint64_t, std::uint32_t> counted;  // offsets of the pictures summed
  for (std::size_t i = 0; i < questions.size(); ++i) {
    auto& q = questions[i];
    const auto index = static_cast<std::uint32_t>(i);
    PictureSpan span = i < spans.size() && pictures_ ? spans[i] : PictureSpan{};
    if (span.size > 0 && span.offset + span.size > pictures_->size()) span = {};
    std::string_view picture;
    if (span.size > 0) {
      picture = pictures_->bytes(span.offset, span.size);
      if (counted.emplace(span.offset, span.size).second) picture_bytes_ += span.size;
    }
    questions_.push_back({q.id, q.has_picture, prepare_reply(q), picture, span,
                          span.size > 0 ? std::move(q.picture_digest) : std::string()});
    auto [it, fresh] = categories_.try_emplace(q.category, Range{index, index + 1});
    if (!fresh) it->second.end = index + 1;
    if (q.id <= 0) continue;
    if (dense) dense_index_[static_cast<std::size_t>(q.id)] = static_cast<std::int32_t>(index);
    else sparse_index_.emplace(q.id, index);
  }
  // Lists mark by id when all ids lie close together; they may name any category's questions,
  // since the category can arrive after the list.
  std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = 0;
  for (const auto& q : questions_) {
    lo = std::min(lo, q.id);
    hi = std::max(hi, q.id);
  }
  if (!questions_.empty() && lo > 0) {
    const std::uint64_t count = questions_.size();
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    if (span <= kMaxIdSpan && span <= 16 * count + 4096) {
      id_base_ = lo;
      id_span_ = span;
    }
  }
}

const Catalogue::Range* Catalogue::range(std::string_view category) const {
  auto it = categories_.find(category);
  return it == categories_.end() ? nullptr : &it->second;
}

std::size_t Catalogue::count(std::string_view category) const {
  const Range* r = range(category);
  return r ? r->end - r->begin : 0;
}

std::optional<std::uint32_t> Catalogue::index_of(std::int64_t id) const {
  if (id <= 0) return std::nullopt;
  if (!dense_index_.empty() || sparse_index_.empty()) {
    if (id >= static_cast<std::int64_t>(dense_index_.size())) return std::nullopt;
    std::int32_t i = dense_index_[static_cast<std::size_t>(id)];
    if (i < 0) return std::nullopt;
    return static_cast<std::uint32_t>(i);
  }
  auto it = sparse_index_.find(id);
  if (it == sparse_index_.end()) return std::nullopt;
  return it->second;
}

const CatalogueQuestion* Catalogue::find(std::int64_t id) const {
  auto i = index_of(id);
  return i ? &questions_[*i] : nullptr;
}

const CatalogueQuestion* Catalogue::next_question(std::string_view category,
                                                  const CompletedList& completed,
                                                  std::int64_t current_id) const {
  const Range* r = range(category);
  if (!r) return nullptr;
  auto marked = [&](std::uint32_t i) { return completed.marked(mark_slot(questions_[i], i)); };
  if (auto i = index_of(current_id); i && *i >= r->begin && *i < r->end && !marked(*i)) {
    return &questions_[*i];
  }
  for (std::uint32_t i = r->begin; i < r->end; ++i) {
    if (!marked(i)) return &questions_[i];
  }
  return nullptr;
}

const CatalogueQuestion* Catalogue::next_question(std::string_view category,
                                                  std::string_view completed,
                                                  std::int64_t current_id,
                                                  NextScratch& scratch) const {
  scratch.list.start(this);
  scratch.list.feed(completed);
  scratch.list.finish();
  return next_question(category, scratch.list, current_id);
}

void CatalogueHolder::publish(std::shared_ptr<const Catalogue> catalogue) {
  {
    std::lock_guard lock(mutex_);
    catalogue_ = std::move(catalogue);
  }
  version_.fetch_add(1, std::memory_order_acq_rel);
}

std::shared_ptr<const Catalogue> CatalogueHolder::current() const {
  std::lock_guard lock(mutex_);
  return catalogue_;
}

namespace {

// Past this many bytes of pictures no catalogue uses, and once they outweigh the used ones, a
// load writes a fresh picture file instead of adding to the current one.
constexpr std::uint64_t kMaxDeadPictureBytes = 1 << 20;

// One catalogue load: decides from the digests which pictures to read, and puts them in the file.
class CatalogueLoad final : public trivia_store::CatalogueReader {
 public:
  CatalogueLoad(PictureFiles& files, const Catalogue* previous)
      : files_(files), previous_(previous) {}

  std::vector<std::int64_t> contents(std::int64_t generation,
                                     std::vector<trivia_store::Question> questions) override {
    generation_ = generation;
    questions_ = std::move(questions);
    spans_.assign(questions_.size(), {});
    shares_.assign(questions_.size(), kNone);
    const PictureMap* old_map = previous_ ? previous_->pictures().get() : nullptr;
    // What the previous catalogue holds of these questions, by digest.
    std::unordered_map<std::string_view, PictureSpan> old;
    if (old_map) {
      for (const auto& q : questions_) {
        const CatalogueQuestion* had = previous_->find(q.id);
        if (had && had->picture_span.size > 0 && !had->picture_digest.empty()) {
          old.emplace(had->picture_digest, had->picture_span);
        }
      }
    }
    std::unordered_map<std::string_view, std::size_t> reading;  // digest -> question read
    std::unordered_map<std::uint64_t, std::uint32_t> kept;      // offset -> size, reused
    std::uint64_t kept_bytes = 0;
    std::vector<std::int64_t> wanted;
    for (std::size_t i = 0; i < questions_.size(); ++i) {
      const auto& q = questions_[i];
      if (!q.has_picture) continue;
      const std::string& digest = q.picture_digest;
      if (!digest.empty()) {
        if (auto it = old.find(digest); it != old.end()) {
          spans_[i] = it->second;
          if (kept.emplace(it->second.offset, it->second.size).second) kept_bytes += it->second.size;
          continue;
        }
        if (auto it = reading.find(digest); it != reading.end()) {
          shares_[i] = it->second;
          continue;
        }
        reading.emplace(digest, i);
      }
      wanted_.emplace(q.id, i);
      wanted.push_back(q.id);
    }
    // A fresh file when there is none yet, when the current one is not the one the previous
    // catalogue maps (an earlier load failed half way), or when it is mostly dead pictures.
    const std::uint64_t dead = files_.size() > kept_bytes ? files_.size() - kept_bytes : 0;
    fresh_ = !old_map || old_map->serial() != files_.serial() ||
             (dead > kMaxDeadPictureBytes && dead > kept_bytes);
    if (!fresh_) return wanted;
    if (!files_.start_fresh(error_)) return {};
    std::unordered_map<std::uint64_t, std::uint64_t> moved;  // old offset -> new offset
    for (auto& span : spans_) {
      if (span.size == 0) continue;
      auto [it, first] = moved.emplace(span.offset, 0);
      if (first) {
        auto at = files_.append(old_map->bytes(span.offset, span.size), error_);
        if (!at) return {};
        it->second = *at;
      }
      span.offset = it->second;
    }
    return wanted;
  }

  bool picture(std::int64_t question_id, std::string_view png) override {
    if (!error_.empty()) return false;
    auto it = wanted_.find(question_id);
    if (it == wanted_.end() || png.empty()) return true;
    auto at = files_.append(png, error_);
    if (!at) return false;
    spans_[it->second] = {*at, static_cast<std::uint32_t>(png.size())};
    ++read_;
    return true;
  }

  // The catalogue, or null with `error` set (or left empty when the store failed and said why).
  std::shared_ptr<const Catalogue> finish(bool read, CatalogueLoadReport* report, std::string& error) {
    if (!error_.empty() || !read) {
      error = error_;
      return nullptr;
    }
    for (std::size_t i = 0; i < shares_.size(); ++i) {
      if (shares_[i] != kNone) spans_[i] = spans_[shares_[i]];
    }
    // Nothing new: the previous mapping serves (no byte written).
    const bool write = fresh_ || read_ > 0;
    std::shared_ptr<const PictureMap> map = write ? files_.map(error) : previous_->pictures();
    if (!map) return nullptr;
    if (report) *report = {read_, write};
    return std::make_shared<const Catalogue>(std::move(questions_), generation_, std::move(map),
                                             std::move(spans_));
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  PictureFiles& files_;
  const Catalogue* previous_;
  std::int64_t generation_ = 0;
  std::vector<trivia_store::Question> questions_;
  std::vector<PictureSpan> spans_;
  std::vector<std::size_t> shares_;  // a question whose picture is the one another one reads
  std::unordered_map<std::int64_t, std::size_t> wanted_;  // question id -> index
  bool fresh_ = false;
  std::size_t read_ = 0;
  std::string error_;
};

}  // namespace

std::shared_ptr<const Catalogue> load_catalogue(trivia_store::Store& store, PictureFiles& files,
                                                std::string& error, const Catalogue* previous,
                                                CatalogueLoadReport* report) {
  CatalogueLoad load(files, previous);
  const bool read = store.read_catalogue(load);
  return load.finish(read, report, error);
}

CatalogueRefresher::CatalogueRefresher(std::unique_ptr<trivia_store::Store> store,
                                       CatalogueHolder& holder, PictureFiles& files,
                                       std::chrono::milliseconds interval, StoreHealth* health)
    : store_(std::move(store)), holder_(holder), files_(files), interval_(interval),
      health_(health), thread_([this] { loop(); }) {}

CatalogueRefresher::~CatalogueRefresher() { stop(); }

void CatalogueRefresher::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CatalogueRefresher::loop() {
  // The connection is looked at more often than the generation is read, so that it is made again
  // soon after the database returns (it counts for /healthz like the writers' connections).
  const auto tick = std::min<std::chrono::milliseconds>(interval_, std::chrono::milliseconds(250));
  auto next_read = std::chrono::steady_clock::now() + interval_;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, tick, [this] { return stopping_; })) {
    store_->check();
    if (std::chrono::steady_clock::now() < next_read) continue;
    next_read = std::chrono::steady_clock::now() + interval_;
    if (health_ && health_->usable()) {
      if (std::string moved = store_->moved(); !moved.empty()) health_->report_moved(moved);
    }
    auto current = holder_.current();
    auto generation = store_->generation();
    if (!generation || (current && current->generation() == *generation)) continue;
    // A generation read between an admin commit and the load is harmless: the load sees at
    // least that commit, and a later change moves the counter again.
    CatalogueLoadReport report;
    std::string error;
    auto fresh = load_catalogue(*store_, files_, error, current.get(), &report);
    // Tried again at every check; the same trouble is said once.
    if (!error.empty() && error != last_error_) std::fprintf(stderr, "catalogue: %s\n", error.c_str());
    last_error_ = error;
    if (fresh) {
      const long long loaded = fresh->generation();
      const std::size_t questions = fresh->size();
      holder_.publish(std::move(fresh));
      // Said once it is in force: a request after this line is answered from it.
      std::fprintf(stderr, "catalogue: generation %lld loaded, %zu questions, %zu pictures read (%s)\n",
                   loaded, questions, report.pictures_read,
                   report.file_written ? "picture file written" : "picture file unchanged");
    }
  }
}

}  // namespace trivia_server
