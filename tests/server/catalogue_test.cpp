// The next-question rule on the in-memory catalogue, aimed at the completed-list reader: token
// lengths around the 8-byte fast path, tokens at the tail, and ids in dense and sparse tables.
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

struct Case {
  std::string completed;
  std::int64_t current;
  std::int64_t want;  // -1: nothing left
};

// Each case is also run with padding around it, so that its tokens go through both the
// byte-by-byte reader (end of the list) and the 8-bytes-at-a-time one.
// Both readers run every case: the vector one (where this machine has it) and the portable one.
void check(const Catalogue& c, const std::vector<Case>& cases) {
  const std::string pad = ",0000000000000000,";  // id 0 is never a question
  for (bool vectors : {true, false}) {
    NextScratch scratch;
    scratch.vectors = vectors;
    for (const auto& k : cases) {
      for (const std::string& list : {k.completed, pad + k.completed, pad + k.completed + pad,
                                      k.completed + pad}) {
        EXPECT_EQ(next_id(c, list, k.current, scratch), k.want)
            << "list '" << list << "'" << (vectors ? "" : " (portable reader)");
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
    for (bool vectors : {true, false}) {
      NextScratch scratch;
      scratch.vectors = vectors;
      ASSERT_EQ(next_id(c, list, current, scratch), want)
          << "round " << round << (vectors ? "" : " (portable reader)") << ", list '" << list << "'";
    }
  }
}

}  // namespace
}  // namespace trivia_server
