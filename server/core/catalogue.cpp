#include "core/catalogue.h"

#include <cstdio>

#include "protocol/trivia_wire.h"

namespace trivia_server {
namespace {

constexpr std::int64_t kDenseIndexLimit = std::int64_t{1} << 22;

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

Catalogue::Catalogue(std::vector<trivia_store::Question> questions, std::int64_t generation)
    : generation_(generation) {
  questions_.reserve(questions.size());
  std::int64_t max_id = 0;
  for (const auto& q : questions) max_id = std::max(max_id, q.id);
  const bool dense = max_id < kDenseIndexLimit;
  if (dense) dense_index_.assign(static_cast<std::size_t>(max_id) + 1, -1);
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const auto& q = questions[i];
    const auto index = static_cast<std::uint32_t>(i);
    questions_.push_back({q.id, q.has_picture, prepare_reply(q)});
    auto [it, fresh] = categories_.try_emplace(q.category, Range{index, index + 1});
    if (!fresh) it->second.end = index + 1;
    if (q.id <= 0) continue;
    if (dense) dense_index_[static_cast<std::size_t>(q.id)] = static_cast<std::int32_t>(index);
    else sparse_index_.emplace(q.id, index);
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
                                                  std::string_view completed,
                                                  std::int64_t current_id,
                                                  NextScratch& scratch) const {
  const Range* r = range(category);
  if (!r) return nullptr;
  if (scratch.stamps.size() < questions_.size()) scratch.stamps.resize(questions_.size(), 0);
  if (++scratch.epoch == 0) {
    // The epoch wrapped: old stamps could match again, so clear them once.
    std::fill(scratch.stamps.begin(), scratch.stamps.end(), 0);
    scratch.epoch = 1;
  }
  const std::uint32_t epoch = scratch.epoch;

  // One pass over the list: a token counts when it is 1 to 18 digits and nothing else.
  bool current_solved = false;
  const char* p = completed.data();
  const char* const end = p + completed.size();
  while (p < end) {
    std::int64_t id = 0;
    int digits = 0;
    bool valid = true;
    for (; p < end && *p != ','; ++p) {
      unsigned d = static_cast<unsigned char>(*p) - '0';
      if (d > 9 || digits == 18) valid = false;
      else id = id * 10 + d, ++digits;
    }
    ++p;  // skip the comma
    if (!valid || digits == 0) continue;
    if (id == current_id) current_solved = true;
    if (auto i = index_of(id); i && *i >= r->begin && *i < r->end) scratch.stamps[*i] = epoch;
  }

  if (!current_solved) {
    if (auto i = index_of(current_id); i && *i >= r->begin && *i < r->end) {
      return &questions_[*i];
    }
  }
  for (std::uint32_t i = r->begin; i < r->end; ++i) {
    if (scratch.stamps[i] != epoch) return &questions_[i];
  }
  return nullptr;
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

std::shared_ptr<const Catalogue> load_catalogue(trivia_store::Store& store) {
  auto generation = store.generation();
  if (!generation) return nullptr;
  auto questions = store.active_questions();
  if (!questions) return nullptr;
  return std::make_shared<const Catalogue>(std::move(*questions), *generation);
}

CatalogueRefresher::CatalogueRefresher(std::unique_ptr<trivia_store::Store> store,
                                       CatalogueHolder& holder, std::chrono::milliseconds interval)
    : store_(std::move(store)), holder_(holder), interval_(interval), thread_([this] { loop(); }) {}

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
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
    auto current = holder_.current();
    auto generation = store_->generation();
    if (!generation || (current && current->generation() == *generation)) continue;
    // A generation read between an admin commit and the load is harmless: the load sees at
    // least that commit, and a later change moves the counter again.
    if (auto fresh = load_catalogue(*store_)) {
      std::fprintf(stderr, "catalogue: generation %lld loaded\n",
                   static_cast<long long>(fresh->generation()));
      holder_.publish(std::move(fresh));
    }
  }
}

}  // namespace trivia_server
