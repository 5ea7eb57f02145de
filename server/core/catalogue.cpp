#include "core/catalogue.h"

#include <bit>
#include <cstdio>
#include <limits>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "protocol/trivia_wire.h"

namespace trivia_server {
namespace {

constexpr std::int64_t kDenseIndexLimit = std::int64_t{1} << 22;
// Largest id range of one category whose list marks go straight by id (4 bytes per id of
// per-thread scratch).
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

// One bit per byte of `text`, set where the byte is a comma; bit k of word w is byte 64w + k.
void comma_masks(std::string_view text, std::vector<std::uint64_t>& masks) {
  const std::size_t n = text.size();
  masks.resize((n + 63) / 64);
  const char* p = text.data();
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(',');
  for (; i + 64 <= n; i += 64) {
    std::uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
      auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
      m |= static_cast<std::uint64_t>(bits) << (16 * k);
    }
    masks[i / 64] = m;
  }
#endif
  for (; i < n; i += 64) {
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < 64 && i + k < n; ++k) {
      if (p[i + k] == ',') m |= std::uint64_t{1} << k;
    }
    masks[i / 64] = m;
  }
}

// Calls `found(id)` for every token of the comma-separated `list` that is 1 to 18 digits and
// nothing else. One pass marks every comma in a bit mask; then each token between two commas is
// converted on its own, tokens of up to 8 digits 8 bytes at a time.
template <class Found>
void for_each_id(std::string_view list, std::vector<std::uint64_t>& commas, Found&& found) {
  const char* const text = list.data();
  const std::size_t n = list.size();
  auto slow_token = [&](std::size_t start, std::size_t length) {
    if (length == 0 || length > 18) return;
    std::uint64_t id = 0;
    for (std::size_t i = start; i < start + length; ++i) {
      unsigned d = static_cast<unsigned char>(text[i]) - unsigned{'0'};
      if (d > 9) return;
      id = id * 10 + d;
    }
    found(id);
  };
  comma_masks(list, commas);
  const bool fast = std::endian::native == std::endian::little && n >= 8;
  const std::size_t fast_end = fast ? n - 8 : 0;  // tokens starting past this: slow path
  std::size_t start = 0;
  for (std::size_t w = 0; w < commas.size(); ++w) {
    for (std::uint64_t m = commas[w]; m != 0; m &= m - 1) {
      const std::size_t comma = w * 64 + static_cast<std::size_t>(std::countr_zero(m));
      const std::size_t length = comma - start;
      if (fast && length - 1 < 8 && start <= fast_end) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        std::uint64_t word;
        std::memcpy(&word, text + start, 8);
        // Digit values moved to the top bytes; the bytes below read as leading zeros. Bytes
        // past the token (and any borrow they cause) are shifted out.
        std::uint64_t v = (word - kOnes * '0') << (8 * (8 - length));
        if ((((v + kOnes * 0x76) | v) & (kOnes * 0x80)) == 0) {  // every byte a digit
          v = v * 10 + (v >> 8);
          v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
               (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
          found(v);
        }
      } else {
        slow_token(start, length);
      }
      start = comma + 1;
    }
  }
  if (start < n) slow_token(start, n - start);
}

}  // namespace

Catalogue::Catalogue(std::vector<trivia_store::Question> questions, std::int64_t generation,
                     std::vector<std::shared_ptr<const std::string>> pictures)
    : generation_(generation) {
  questions_.reserve(questions.size());
  std::int64_t max_id = 0;
  for (const auto& q : questions) max_id = std::max(max_id, q.id);
  const bool dense = max_id < kDenseIndexLimit;
  if (dense) dense_index_.assign(static_cast<std::size_t>(max_id) + 1, -1);
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const auto& q = questions[i];
    const auto index = static_cast<std::uint32_t>(i);
    std::shared_ptr<const std::string> picture;
    if (i < pictures.size() && pictures[i]) {
      picture = std::move(pictures[i]);
      picture_bytes_ += picture->size();
    }
    questions_.push_back({q.id, q.has_picture, prepare_reply(q), std::move(picture)});
    auto [it, fresh] = categories_.try_emplace(q.category, Range{index, index + 1});
    if (!fresh) it->second.end = index + 1;
    if (q.id <= 0) continue;
    if (dense) dense_index_[static_cast<std::size_t>(q.id)] = static_cast<std::int32_t>(index);
    else sparse_index_.emplace(q.id, index);
  }
  for (auto& [name, r] : categories_) {
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = 0;
    for (std::uint32_t i = r.begin; i < r.end; ++i) {
      lo = std::min(lo, questions_[i].id);
      hi = std::max(hi, questions_[i].id);
    }
    const std::uint64_t count = r.end - r.begin;
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    if (lo > 0 && span <= kMaxIdSpan && span <= 16 * count + 4096) {
      r.id_base = lo;
      r.id_span = span;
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
                                                  std::string_view completed,
                                                  std::int64_t current_id,
                                                  NextScratch& scratch) const {
  const Range* r = range(category);
  if (!r) return nullptr;
  // Marks go by id - id_base when the category's ids are close together (the usual case: a
  // pack's ids are consecutive), else by question index through the id index.
  const bool by_id = r->id_span != 0;
  const std::size_t slots = by_id ? static_cast<std::size_t>(r->id_span) : questions_.size();
  if (scratch.stamps.size() < slots) scratch.stamps.resize(slots, 0);
  if (++scratch.epoch == 0) {
    // The epoch wrapped: old stamps could match again, so clear them once.
    std::fill(scratch.stamps.begin(), scratch.stamps.end(), 0);
    scratch.epoch = 1;
  }
  const std::uint32_t epoch = scratch.epoch;
  std::uint32_t* const stamps = scratch.stamps.data();
  const std::uint64_t base = static_cast<std::uint64_t>(r->id_base);
  const std::uint64_t span = r->id_span;

  auto marked = [&](const CatalogueQuestion& q, std::uint32_t index) {
    return stamps[by_id ? static_cast<std::size_t>(static_cast<std::uint64_t>(q.id) - base) : index] == epoch;
  };
  if (by_id) {
    // One compare and a store: ids outside the category's range (or below it, which wrap)
    // fall out here; ids inside the range that are no question of it are never read back.
    for_each_id(completed, scratch.commas, [&](std::uint64_t id) {
      if (id - base < span) stamps[id - base] = epoch;
    });
  } else {
    for_each_id(completed, scratch.commas, [&](std::uint64_t id) {
      auto i = index_of(static_cast<std::int64_t>(id));
      if (i && *i >= r->begin && *i < r->end) stamps[*i] = epoch;
    });
  }

  if (auto i = index_of(current_id); i && *i >= r->begin && *i < r->end &&
                                     !marked(questions_[*i], *i)) {
    return &questions_[*i];
  }
  for (std::uint32_t i = r->begin; i < r->end; ++i) {
    if (!marked(questions_[i], i)) return &questions_[i];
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

std::shared_ptr<const Catalogue> load_catalogue(trivia_store::Store& store,
                                                const Catalogue* previous) {
  auto generation = store.generation();
  if (!generation) return nullptr;
  auto questions = store.active_questions();
  if (!questions) return nullptr;
  std::vector<std::shared_ptr<const std::string>> pictures(questions->size());
  for (std::size_t i = 0; i < questions->size(); ++i) {
    const auto& q = (*questions)[i];
    if (!q.has_picture) continue;
    auto png = store.picture(q.id);
    if (!png) continue;  // gone meanwhile (or unreadable, logged): served as no picture
    const CatalogueQuestion* old = previous ? previous->find(q.id) : nullptr;
    if (old && old->picture && *old->picture == *png) pictures[i] = old->picture;
    else pictures[i] = std::make_shared<const std::string>(std::move(*png));
  }
  return std::make_shared<const Catalogue>(std::move(*questions), *generation, std::move(pictures));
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
    if (auto fresh = load_catalogue(*store_, current.get())) {
      std::fprintf(stderr, "catalogue: generation %lld loaded\n",
                   static_cast<long long>(fresh->generation()));
      holder_.publish(std::move(fresh));
    }
  }
}

}  // namespace trivia_server
