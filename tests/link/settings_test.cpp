// The settings file: defaults, what is accepted, and the one-line errors and warnings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "game/app/settings.h"
#include "tests/link/link_fixture.h"
#include "tests/support/engine_harness.h"
#include "tests/support/process.h"

namespace {

using ridori::Settings;

// A default-constructed Settings, before any file is read. Later tests take the default game code
// RIDORI as the sign that a refused file set nothing.
TEST(Settings, DefaultsHaveNoKeyAndLinksOfTheRightForms) {
  const Settings s;
  EXPECT_EQ(s.server_base_url, "http://127.0.0.1:8135");
  EXPECT_FALSE(s.has_access_key());
  EXPECT_EQ(s.game_code, "RIDORI");
  // rfind with start position 0 can match only at index 0, so these are prefix checks: the form of
  // the link is fixed here, while the search term, page and package stay free to change.
  EXPECT_EQ(s.more_games_url.rfind("market://search?q=", 0), 0u);
  EXPECT_EQ(s.social_page_url.rfind("fb://page/", 0), 0u);
  EXPECT_EQ(s.review_url.rfind("market://details?id=", 0), 0u);
  EXPECT_NE(s.contact_email.find('@'), std::string::npos);
}

TEST(Settings, AFullFileIsReadWithCommentsAndBlankLines) {
  const std::string key = link_test::random_key();
  // The lines mix LF with CRLF, indented names with plain ones, and '=' with and without spaces;
  // the last has no line end. Two URLs hold a second '=', as in search?q=pub:Other, so a line must
  // be split at its first '=' for the value to come through whole.
  const std::string text = "# Ridori settings\n\n  server_base_url = https://trivia.example.org:8443/api  \r\n"
                           "access_key=" + key + "\n\tgame_code = QUIZ2\n"
                           "more_games_url = market://search?q=pub:Other\nsocial_page_url = fb://page/42\n"
                           "review_url = market://details?id=org.other\ncontact_email = help@other.example\n# end";
  Settings s;
  std::string error;
  ASSERT_TRUE(ridori::parse_settings(text, "s.conf", &s, &error)) << error;
  EXPECT_EQ(s.server_base_url, "https://trivia.example.org:8443/api");
  EXPECT_EQ(s.access_key, key);
  EXPECT_EQ(s.game_code, "QUIZ2");
  EXPECT_EQ(s.more_games_url, "market://search?q=pub:Other");
  EXPECT_EQ(s.social_page_url, "fb://page/42");
  EXPECT_EQ(s.review_url, "market://details?id=org.other");
  EXPECT_EQ(s.contact_email, "help@other.example");
}

TEST(Settings, MalformedLinesAreOneErrorNamingTheLineAndChangeNothing) {
  const std::string key = link_test::random_key();
  const struct {
    std::string text, error;
  } cases[] = {
      {"access_key = " + key.substr(0, 31), "s.conf:1: access_key must be 32 lowercase hexadecimal characters"},
      {"\n# c\naccess_key = " + key.substr(0, 31) + "G", "s.conf:3: access_key must be 32 lowercase hexadecimal characters"},
      {"access_key = " + std::string(32, 'A'), "s.conf:1: access_key must be 32 lowercase hexadecimal characters"},
      {"access_key = " + key + "0", "s.conf:1: access_key must be 32 lowercase hexadecimal characters"},
      {"access_key =", "s.conf:1: access_key must be 32 lowercase hexadecimal characters"},
      {"server_base_url = 127.0.0.1:8135",
       "s.conf:1: server_base_url must be an http or https URL of the server root, without a trailing slash"},
      {"server_base_url = http://127.0.0.1:8135/",
       "s.conf:1: server_base_url must be an http or https URL of the server root, without a trailing slash"},
      {"server_base_url = ftp://host",
       "s.conf:1: server_base_url must be an http or https URL of the server root, without a trailing slash"},
      {"server_base_url = http://user:pw@host",
       "s.conf:1: server_base_url must be an http or https URL of the server root, without a trailing slash"},
      {"server_base_url = http://host:99999",
       "s.conf:1: server_base_url must be an http or https URL of the server root, without a trailing slash"},
      {"server_base_url = http://host/x?y=1",
       "s.conf:1: server_base_url must be an http or https URL of the server root, without a trailing slash"},
      {"server_base_url = http://ho st",
       "s.conf:1: server_base_url must be an http or https URL of the server root, without a trailing slash"},
      {"review_url = details?id=x", "s.conf:1: review_url is not a URL of the form scheme://host..."},
      {"social_page_url = fb:page", "s.conf:1: social_page_url is not a URL of the form scheme://host..."},
      {"contact_email = nobody", "s.conf:1: contact_email is not an e-mail address"},
      {"contact_email = a@b@c.d", "s.conf:1: contact_email is not an e-mail address"},
      {"game_code = ridori", "s.conf:1: game_code must be one upper-case word (A-Z, 0-9)"},
      {"game_code = RI&DORI", "s.conf:1: game_code must be one upper-case word (A-Z, 0-9)"},
      {"server_url = http://x", "s.conf:1: unknown setting 'server_url'"},
      {key + " = 1", "s.conf:1: unknown setting name"},
      {"\n\n" + key, "s.conf:3: expected 'name = value'"},
      {"game_code = A\ngame_code = B", "s.conf:2: game_code is given twice"},
      // A NUL would cut the URL where it is used (every request to "/"), a line end split it.
      {std::string("server_base_url = http://127.0.0.1:8135\0/x", 42), "s.conf:1: server_base_url holds a control character"},
      {"game_code = RI\tDORI", "s.conf:1: game_code holds a control character"},
      {"# ok\nreview_url = market://details?id=x\rmore", "s.conf:2: review_url holds a control character"},
      {"contact_email = help@x.example\x1b[2J", "s.conf:1: contact_email holds a control character"},
      {"social_page_url = fb://page/1\x7f", "s.conf:1: social_page_url holds a control character"},
      {"access_key = " + key.substr(0, 16) + std::string(1, '\0') + key.substr(17),
       "s.conf:1: access_key holds a control character"},
  };
  for (const auto& c : cases) {
    Settings s;
    // Neither the default nor a value from the table, so a write shows. In the duplicate case the
    // first line, game_code = A, is valid by itself, yet this value must survive: nothing may be
    // stored in s before the whole text has passed.
    s.game_code = "UNCHANGED";
    std::string error;
    EXPECT_FALSE(ridori::parse_settings(c.text, "s.conf", &s, &error)) << c.text;
    EXPECT_EQ(error, c.error);
    // A key can also stand where a name belongs: for the key followed by = 1 the message leaves
    // the name out, while server_url is quoted back.
    EXPECT_EQ(error.find(key), std::string::npos) << "the key's value is never repeated";
    EXPECT_EQ(s.game_code, "UNCHANGED");
    EXPECT_FALSE(s.has_access_key());
  }
}

// GoogleTest builds a new fixture object for each test and runs TearDown even after a fatal
// assertion in the body, so files from one test do not reach the next.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::make_temp_dir(); }
  void TearDown() override { testing_support::remove_tree(dir_); }
  std::string dir_;
};

TEST_F(SettingsFile, MissingFileOrKeyIsAWarningAndPlaysWithoutTheServer) {
  const struct {
    const char* name;
    std::string text;  // "-": no file at all
    std::string warning;
  } cases[] = {
      {"none.conf", "-", "no settings file at @DIR@/none.conf; playing without the trivia server"},
      {"nokey.conf", "game_code = X\n", "@DIR@/nokey.conf has no access_key; playing without the trivia server"},
      {"empty.conf", "", "@DIR@/empty.conf has no access_key; playing without the trivia server"},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ + "/" + c.name;
    // An empty text still creates a file, so "" and "-" lead to different warnings: no access_key
    // against no settings file.
    if (c.text != "-") testing_support::write_file(path, c.text);
    Settings s;
    std::string error, warning;
    EXPECT_TRUE(ridori::load_settings(path, &s, &error, &warning)) << error;
    std::string want = c.warning;
    // The directory is known only at run time, so the table holds a marker, and 5 is the length of
    // @DIR@. Each warning must contain it, since replace throws when find returns npos.
    want.replace(want.find("@DIR@"), 5, dir_);
    EXPECT_EQ(warning, want);
    EXPECT_FALSE(s.has_access_key());
  }
}

TEST_F(SettingsFile, OnlyARegularFileIsReadAndNothingElseBlocks) {
  // Opening a FIFO for reading normally blocks until a writer appears, so the loader has to learn
  // the file type without such an open.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  testing_support::write_file(dir_ + "/ok.conf", "game_code = QUIZ\n");
  ASSERT_EQ(::symlink("ok.conf", (dir_ + "/link.conf").c_str()), 0);
  const struct {
    std::string path, error;  // "" when the file is read
  } cases[] = {
      {dir_, dir_ + ": cannot read the settings file (is a directory)"},
      {dir_ + "/fifo", dir_ + "/fifo: cannot read the settings file (not a regular file)"},
      {"/dev/zero", "/dev/zero: cannot read the settings file (not a regular file)"},
      {"/dev/null", "/dev/null: cannot read the settings file (not a regular file)"},
      {dir_ + "/link.conf", ""},  // a link to a regular file is that file
  };
  for (const auto& c : cases) {
    // Created before the load and queried after it, so that it covers the call.
    testing_support::FifoWatchdog watchdog(dir_ + "/fifo", 5);
    Settings s;
    std::string error, warning;
    // An empty expected error doubles as the expected success: link.conf must load and yield QUIZ
    // from ok.conf, while the other four paths must return false and leave the default RIDORI.
    EXPECT_EQ(ridori::load_settings(c.path, &s, &error, &warning), c.error.empty()) << c.path;
    EXPECT_FALSE(watchdog.fired()) << c.path << ": the read waited for a writer";
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(s.game_code, c.error.empty() ? "QUIZ" : "RIDORI") << c.path;
  }
}

TEST_F(SettingsFile, TheGameExitsWithStatusTwoOnAMalformedFile) {
  testing_support::write_file(dir_ + "/s.txt", "wait 0.1\n");
  testing_support::write_file(dir_ + "/bad.conf", "# settings\nserver_base_url = http://127.0.0.1:8135\nkey = 1\n");
  const auto r = testing_support::run_process({testing_support::ridori_binary(), "--headless", "--data-dir",
                                               dir_ + "/d", "--script", dir_ + "/s.txt", "--settings",
                                               dir_ + "/bad.conf"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ridori: " + dir_ + "/bad.conf:3: unknown setting 'key'\n");
}

TEST_F(SettingsFile, TheGameWarnsOnceAndRunsWithoutAFile) {
  testing_support::write_file(dir_ + "/s.txt", "wait 0.5\ndump " + dir_ + "/d.json\n");
  const auto r = testing_support::run_process({testing_support::ridori_binary(), "--headless", "--data-dir",
                                               dir_ + "/d", "--script", dir_ + "/s.txt", "--settings",
                                               dir_ + "/none.conf"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Equality rather than a search: a second warning, or other output on stderr, would fail here.
  EXPECT_EQ(r.err, "W/settings: no settings file at " + dir_ + "/none.conf; playing without the trivia server\n");
  const std::string dump = testing_support::read_file(dir_ + "/d.json");
  // The missing key must also appear in the dumped state as the reason for having no response, not
  // just on stderr.
  EXPECT_NE(dump.find("no_response: no access key in the settings"), std::string::npos);
}

}  // namespace
