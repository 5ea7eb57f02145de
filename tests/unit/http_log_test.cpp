/*
 * Checks the process-wide log of HTTP requests: its size limit, updates by sequence number, and
 * the hiding of key values.
 */
#include <gtest/gtest.h>

#include "engine/net/http_log.h"

namespace {

TEST(HttpLog, AWindowedRunKeepsOnlyTheRecentRequests) {
  engine::http_log_clear();
  engine::http_log_set_capacity(3);
  std::vector<std::size_t> seq;
  for (int i = 0; i < 5; ++i) seq.push_back(engine::http_log_append({"u" + std::to_string(i), "POST", "", "", 0, "in_flight"}));
  ASSERT_EQ(engine::http_log().size(), 3u);
  EXPECT_EQ(engine::http_log().front().url, "u2");
  engine::http_log_update(seq[0], 200, "ok");  // dropped long ago: ignored
  // With three places, u2, u3 and u4 remain, so the update of seq[3] lands at index 1.
  engine::http_log_update(seq[3], 404, "ok");
  EXPECT_EQ(engine::http_log()[1].status, 404);
  EXPECT_EQ(engine::http_log()[0].status, 0);
  // Zero lifts the limit: 3 kept and 10 new make 13.
  engine::http_log_set_capacity(0);
  for (int i = 0; i < 10; ++i) engine::http_log_append({"v", "GET", "", "", 0, ""});
  EXPECT_EQ(engine::http_log().size(), 13u) << "headless runs keep every request";
  engine::http_log_clear();
  engine::http_log_set_capacity(engine::kWindowedHttpLogCapacity);
}

// Only a parameter named exactly key is hidden, so monkey=b stays; an empty value is replaced too.
TEST(HttpLog, RedactsEveryKeyValue) {
  EXPECT_EQ(engine::redact_key("category_id=135&key=0123abcd"), "category_id=135&key=<redacted>");
  EXPECT_EQ(engine::redact_key("key=a&monkey=b&key="), "key=<redacted>&monkey=b&key=<redacted>");
  EXPECT_EQ(engine::redact_key(""), "");
}

}  // namespace
