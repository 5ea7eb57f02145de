// The font table, which stands in for fontconfig where the fonts ship with the program (the web
// build): the shipped table names the faces fontconfig picks on the desktop, and a bad table is
// refused whole, leaving the one loaded before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/media/fonts.h"
#include "engine/platform/log.h"

namespace {

namespace fs = std::filesystem;

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

class FontTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder.
    dir_ = fs::temp_directory_path() / ("ridori-font-table-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    engine::log::set_sink([this](engine::log::Level, const std::string&, const std::string& text) { lines_.push_back(text); });
  }
  // The sink captures this fixture and the font library is a singleton, so both are reset here.
  // Otherwise later log lines would reach a destroyed object and the loaded table would carry over
  // into the next test.
  void TearDown() override {
    engine::log::set_sink({});
    engine::FontLibrary::instance().clear_table();
    fs::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the path is handed to the loader.
    std::ofstream(path) << text;
    return path.string();
  }
  fs::path dir_;
  std::vector<std::string> lines_;
};

TEST_F(FontTableTest, TheWebTableNamesTheFacesFontconfigPicksOnTheDesktop) {
  auto& fonts = engine::FontLibrary::instance();
  ASSERT_TRUE(fonts.load_aliases(RIDORI_SOURCE_DIR "/content/fonts/fonts.conf"));
  // The desktop's picks are resolved before the table is loaded, because afterwards the same calls
  // answer from the table.
  std::vector<std::pair<std::string, std::string>> desktop;
  for (const char* family : {"Arial", "Arial Bold", "Arial Rounded MT Bold"}) desktop.emplace_back(family, fonts.resolve(family));
  ASSERT_TRUE(fonts.load_table(RIDORI_SOURCE_DIR "/web/fonts.table"));
  for (const auto& [family, file] : desktop) {
    ASSERT_FALSE(file.empty()) << family;
    const std::string web = fonts.resolve(family);
    EXPECT_EQ(base_name(web), base_name(file)) << family;
    EXPECT_EQ(fs::path(web).parent_path(), fs::path(RIDORI_SOURCE_DIR "/web")) << "files are relative to the table";
  }
}

TEST_F(FontTableTest, ABadTableIsRefusedWholeAndTheLoadedOneStays) {
  auto& fonts = engine::FontLibrary::instance();
  // A comment, a blank line and spaces around names and files are accepted. A relative file is
  // joined to the table's own folder, an absolute one is kept as written.
  ASSERT_TRUE(fonts.load_table(write("good.table", "# faces\n\nArial = a.ttf\n  Arial Bold=/abs/b.ttf  \n")));
  EXPECT_EQ(fonts.resolve("Arial"), (dir_ / "a.ttf").string());
  EXPECT_EQ(fonts.resolve("Arial Bold"), "/abs/b.ttf");
  // The first bad table opens with a valid line naming c.ttf, so Arial still resolving to a.ttf
  // shows that nothing of a refused table is taken over.
  const struct {
    const char* name;
    const char* text;
    const char* says;
  } cases[] = {
      {"no-equals", "Arial = c.ttf\nArial Bold\n", ":2: expected 'family = file'"},
      {"no-family", " = c.ttf\n", ":1: expected 'family = file'"},
      {"no-file", "Arial =\n", ":1: expected 'family = file'"},
  };
  for (const auto& c : cases) {
    // Cleared for each load, so that the count of one covers this table's message alone.
    lines_.clear();
    EXPECT_FALSE(fonts.load_table(write(c.name, c.text))) << c.name;
    ASSERT_EQ(lines_.size(), 1u) << c.name;
    EXPECT_NE(lines_[0].find(c.says), std::string::npos) << lines_[0];
    EXPECT_EQ(fonts.resolve("Arial"), (dir_ / "a.ttf").string()) << c.name;
  }
  lines_.clear();
  EXPECT_FALSE(fonts.load_table((dir_ / "missing.table").string()));
  EXPECT_FALSE(fonts.load_table(dir_.string())) << "a folder is no table";
  EXPECT_EQ(lines_.size(), 2u);
  EXPECT_EQ(fonts.resolve("Arial Bold"), "/abs/b.ttf");
}

}  // namespace
