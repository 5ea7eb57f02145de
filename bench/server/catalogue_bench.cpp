// Cost of one next-question lookup on a 1000-question catalogue, by completed-list shape.
#include <benchmark/benchmark.h>

#include "core/catalogue.h"

namespace {

const trivia_server::Catalogue& catalogue() {
  static const trivia_server::Catalogue c = [] {
    std::vector<trivia_store::Question> qs;
    for (int i = 1; i <= 1000; ++i) {
      trivia_store::Question q;
      q.id = i;
      q.category = "135";
      q.position = i;
      q.question = "Question " + std::to_string(i) + "?";
      qs.push_back(q);
    }
    return trivia_server::Catalogue(std::move(qs), 1);
  }();
  return c;
}

// ",1,...,999", then ids counting up from `from` (from = 0: 1..999 over again), cut to `size`
// characters.
std::string list(std::size_t size, int from) {
  std::string s;
  for (int i = 1; i < 1000 && s.size() < size; ++i) {
    s += ',';
    s += std::to_string(i);
  }
  for (int i = from; s.size() < size; ++i) {
    s += ',';
    s += std::to_string(from > 0 ? i : 1 + (i - from) % 999);
  }
  s.resize(std::min(s.size(), size));
  return s;
}

void run(benchmark::State& state, const std::string& completed) {
  trivia_server::NextScratch scratch;
  for (auto _ : state) {
    benchmark::DoNotOptimize(catalogue().next_question("135", completed, 0, scratch));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * completed.size()));
}

void BM_EmptyList(benchmark::State& state) { run(state, ""); }
// 99,999 characters shaped like a long real list: ids of five digits.
void BM_LongListFiveDigitIds(benchmark::State& state) { run(state, list(99999, 10000)); }
// 99,999 characters of ids that are all in the catalogue (1..999 over and over).
void BM_LongListCatalogueIds(benchmark::State& state) { run(state, list(99999, 0)); }

}  // namespace

BENCHMARK(BM_EmptyList);
BENCHMARK(BM_LongListFiveDigitIds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongListCatalogueIds)->Unit(benchmark::kMicrosecond);
