#include "core/completed_list.h"

#include <algorithm>
#include <bit>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TRIVIA_VECTOR_READERS 1
// GCC 12 warns about the undefined vectors inside its own AVX-512 intrinsics.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "core/catalogue.h"

namespace trivia_server {
namespace {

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
void for_each_id(std::string_view list, Found&& found) {
  thread_local std::vector<std::uint64_t> commas;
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

  if (start < n) slow_token(start, n - start);
}

#ifdef TRIVIA_VECTOR_READERS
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
// (span < 2^20, list shorter than 2^31 bytes).
__attribute__((target("avx2,bmi,popcnt"))) void mark_ids_avx2(const char* const text,
                                                              const std::size_t n,
                                                              std::uint64_t base, std::uint64_t span,
                                                              std::uint8_t* stamps,
                                                              std::uint8_t epoch) {
  auto mark = [&](std::uint64_t id) {
    stamps[id - base < span ? id - base : span] = epoch;
  };
  auto token = [&](std::size_t start, std::size_t length) {
    if (std::uint64_t id; digits_id(text + start, length, id)) mark(id);
  };
  // A block of 1 KiB at a time (still in the nearest cache when its tokens are read): first the
  // comma offsets from the block's first byte, where each mask word writes 8 or 16 slots (more
  // when it holds more commas) and moves on by its count; then the tokens.
  constexpr std::size_t kBlockWords = 16;
  std::uint32_t at[kBlockWords * 64 + 16];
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
    std::uint32_t* const out = at;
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

#define TRIVIA_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt,lzcnt")))

// 64 bytes of text[0, n) from `at`, which may reach past the text: those bytes read as 0 and are
// never touched.
TRIVIA_AVX512 inline __m512i load64_avx512(const char* text, std::size_t n, std::size_t at) {
  if (at + 64 <= n) return _mm512_loadu_si512(text + at);
  return _mm512_maskz_loadu_epi8(_bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(n - at)), text + at);
}

// The reader with 512-bit vectors, 128 bytes at a time: the comma offsets of both halves packed
// into one register (a byte each), then eight tokens per step: each token's last 8 bytes
// gathered into a lane of its own (a byte permute over the 128 bytes before its comma), the bytes
// before the token blanked, and all eight checked and converted at once. A token the step cannot
// take (longer than 8 bytes or empty) is read on its own. text[0, n) is whole tokens, each
// followed by a comma. Marks as mark_ids_avx2 does.
struct Avx512Reader {
  const char* text;
  std::size_t n;
  std::uint64_t base, span;
  std::uint8_t* marks;
  std::uint8_t epoch;
  __m512i select[8];  // step g/8: byte 8j + k of a lane selects comma g + j

  void token(std::size_t start, std::size_t length) const {
    if (std::uint64_t id; digits_id(text + start, length, id)) marks[id - base < span ? id - base : span] = epoch;
  }

  // The `count` commas at offsets `at` (bytes, from o: 0..63 in `a`, 64..127 in `b`), `last` the
  // comma before them (absolute; -1: the list's start), `before` the 64 bytes before `a`.
  TRIVIA_AVX512 void tokens(std::size_t o, __m512i at, unsigned count, std::int64_t last,
                            __m512i before, __m512i a, __m512i b) const {
    const __m512i ramp = _mm512_set1_epi64(0x0706050403020100);  // byte k of a lane: k
    const __m512i back = _mm512_set1_epi64(0x3F3E3D3C3B3A3938);  // 56 + k: 8 bytes before a comma
    const __m512i v_span = _mm512_set1_epi64(static_cast<long long>(span));
    const __m512i v_base = _mm512_set1_epi64(static_cast<long long>(base));
    // Each comma's predecessor; the first one's from earlier (relative, as far back as -100: a
    // token that long is read on its own anyway).
    const auto first_before = static_cast<char>(std::max<std::int64_t>(last - static_cast<std::int64_t>(o), -100));
    const __m512i at_before = before_offsets(at, first_before);
    alignas(64) std::uint8_t offsets[64];
    bool offsets_stored = false;
    for (unsigned g = 0; g < count; g += 8) {
      const __m512i c = _mm512_permutexvar_epi8(select[g / 8], at);
      const __m512i length = _mm512_sub_epi8(
          _mm512_sub_epi8(c, _mm512_permutexvar_epi8(select[g / 8], at_before)),
          _mm512_set1_epi8(1));
      const unsigned in_step = std::min(8u, count - g);
      const auto valid = static_cast<__mmask8>((1u << in_step) - 1);
      const __mmask8 fast = valid & _mm512_cmplt_epu64_mask(
          _mm512_and_si512(_mm512_sub_epi64(length, _mm512_set1_epi64(1)), _mm512_set1_epi64(0xFF)),
          _mm512_set1_epi64(8));
      if (fast) {
        // Commas in the first half read from (before, a), those in the second from (a, b).
        const __m512i index = _mm512_add_epi8(c, back);
        const __m512i token_bytes = _mm512_mask_blend_epi8(
            _mm512_cmpge_epu8_mask(c, _mm512_set1_epi8(64)), _mm512_permutex2var_epi8(before, index, a),
            _mm512_permutex2var_epi8(a, _mm512_sub_epi8(index, _mm512_set1_epi8(64)), b));
        // Bytes before the token (k < 8 - length) read as leading zeros.
        const __mmask64 in_token = _mm512_cmpgt_epi8_mask(_mm512_add_epi8(length, ramp), _mm512_set1_epi8(7));
        const __m512i d = _mm512_maskz_sub_epi8(in_token, token_bytes, _mm512_set1_epi8('0'));
        const __m512i bad = _mm512_movm_epi8(_mm512_cmpgt_epu8_mask(d, _mm512_set1_epi8(9)));
        const auto digits = static_cast<__mmask8>(~_mm512_test_epi64_mask(bad, bad));
        __m512i x = _mm512_madd_epi16(_mm512_maddubs_epi16(d, _mm512_set1_epi16(0x010A)),
                                      _mm512_set1_epi32(0x00010064));
        x = _mm512_add_epi64(_mm512_mul_epu32(x, _mm512_set1_epi64(10000)), _mm512_srli_epi64(x, 32));
        const __m512i slot = _mm512_sub_epi64(x, v_base);  // below the base wraps past the span
        const __mmask8 ok = fast & digits & _mm512_cmplt_epu64_mask(slot, v_span);
        if (ok) {  // lists name questions of the catalogue, or (old ids) mostly none
          alignas(64) std::uint64_t slots[8];
          _mm512_store_si512(slots, _mm512_mask_blend_epi64(ok, v_span, slot));
          // Read back through memory: cheaper than the lane extracts the compiler would make.
          asm volatile("" : : "m"(slots) :);
          for (int j = 0; j < 8; ++j) marks[static_cast<volatile std::uint64_t*>(slots)[j]] = epoch;
        }
      }
      for (unsigned slow = valid & ~fast; slow != 0; slow &= slow - 1) {
        if (!offsets_stored) {
          _mm512_store_si512(offsets, at);
          offsets_stored = true;
        }
        const unsigned j = g + static_cast<unsigned>(std::countr_zero(slow));
        const std::int64_t end = static_cast<std::int64_t>(o) + offsets[j];
        const std::int64_t start = (j == 0 ? last : static_cast<std::int64_t>(o) + offsets[j - 1]) + 1;
        token(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
      }
    }
  }

  // Byte i: the offset of comma i - 1 (byte 0: `first`).
  TRIVIA_AVX512 static __m512i before_offsets(__m512i at, char first) {
    alignas(64) static constexpr std::uint8_t kOneBack[64] = {
        0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
        21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
        43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62};
    return _mm512_mask_permutexvar_epi8(_mm512_set1_epi8(first), ~std::uint64_t{1},
                                        _mm512_load_si512(kOneBack), at);
  }
};

TRIVIA_AVX512 void mark_ids_avx512(const char* const text, const std::size_t n, std::uint64_t base,
                                   std::uint64_t span, std::uint8_t* marks, std::uint8_t epoch) {
  Avx512Reader reader{text, n, base, span, marks, epoch, {}};
  alignas(64) std::uint8_t bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const __m512i iota = _mm512_load_si512(bytes);
  for (int g = 0; g < 8; ++g) {
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<std::uint8_t>(8 * g + i / 8);
    reader.select[g] = _mm512_load_si512(bytes);
  }
  const __m512i comma = _mm512_set1_epi8(',');
  const __m512i sixty_four = _mm512_set1_epi8(64);
  __m512i before = _mm512_setzero_si512();  // the 64 bytes before the current 128
  std::int64_t last = -1;                   // the last comma so far (-1: the list's start)
  for (std::size_t o = 0; o < n; o += 128) {
    const __m512i a = load64_avx512(text, n, o);
    const __m512i b = o + 64 < n ? load64_avx512(text, n, o + 64) : _mm512_setzero_si512();
    const std::uint64_t ma = _mm512_cmpeq_epi8_mask(a, comma), mb = _mm512_cmpeq_epi8_mask(b, comma);
    const auto ca = static_cast<unsigned>(std::popcount(ma)), cb = static_cast<unsigned>(std::popcount(mb));
    const __m512i at_a = _mm512_maskz_compress_epi8(ma, iota);
    const __m512i at_b = _mm512_add_epi8(_mm512_maskz_compress_epi8(mb, iota), sixty_four);
    if (ca + cb <= 64) {
      // Both halves' commas in one register: b's after a's.
      const __m512i at = _mm512_mask_permutexvar_epi8(at_a, ~std::uint64_t{0} << ca,
                                                      _mm512_sub_epi8(iota, _mm512_set1_epi8(static_cast<char>(ca))), at_b);
      if (ca + cb > 0) reader.tokens(o, at, ca + cb, last, before, a, b);
    } else {
      reader.tokens(o, at_a, ca, last, before, a, b);
      reader.tokens(o, at_b, cb, static_cast<std::int64_t>(o) + 63 - std::countl_zero(ma), before, a, b);
    }
    if (mb) last = static_cast<std::int64_t>(o) + 127 - std::countl_zero(mb);
    else if (ma) last = static_cast<std::int64_t>(o) + 63 - std::countl_zero(ma);
    before = b;
  }
}

bool has_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
                          __builtin_cpu_supports("lzcnt");
  return yes;
}
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("popcnt");
  return yes;
}
#endif

}  // namespace

std::size_t CompletedList::storage_needed() const {
  return catalogue_ ? std::max(marks_.capacity(), catalogue_->mark_slots()) : marks_.capacity();
}

void CompletedList::start(const Catalogue* catalogue) {
  if (catalogue != catalogue_) {
    catalogue_ = catalogue;
    std::fill(marks_.begin(), marks_.end(), 0);
    epoch_ = 0;
  }
  any_ = false;
  carry_length_ = 0;
}

void CompletedList::ensure_marks() {
  if (any_) return;
  const std::size_t slots = catalogue_->mark_slots();
  if (marks_.size() != slots) {
    marks_.assign(slots, 0);
    epoch_ = 0;
  }
  if (++epoch_ == 0) {
    // The epoch wrapped: old marks could match again, so clear them once.
    std::fill(marks_.begin(), marks_.end(), 0);
    epoch_ = 1;
  }
  any_ = true;
}

void CompletedList::trim(std::size_t keep) {
  if (marks_.capacity() > keep) {
    std::vector<std::uint8_t>().swap(marks_);
    any_ = false;
  }
}

void CompletedList::token(const char* text, std::size_t length) {
  std::uint64_t id;
  if (!digits_id(text, length, id)) return;
  const Catalogue& c = *catalogue_;
  if (c.id_span_ != 0) {
    const std::uint64_t slot = id - static_cast<std::uint64_t>(c.id_base_);
    marks_[slot < c.id_span_ ? slot : c.id_span_] = epoch_;
  } else if (auto i = c.index_of(static_cast<std::int64_t>(id))) {
    marks_[*i] = epoch_;
  }
}

void CompletedList::tokens(const char* text, std::size_t n) {
  const Catalogue& c = *catalogue_;
  if (c.id_span_ == 0) {
    // Ids far apart: each goes through the id index.
    for_each_id(std::string_view(text, n), [&](std::uint64_t id) {
      if (auto i = c.index_of(static_cast<std::int64_t>(id))) marks_[*i] = epoch_;
    });
    return;
  }
  const auto base = static_cast<std::uint64_t>(c.id_base_);
  const std::uint64_t span = c.id_span_;
#ifdef TRIVIA_VECTOR_READERS
  if (n < (std::size_t{1} << 31)) {
    if (reader == Reader::best && has_avx512()) return mark_ids_avx512(text, n, base, span, marks_.data(), epoch_);
    if (reader != Reader::portable && has_avx2()) return mark_ids_avx2(text, n, base, span, marks_.data(), epoch_);
  }
#endif
  std::uint8_t* const marks = marks_.data();
  const std::uint8_t epoch = epoch_;
  for_each_id(std::string_view(text, n), [&](std::uint64_t id) {
    marks[id - base < span ? id - base : span] = epoch;
  });
}

void CompletedList::feed(std::string_view bytes) {
  if (!catalogue_ || bytes.empty()) return;
  const char* const text = bytes.data();
  const std::size_t n = bytes.size();
  const void* first_comma = std::memchr(text, ',', n);
  auto keep = [this](const char* from, std::size_t length) {
    const std::size_t room = sizeof carry_ - std::min(carry_length_, sizeof carry_);
    std::memcpy(carry_ + std::min(carry_length_, sizeof carry_), from, std::min(room, length));
    carry_length_ += length;
  };
  if (!first_comma) return keep(text, n);
  ensure_marks();
  // The token the last piece began, ended here.
  const auto first = static_cast<std::size_t>(static_cast<const char*>(first_comma) - text);
  if (carry_length_ == 0) {
    token(text, first);
  } else {
    keep(text, first);
    if (carry_length_ <= sizeof carry_) token(carry_, carry_length_);
  }
  const auto last = static_cast<std::size_t>(static_cast<const char*>(memrchr(text, ',', n)) - text);
  if (last > first) tokens(text + first + 1, last - first);
  carry_length_ = 0;
  keep(text + last + 1, n - last - 1);
}

void CompletedList::finish() {
  if (!catalogue_ || carry_length_ == 0) return;
  ensure_marks();
  if (carry_length_ <= sizeof carry_) token(carry_, carry_length_);
  carry_length_ = 0;
}

}  // namespace trivia_server
