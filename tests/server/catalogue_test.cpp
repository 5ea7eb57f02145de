// The next-question rule on the in-memory catalogue, aimed at the completed-list readers: token
// lengths around the 8-byte fast path, tokens at the tail, ids in dense and sparse tables, and
// lists that arrive in pieces split anywhere.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/catalogue.h"

namespace trivia_server {
namespace {

Catalogue make_catalogue(const std::vector<std::int64_t>& ids) {
  std::vector<trivia_store::Question> qs;
  std::int64_t position = 0;
  for (auto id : ids) {
    trivia_store::Question q;
    q.id = id;
    q.category = "c";
    q.position = ++position;
    qs.push_back(q);
  }
  trivia_store::Question other;  // another category, sorted after "c"
  other.id = 6;
  other.category = "d";
  qs.push_back(other);
  return Catalogue(std::move(qs), 1);
}

std::int64_t next_id(const Catalogue& c, const std::string& completed, std::int64_t current,
                     NextScratch& scratch) {
  const CatalogueQuestion* q = c.next_question("c", completed, current, scratch);
  return q ? q->id : -1;
}

// The same list fed in pieces: cut at `cuts` (ascending offsets).
std::int64_t next_id_in_pieces(const Catalogue& c, const std::string& completed,
                               std::int64_t current, CompletedList& list,
                               const std::vector<std::size_t>& cuts) {
  list.start(&c);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    list.feed(std::string_view(completed).substr(from, cut - from));
    from = cut;
  }
  list.feed(std::string_view(completed).substr(from));
  list.finish();
  const CatalogueQuestion* q = c.next_question("c", list, current);
  return q ? q->id : -1;
}

constexpr CompletedList::Reader kReaders[] = {CompletedList::Reader::best,
                                              CompletedList::Reader::avx2,
                                              CompletedList::Reader::portable};
const char* name(CompletedList::Reader r) {
  return r == CompletedList::Reader::best ? "best" : r == CompletedList::Reader::avx2 ? "avx2" : "portable";
}

struct Case {
  std::string completed;
  std::int64_t current;
  std::int64_t want;  // -1: nothing left
};

// Each case is also run with padding around it, so that its tokens go through both the
// byte-by-byte reader (end of the list) and the vector ones, and split in two pieces at every
// byte and in pieces of one byte each. Every reader runs every case (the vector ones where this
// machine has them).
void check(const Catalogue& c, const std::vector<Case>& cases) {
  const std::string pad = ",0000000000000000,";  // id 0 is never a question
  for (auto reader : kReaders) {
    NextScratch scratch;
    scratch.list.reader = reader;
    CompletedList pieces;
    pieces.reader = reader;
    for (const auto& k : cases) {
      for (const std::string& list : {k.completed, pad + k.completed, pad + k.completed + pad,
                                      k.completed + pad}) {
        EXPECT_EQ(next_id(c, list, k.current, scratch), k.want)
            << "list '" << list << "' (" << name(reader) << ")";
        std::vector<std::size_t> bytes;
        for (std::size_t cut = 0; cut <= list.size(); ++cut) {
          EXPECT_EQ(next_id_in_pieces(c, list, k.current, pieces, {cut}), k.want)
              << "list '" << list << "' cut at " << cut << " (" << name(reader) << ")";
          if (cut > 0) bytes.push_back(cut);
        }
        EXPECT_EQ(next_id_in_pieces(c, list, k.current, pieces, bytes), k.want)
            << "list '" << list << "' byte by byte (" << name(reader) << ")";
      }
    }
  }
}

TEST(Catalogue, SparseIdsOfEveryLength) {
  // Pack order: 7, 12345678 (8 digits), 123456789012 (12), 42.
  const Catalogue c = make_catalogue({7, 12345678, 123456789012, 42});
  check(c, {
               {"", 0, 7},
               {",7", 0, 12345678},
               {",7,12345678", 0, 123456789012},
               {",7,12345678,123456789012", 0, 42},
               {"7,12345678,123456789012,42", 0, -1},
               {",42,123456789012,12345678,7", 0, -1},
               {",007,12345678", 0, 123456789012},  // leading zeros still read as the number
               {",7x,12345678", 0, 7},
               {",x7", 0, 7},
               {",7 ", 0, 7},
               {", 7", 0, 7},
               {",-7", 0, 7},
               {",+7", 0, 7},
               {",\xC3\xA9" "7", 0, 7},
               {",1234567,8", 0, 7},                  // a near miss split by a comma
               {",123456781", 0, 7},                  // 9 digits, one more than an id
               {",1234567812345678,7", 0, 12345678},  // 16 digits matches nothing
               {",123456789012345678901,7", 0, 12345678},  // past 18 digits: ignored
               {",7,,,12345678,", 0, 123456789012},
               {",7", 123456789012, 123456789012},   // the open question first
               {",123456789012", 123456789012, 7},   // unless it is solved
               {",7", 6, 12345678},                  // open question of another category
           });
}

TEST(Catalogue, DenseIds) {
  const Catalogue c = make_catalogue({3, 1, 5, 2});
  check(c, {
               {"", 0, 3},
               {",3", 0, 1},
               {",3,1", 0, 5},
               {",1,3,5", 0, 2},
               {",2,5,1,3", 0, -1},
               {",3,1,5,2,99999999,4", 0, -1},
               {",3,1,5", 2, 2},
               {",3,1,5", 4, 2},  // 4 is no question at all
               {",6,3", 0, 1},    // 6 belongs to another category
               {",31,15", 0, 3},
           });
  // Bytes just past '9' and just before '0' are not digits: "1:" must not read as 1*10 + 10.
  check(make_catalogue({20, 1, 9}), {{",1:", 0, 20}, {",1/", 0, 20}, {",/9,1", 0, 20}});
  EXPECT_EQ(c.count("c"), 4u);
  EXPECT_EQ(c.count("d"), 1u);
  EXPECT_EQ(c.count("e"), 0u);
  NextScratch scratch;
  EXPECT_EQ(c.next_question("e", "", 0, scratch), nullptr);
}

// One list object read over and over (its marks are only cleared when their epoch wraps) and
// moved between catalogues: no mark of an earlier list or catalogue counts.
TEST(Catalogue, MarksOfEarlierListsAndCataloguesDoNotCount) {
  const Catalogue a = make_catalogue({3, 1, 5, 2});
  const Catalogue b = make_catalogue({3, 1, 5, 2});
  for (auto reader : kReaders) {
    CompletedList list;
    list.reader = reader;
    for (int round = 0; round < 600; ++round) {
      const Catalogue& c = round % 7 == 0 ? b : a;
      ASSERT_EQ(next_id_in_pieces(c, ",3,1,5", 0, list, {}), 2) << round << " " << name(reader);
      ASSERT_EQ(next_id_in_pieces(c, round % 2 ? "" : ",,", 0, list, {}), 3) << round << " " << name(reader);
    }
  }
}

// Long lists of mixed tokens (ids, leading zeros, junk, empty, too long, out of the category's
// range on both sides), so every token shape meets the others in the readers' 4-token steps,
// against a plain reading of the same list.
TEST(Catalogue, LongMixedListsMatchAPlainReading) {
  std::vector<std::int64_t> ids;  // 4000..4299 in a shuffled pack order
  for (int i = 0; i < 300; ++i) ids.push_back(4000 + (i * 7) % 300);
  const Catalogue c = make_catalogue(ids);
  std::mt19937 rng(20261223);
  for (int round = 0; round < 400; ++round) {
    std::string list;
    std::set<std::int64_t> solved;
    const int tokens = 1 + static_cast<int>(rng() % 500);
    for (int t = 0; t < tokens; ++t) {
      std::string token = std::to_string(3990 + rng() % 320);
      switch (rng() % 12) {
        case 0: token = "00" + token; break;
        case 1: token += "x"; break;
        case 2: token.insert(rng() % token.size(), 1, "/:- +\x80"[rng() % 6]); break;
        case 3: token.clear(); break;
        case 4: token = std::string(1 + rng() % 16, '0') + token; break;  // past 18: no id
        case 5: token = std::to_string(rng() % 100000000); break;
        default: break;
      }
      const bool is_id = !token.empty() && token.size() <= 18 &&
                         token.find_first_not_of("0123456789") == std::string::npos;
      if (is_id) solved.insert(std::stoll(token));
      if (t > 0 || rng() % 2) list += ',';
      list += token;
    }
    const std::int64_t current = rng() % 3 == 0 ? 4000 + rng() % 300 : 0;
    std::int64_t want = -1;
    if (current != 0 && !solved.count(current)) {
      want = current;
    } else {
      for (auto id : ids) {
        if (!solved.count(id)) {
          want = id;
          break;
        }
      }
    }
    for (auto reader : kReaders) {
      NextScratch scratch;
      scratch.list.reader = reader;
      ASSERT_EQ(next_id(c, list, current, scratch), want)
          << "round " << round << " (" << name(reader) << "), list '" << list << "'";
      // In pieces of random sizes, as a body arrives.
      CompletedList pieces;
      pieces.reader = reader;
      std::vector<std::size_t> cuts;
      for (std::size_t at = rng() % 200; at < list.size(); at += 1 + rng() % 300) cuts.push_back(at);
      ASSERT_EQ(next_id_in_pieces(c, list, current, pieces, cuts), want)
          << "round " << round << " in pieces (" << name(reader) << "), list '" << list << "'";
    }
  }
}

}  // namespace
}  // namespace trivia_server
