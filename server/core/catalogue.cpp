#include "core/catalogue.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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

// True, with `id` set, when the `length` bytes at `token` are 1 to 18 decimal digits and nothing else.
inline bool digits_id(const char* token, std::size_t length, std::uint64_t& id) {
  if (length == 0 || length > 18) return false;
  id = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned d = static_cast<unsigned char>(token[i]) - unsigned{'0'};
    if (d > 9) return false;
    id = id * 10 + d;
  }
  return true;
}

// Calls `found(id)` for every token of the comma-separated `list` that is 1 to 18 digits and
// nothing else. One pass marks every comma in a bit mask; then each token between two commas is
// converted on its own, tokens of up to 8 digits 8 bytes at a time.
template <class Found>
void for_each_id(std::string_view list, std::vector<std::uint64_t>& commas, Found&& found) {
  const char* const text = list.data();
  const std::size_t n = list.size();
  auto slow_token = [&](std::size_t start, std::size_t length) {
    if (std::uint64_t id; digits_id(text + start, length, id)) found(id);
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

#if defined(__x86_64__) && defined(__GNUC__)
#define TRIVIA_VECTOR_READER 1
// Bit k set: byte 64w + k of text[0, n) is a comma.
__attribute__((target("avx2"))) inline std::uint64_t comma_word_avx2(const char* text,
                                                                     std::size_t n,
                                                                     std::size_t w) {
  const std::size_t i = w * 64;
  std::uint64_t m = 0;
  if (i + 64 <= n) {
    const __m256i comma = _mm256_set1_epi8(',');
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + 32));
    m = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, comma))) |
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(b, comma)))) << 32;
  } else {
    for (std::size_t k = 0; i + k < n; ++k) {
      if (text[i + k] == ',') m |= std::uint64_t{1} << k;
    }
  }
  return m;
}

// The reader with 256-bit vectors, for the marks by id: four tokens of up to 8 digits per step,
// each loaded 8 bytes wide, its digits checked and converted at once; a token the vector step
// cannot take (longer, empty, near the end of the list) goes through `token`. Sets
// stamps[id - base] = epoch for every id in [base, base + span) and stamps[span] for the rest
// (span < 2^20, list shorter than 2^31 bytes; `at` is scratch space).
__attribute__((target("avx2,bmi,popcnt"))) void mark_ids_avx2(std::string_view list,
                                                              std::vector<std::uint32_t>& at,
                                                              std::uint64_t base, std::uint64_t span,
                                                              std::uint32_t* stamps,
                                                              std::uint32_t epoch) {
  const char* const text = list.data();
  const std::size_t n = list.size();
  auto mark = [&](std::uint64_t id) {
    stamps[id - base < span ? id - base : span] = epoch;
  };
  auto token = [&](std::size_t start, std::size_t length) {
    if (std::uint64_t id; digits_id(text + start, length, id)) mark(id);
  };
  // A block of 4 KiB at a time (still in the nearest cache when its tokens are read): first the
  // comma offsets from the block's first byte, where each mask word writes 8 or 16 slots (more
  // when it holds more commas) and moves on by its count; then the tokens.
  constexpr std::size_t kBlockWords = 64;
  if (at.size() < kBlockWords * 64 + 16) at.resize(kBlockWords * 64 + 16);
  const std::size_t fast_end = n >= 8 ? n - 8 : 0;  // a token starting past this: `token`
  const __m256i zero_char = _mm256_set1_epi8('0');
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i tens = _mm256_set1_epi16(0x010A);       // byte pairs: 10 x first + second
  const __m256i hundreds = _mm256_set1_epi32(0x00010064);  // pairs of those: 100 x first + second
  const __m256i ten_thousand = _mm256_set1_epi64x(10000);
  const __m256i sixty_four = _mm256_set1_epi64x(64);
  const __m256i v_base = _mm256_set1_epi64x(static_cast<long long>(base));
  const __m256i v_span = _mm256_set1_epi64x(static_cast<long long>(span));
  const __m256i minus_one = _mm256_set1_epi64x(-1);
  std::size_t start = 0;
  const std::size_t words = (n + 63) / 64;
  for (std::size_t w0 = 0; w0 < words; w0 += kBlockWords) {
    std::uint32_t* const out = at.data();
    std::size_t count = 0;
    const std::size_t block_words = std::min(kBlockWords, words - w0);
    std::uint64_t masks[kBlockWords];
    for (std::size_t w = 0; w < block_words; ++w) masks[w] = comma_word_avx2(text, n, w0 + w);
    for (std::size_t w = w0; w < w0 + block_words; ++w) {
      std::uint64_t m = masks[w - w0];
      const auto offset = static_cast<std::uint32_t>((w - w0) * 64);
      const auto bits = static_cast<std::size_t>(std::popcount(m));
      std::uint32_t* o = out + count;
      for (int k = 0; k < 8; ++k) {
        o[k] = offset + static_cast<std::uint32_t>(std::countr_zero(m));
        m &= m - 1;
      }
      if (bits > 8) {
        for (int k = 8; k < 16; ++k) {
          o[k] = offset + static_cast<std::uint32_t>(std::countr_zero(m));
          m &= m - 1;
        }
        for (std::size_t k = 16; k < bits; ++k) {
          o[k] = offset + static_cast<std::uint32_t>(std::countr_zero(m));
          m &= m - 1;
        }
      }
      count += bits;
    }
    const std::size_t block = w0 * 64;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
      const std::size_t c0 = block + out[i], c1 = block + out[i + 1], c2 = block + out[i + 2],
                        c3 = block + out[i + 3];
      const std::size_t s0 = start, s1 = c0 + 1, s2 = c1 + 1, s3 = c2 + 1;
      start = c3 + 1;
      const std::size_t l0 = c0 - s0, l1 = c1 - s1, l2 = c2 - s2, l3 = c3 - s3;
      if (((l0 - 1) | (l1 - 1) | (l2 - 1) | (l3 - 1)) >= 8 || s3 > fast_end) {
        token(s0, l0);
        token(s1, l1);
        token(s2, l2);
        token(s3, l3);
        continue;
      }
      std::uint64_t b0, b1, b2, b3;
      std::memcpy(&b0, text + s0, 8);
      std::memcpy(&b1, text + s1, 8);
      std::memcpy(&b2, text + s2, 8);
      std::memcpy(&b3, text + s3, 8);
      __m256i v = _mm256_set_epi64x(static_cast<long long>(b3), static_cast<long long>(b2),
                                    static_cast<long long>(b1), static_cast<long long>(b0));
      const __m256i lengths = _mm256_set_epi64x(static_cast<long long>(l3), static_cast<long long>(l2),
                                                static_cast<long long>(l1), static_cast<long long>(l0));
      // Digit values moved to the top bytes of each lane, zeros (leading zeros) below; the bytes
      // past the token are shifted out.
      v = _mm256_sllv_epi64(_mm256_sub_epi8(v, zero_char),
                            _mm256_sub_epi64(sixty_four, _mm256_slli_epi64(lengths, 3)));
      const __m256i digits = _mm256_cmpeq_epi64(
          _mm256_cmpeq_epi8(_mm256_min_epu8(v, nine), v), minus_one);
      __m256i x = _mm256_madd_epi16(_mm256_maddubs_epi16(v, tens), hundreds);
      x = _mm256_add_epi64(_mm256_mul_epu32(x, ten_thousand), _mm256_srli_epi64(x, 32));
      const __m256i slot = _mm256_sub_epi64(x, v_base);  // values < 10^8: no sign trouble
      const __m256i ok = _mm256_and_si256(
          digits, _mm256_and_si256(_mm256_cmpgt_epi64(slot, minus_one),
                                   _mm256_cmpgt_epi64(v_span, slot)));
      const __m256i marks = _mm256_blendv_epi8(v_span, slot, ok);
      const __m128i lo = _mm256_castsi256_si128(marks), hi = _mm256_extracti128_si256(marks, 1);
      stamps[_mm_cvtsi128_si64(lo)] = epoch;
      stamps[_mm_extract_epi64(lo, 1)] = epoch;
      stamps[_mm_cvtsi128_si64(hi)] = epoch;
      stamps[_mm_extract_epi64(hi, 1)] = epoch;
    }
    for (; i < count; ++i) {
      const std::size_t comma = block + out[i];
      token(start, comma - start);
      start = comma + 1;
    }
  }
  if (start < n) token(start, n - start);
}
#endif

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
  // By id one slot more: the vector reader marks every token that is no id of the category there.
  const std::size_t slots = by_id ? static_cast<std::size_t>(r->id_span) + 1 : questions_.size();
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
#ifdef TRIVIA_VECTOR_READER
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("popcnt");
  const bool vector_reader =
      by_id && avx2 && scratch.vectors && completed.size() < (std::size_t{1} << 31);
#else
  const bool vector_reader = false;
#endif
  if (completed.empty()) {
    // Nothing solved: the open question or the category's first.
  } else if (vector_reader) {
#ifdef TRIVIA_VECTOR_READER
    mark_ids_avx2(completed, scratch.positions, base, span, stamps, epoch);
#endif
  } else if (by_id) {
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
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
    if (health_ && health_->writable()) {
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
      const long long generation = fresh->generation();
      const std::size_t questions = fresh->size();
      holder_.publish(std::move(fresh));
      // Said once it is in force: a request after this line is answered from it.
      std::fprintf(stderr, "catalogue: generation %lld loaded, %zu questions, %zu pictures read (%s)\n",
                   generation, questions, report.pictures_read,
                   report.file_written ? "picture file written" : "picture file unchanged");
    }
  }
}

}  // namespace trivia_server
