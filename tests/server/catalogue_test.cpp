// The next-question rule on the in-memory catalogue, aimed at the completed-list reader: token
// lengths around the 8-byte fast path, tokens at the tail, and ids in dense and sparse tables.
#include <gtest/gtest.h>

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
void check(const Catalogue& c, const std::vector<Case>& cases) {
  NextScratch scratch;
  const std::string pad = ",0000000000000000,";  // id 0 is never a question
  for (const auto& k : cases) {
    for (const std::string& list : {k.completed, pad + k.completed, pad + k.completed + pad,
                                    k.completed + pad}) {
      EXPECT_EQ(next_id(c, list, k.current, scratch), k.want) << "list '" << list << "'";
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

}  // namespace
}  // namespace trivia_server
