// The form reader: every body read whole, split in two at every byte and byte by byte must give
// the same fields; the completed list streamed into its marks must name what the kept list names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "core/catalogue.h"
#include "core/form.h"

namespace trivia_server {
namespace {

struct Case {
  const char* what;
  std::string body;
  bool malformed;
  std::map<std::string, std::string> fields;  // every field the body keeps
  std::vector<std::string> absent = {};       // names that must not be there
};

std::string numbered_pairs(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += (s.empty() ? "" : "&") + ("f" + std::to_string(i)) + "=" + std::to_string(i);
  return s;
}

std::map<std::string, std::string> numbered_fields(int from, int to) {
  std::map<std::string, std::string> m;
  for (int i = from; i < to; ++i) m["f" + std::to_string(i)] = std::to_string(i);
  return m;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"two pairs", "a=1&b=2", false, {{"a", "1"}, {"b", "2"}}},
      {"empty body", "", false, {}},
      {"empty pairs are skipped", "&&a=1&&", false, {{"a", "1"}}},
      {"empty name and value", "=", false, {{"", ""}}},
      {"empty value", "a=&b=2", false, {{"a", ""}, {"b", "2"}}},
      {"pair without =", "a", true, {}, {"a"}},
      {"last pair without =", "a=1&b", true, {{"a", "1"}}, {"b"}},
      {"percent escapes", "a=%41%62c&b=%C3%A9", false, {{"a", "Abc"}, {"b", "\xC3\xA9"}}},
      {"plus is a space", "a=x+y+", false, {{"a", "x y "}}},
      {"escaped name", "k%65y=v", false, {{"key", "v"}}},
      {"escaped separators are text", "a%3Db=%26c%3D", false, {{"a=b", "&c="}}},
      {"= inside a value", "a=b=c", false, {{"a", "b=c"}}},
      {"bad escape", "a=%zz&b=2", true, {{"b", "2"}}, {"a"}},
      {"escape cut by &", "a=%4&b=2", true, {{"b", "2"}}, {"a"}},
      {"escape cut by the end", "b=2&a=%4", true, {{"b", "2"}}, {"a"}},
      {"lone percent at the end", "a=%", true, {}, {"a"}},
      {"percent then escape", "a=%%41&b=1", true, {{"b", "1"}}, {"a"}},
      {"bad escape in a name", "%=1&b=1", true, {{"b", "1"}}},
      {"escape cut by =", "a%4=1&b=1", true, {{"b", "1"}}},
      {"repeated name keeps the first", "a=1&a=2", true, {{"a", "1"}}},
      {"sixteen pairs", numbered_pairs(0, 16), false, numbered_fields(0, 16)},
      {"seventeenth pair dropped", numbered_pairs(0, 17), true, numbered_fields(0, 16), {"f16"}},
      {"malformed pairs do not count", "x&y=%&" + numbered_pairs(0, 16), true, numbered_fields(0, 16)},
  };
  return c;
}

void expect_fields(const Form& form, const Case& k, const std::string& how) {
  EXPECT_EQ(form.malformed(), k.malformed) << k.what << " " << how;
  for (const auto& [name, value] : k.fields) {
    auto v = form.get(name);
    ASSERT_TRUE(v.has_value()) << k.what << " " << how << ": no " << name;
    EXPECT_EQ(*v, value) << k.what << " " << how << ": " << name;
  }
  for (const auto& name : k.absent) EXPECT_FALSE(form.get(name)) << k.what << " " << how << ": " << name;
}

TEST(Form, FieldsAreTheSameHoweverTheBodyIsSplit) {
  Form form;  // one reader for everything: nothing of a body may leak into the next
  for (const auto& k : cases()) {
    form.parse(k.body);
    expect_fields(form, k, "whole");
    for (std::size_t cut = 0; cut <= k.body.size(); ++cut) {
      form.start();
      form.feed(std::string_view(k.body).substr(0, cut));
      form.feed(std::string_view(k.body).substr(cut));
      form.finish();
      expect_fields(form, k, "cut at " + std::to_string(cut));
    }
    form.start();
    for (char c : k.body) form.feed(std::string_view(&c, 1));
    form.finish();
    expect_fields(form, k, "byte by byte");
  }
}

Catalogue small_catalogue() {
  std::vector<trivia_store::Question> qs;
  for (std::int64_t id : {1, 2, 3}) {
    trivia_store::Question q;
    q.id = id;
    q.category = "c";
    q.position = id;
    qs.push_back(q);
  }
  return Catalogue(std::move(qs), 1);
}

// The list streamed into its marks names the same questions as the list kept as text, in
// every split; the other fields are kept as ever; the list's field reads as empty.
TEST(Form, TheStreamedListNamesWhatTheKeptListNames) {
  const Catalogue catalogue = small_catalogue();
  struct ListCase {
    const char* what;
    std::string body;
    std::int64_t next;  // -1: none left; 0: malformed (the marks do not count)
  };
  const ListCase list_cases[] = {
      {"plain", "a=x&L=,1,2&b=y", 3},
      {"list first", "L=,2,1&a=x", 3},
      {"list last, no end", "a=x&L=,1", 2},
      {"escaped commas", "L=%2C1%2C2%2c3", -1},
      {"escaped digits", "L=,%31,%32", 3},
      {"plus splits no token", "L=,1+,2", 1},
      {"empty list", "L=&a=x", 1},
      {"bad escape in the list", "L=,1,%zz,2", 0},
      {"repeated list", "L=,1&L=,2", 0},
  };
  Form form;
  CompletedList list;
  NextScratch scratch;
  auto answer = [&](const CompletedList& l) {
    const CatalogueQuestion* q = catalogue.next_question("c", l, 0);
    return q ? q->id : -1;
  };
  for (const auto& k : list_cases) {
    // Kept as text, then read whole.
    form.parse(k.body);
    ASSERT_EQ(form.malformed(), k.next == 0) << k.what;
    if (k.next != 0) {
      auto kept = form.get("L");
      ASSERT_TRUE(kept) << k.what;
      const CatalogueQuestion* q = catalogue.next_question("c", *kept, 0, scratch);
      EXPECT_EQ(q ? q->id : -1, k.next) << k.what << " (kept)";
    }
    for (std::size_t cut = 0; cut <= k.body.size(); ++cut) {
      list.start(&catalogue);
      form.start("L", &list);
      form.feed(std::string_view(k.body).substr(0, cut));
      form.feed(std::string_view(k.body).substr(cut));
      form.finish();
      ASSERT_EQ(form.malformed(), k.next == 0) << k.what << " cut at " << cut;
      if (k.next == 0) continue;
      EXPECT_EQ(form.get("L"), std::optional<std::string_view>("")) << k.what;
      if (k.body.find("a=x") != std::string::npos) {
        EXPECT_EQ(form.get("a"), std::optional<std::string_view>("x"));
      }
      EXPECT_EQ(answer(list), k.next) << k.what << " cut at " << cut;
    }
  }
}

// The question body's five fields in all 120 orders, each in pieces of random size: the same
// fields and the same next question every time.
TEST(Form, FieldsInEveryOrder) {
  const Catalogue catalogue = small_catalogue();
  std::vector<std::string> pairs = {"android=android", "category=c", "completed_trivia_id=%2C1,3",
                                    "current_id=0", "key=0123"};
  std::sort(pairs.begin(), pairs.end());
  std::mt19937 rng(19);
  Form form;
  CompletedList list;
  do {
    std::string body;
    for (const auto& p : pairs) body += (body.empty() ? "" : "&") + p;
    list.start(&catalogue);
    form.start("completed_trivia_id", &list);
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t piece = 1 + rng() % 9;
      form.feed(std::string_view(body).substr(at, piece));
      at += piece;
    }
    form.finish();
    ASSERT_FALSE(form.malformed()) << body;
    EXPECT_EQ(form.get("category"), std::optional<std::string_view>("c")) << body;
    EXPECT_EQ(form.get("key"), std::optional<std::string_view>("0123")) << body;
    EXPECT_EQ(form.get("current_id"), std::optional<std::string_view>("0")) << body;
    const CatalogueQuestion* q = catalogue.next_question("c", list, 0);
    EXPECT_EQ(q ? q->id : -1, 2) << body;
  } while (std::next_permutation(pairs.begin(), pairs.end()));
}

}  // namespace
}  // namespace trivia_server
