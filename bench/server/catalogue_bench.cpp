// Cost of one next-question lookup on a 1000-question catalogue, by completed-list shape; and of
// the whole question request in the handler (form, key, lookup, reply) with a long list.
#include <benchmark/benchmark.h>

#include "core/catalogue.h"
#include "core/handler.h"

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

using Reader = trivia_server::CompletedList::Reader;

void run(benchmark::State& state, const std::string& completed, Reader reader = Reader::best) {
  trivia_server::NextScratch scratch;
  scratch.list.reader = reader;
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
// The five-digit list through the 256-bit reader (a processor without AVX-512) and the portable
// one (neither).
void BM_LongListFiveDigitIdsAvx2(benchmark::State& state) { run(state, list(99999, 10000), Reader::avx2); }
void BM_LongListFiveDigitIdsPortable(benchmark::State& state) { run(state, list(99999, 10000), Reader::portable); }

// The question request of bench/server/run's long row, from body to reply bytes.
void BM_QuestionRequestLongList(benchmark::State& state) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  std::vector<trivia_store::Question> qs;
  for (int i = 1; i <= 1000; ++i) {
    trivia_store::Question q;
    q.id = i;
    q.category = "135";
    q.position = i;
    q.question = "Question " + std::to_string(i) + "?";
    qs.push_back(q);
  }
  trivia_server::CatalogueHolder holder;
  holder.publish(std::make_shared<const trivia_server::Catalogue>(std::move(qs), 1));
  trivia_server::Handler handler(*trivia_server::AccessKey::from_text(key), holder);
  const std::string body = "android=android&category=135&completed_trivia_id=" +
                           list(99999, 10000) + "&current_id=0&key=" + key;
  const trivia_server::Request request{"POST", "/trivia/mobile_get_question.php", body};
  trivia_server::Reply reply;
  trivia_store::PlayerWrite write;
  for (auto _ : state) {
    benchmark::DoNotOptimize(handler.handle(request, reply, write));
    if (reply.status != 200) state.SkipWithError("not answered 200");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

}  // namespace

BENCHMARK(BM_EmptyList);
BENCHMARK(BM_LongListFiveDigitIds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongListCatalogueIds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongListFiveDigitIdsAvx2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongListFiveDigitIdsPortable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuestionRequestLongList)->Unit(benchmark::kMicrosecond);
