// The one line reader behind scripts, settings and bitmap-font files: line ends, numbering and the
// "NAME:LINE: what" form of their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/line_reader.h"

namespace {

TEST(LineReader, SplitsAtLineEndsAndNamesTheLineLastRead) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"plain", "a\nb", {"a", "b"}},
      {"final_line_end", "a\nb\n", {"a", "b"}},
      {"crlf", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"lone_cr_kept_inside", "a\rb\n", {"a\rb"}},
      {"empty", "", {""}},
      {"only_a_line_end", "\n", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::LineReader reader(c.text, "f.txt");
    std::vector<std::string> seen;
    for (std::string_view line; reader.next(&line);) seen.emplace_back(line);
    EXPECT_EQ(seen, c.lines);
    EXPECT_EQ(reader.line_number(), static_cast<int>(c.lines.size()));
  }
  engine::LineReader reader("x\ny\n", "s.txt");
  std::string_view line;
  ASSERT_TRUE(reader.next(&line));
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ(reader.where("bad"), "s.txt:2: bad");
}

}  // namespace
