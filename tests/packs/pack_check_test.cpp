/*
 * Tests the pack checker at three levels: its text helpers on single strings, check_pack on packs
 * written to a temporary directory, and the command-line tool as a separate process. Pack tests
 * start from a sound pack in memory, may change it, write it out as questions.csv with its PNG
 * files alongside, and look at the findings in the report. Fonts are readied once, before the
 * first of these tests runs. The rows and files of the sound pack must agree with each other, or
 * its own findings would mix with those of a change under test.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pack_check.h"
#include "tests/support/engine_harness.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

using testing_support::read_file;

// The PNG bytes of a surface, written with SDL_image; the surface is freed.
std::string png_of(SDL_Surface* s) {
  // SDL_image writes to a file here, so the bytes take a detour through a private directory. They
  // must be read back before the directory is removed.
  const std::string dir = testing_support::make_temp_dir();
  IMG_SavePNG(s, (fs::path(dir) / "p.png").c_str());
  SDL_FreeSurface(s);
  std::string bytes = read_file(fs::path(dir) / "p.png");
  testing_support::remove_tree(dir);
  return bytes;
}

// A w x h PNG of one colour, RGB or (with_alpha) RGBA.
std::string png(int w, int h, Uint8 shade, bool with_alpha = false) {
  // The shade sets red only, but it is enough to make two pictures of equal size differ in their
  // bytes, which matters because identical files are a finding. The alpha of 200 is ignored by the
  // RGB format.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, with_alpha ? 32 : 24,
                                                  with_alpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, shade, 100, 50, 200));
  return png_of(s);
}

// A 460 x 260 sea-blue picture with a square of the maps' highlight colour, `side` pixels wide.
std::string map_png(int side) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 460, 260, 24, SDL_PIXELFORMAT_RGB24);
  SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0xC9, 0xE9, 0xF0));
  // PNG is lossless, so the checker sees exactly side * side highlight pixels: 12 gives 144 and
  // passes the minimum of 100, 9 gives 81 and fails.
  SDL_Rect spot{200, 100, side, side};
  SDL_FillRect(s, &spot, SDL_MapRGB(s->format, 0xFF, 0x93, 0x1A));
  return png_of(s);
}

const char* kLicence = "Facts: test data (MIT)";

// A small pack held in memory: rows without the header, and the files beside questions.csv.
struct PackFixture {
  std::vector<std::vector<std::string>> rows;
  std::map<std::string, std::string> files;

  static PackFixture good() {
    PackFixture p;
    p.rows = {
        {"1", "What is the capital of France?", "Paris", "Rome", "Madrid", "Berlin", "", kLicence},
        {"2", "Which country's flag is this?", "France", "Italy", "Spain", "Germany", "flag-fr.png", kLicence},
        {"3", "Which country has this shape?", "Chile", "Peru", "Bolivia", "Argentina", "outline-cl.png", kLicence},
        {"4", "Which country is highlighted?", "Belgium", "France", "Netherlands", "Luxembourg", "map-be.png", kLicence},
        {"5", "Which US state has this shape?", "Rhode Island", "Delaware", "Connecticut", "New Jersey", "state-ri.png",
         kLicence},
    };
    // Each file is named by exactly one row. A change to field 6 has to be matched here, because a
    // file no row names is a finding of its own.
    p.files = {{"flag-fr.png", png(344, 258, 10)}, {"outline-cl.png", png(460, 260, 20)}, {"map-be.png", map_png(12)},
               {"state-ri.png", png(460, 260, 30)}};
    return p;
  }

  // Writes over what is there but deletes nothing, so a directory used again must be emptied
  // first.
  void write(const fs::path& dir) const {
    fs::create_directories(dir);
    std::string csv = "position,question,correct,wrong1,wrong2,wrong3,picture,licence\r\n";
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        std::string field = row[i];
        // Doubles each quote as CSV requires. The search resumes at + 2, past the pair: a"b has
        // its quote at 1, becomes a""b, and the next search starts at 3. Resuming any earlier
        // would find the same quote again and never end.
        for (std::size_t at = field.find('"'); at != std::string::npos; at = field.find('"', at + 2)) field.insert(at, "\"");
        csv += (i ? ",\"" : "\"") + field + "\"";
      }
      csv += "\r\n";
    }
    // Binary mode keeps the CRLF and PNG bytes as they are. The stream is a temporary, so the file
    // is flushed and closed at the end of the statement, before a check reads it.
    std::ofstream(dir / "questions.csv", std::ios::binary) << csv;
    for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
  }
};

// Every file under dir with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).string()] = read_file(e.path());
  return out;
}

class PackCheck : public ::testing::Test {
 protected:
  // Runs once for the suite, ahead of its first test; the box-fit findings depend on measuring
  // text.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(pack_check::ready_fonts(RIDORI_TEST_CONTENT_DIR, error)) << error;
  }
  void SetUp() override { dir_ = testing_support::make_temp_dir(); }
  void TearDown() override { testing_support::remove_tree(dir_); }
  fs::path dir_;
};

std::string describe(const pack_check::PackReport& r) {
  std::string out;
  for (const auto& f : r.findings) out += std::to_string(f.line) + ": " + f.message + "\n";
  return out;
}

TEST_F(PackCheck, ASoundPackHasNoFinding) {
  PackFixture::good().write(dir_);
  const pack_check::PackReport r = pack_check::check_pack(dir_);
  EXPECT_EQ(r.rows, 5u);
  // One less than the rows, since the first question has an empty picture field.
  EXPECT_EQ(r.pictures, 4u);
  EXPECT_TRUE(r.findings.empty()) << describe(r);
}

struct FaultCase {
  const char* name;
  std::function<void(PackFixture&)> spoil;
  // 0 stands for a finding that belongs to no row, such as a stray file.
  std::size_t line;  // where the finding is reported (rows start at line 2)
  // A part of the message, searched for and not compared whole.
  const char* says;
};

TEST_F(PackCheck, EachFaultIsFoundOnItsLineAndNothingElseIsFlaggedOrChanged) {
  // One unbroken word, so there is no space at which it could wrap.
  const std::string wide_word(60, 'W');
  // Grows by 11 bytes a turn until it reaches 308. The closing word keeps the text from ending in
  // a space, which would be a second finding.
  std::string long_caption;
  while (long_caption.size() < 300) long_caption += "many words ";
  long_caption += "here?";
  const FaultCase cases[] = {
      {"correct among distractors after case folding", [](PackFixture& p) { p.rows[0][4] = "PARIS"; }, 2,
       "the correct answer \"Paris\" is also a distractor"},
      {"accented capitals fold too", [](PackFixture& p) { p.rows[0][2] = "Éire"; p.rows[0][5] = "éIRE"; }, 2,
       "is also a distractor"},
      {"two distractors alike", [](PackFixture& p) { p.rows[0][3] = "Rome"; p.rows[0][5] = "rome"; }, 2,
       "wrong1 and wrong3 are the same answer"},
      {"same question and picture twice", [](PackFixture& p) { p.rows[2][1] = p.rows[0][1]; p.rows[2][6] = ""; p.files.erase("outline-cl.png"); }, 4,
       "asks the same question with the same picture as line 2"},
      {"markup in a question", [](PackFixture& p) { p.rows[0][1] = "What is the <b>capital</b> of France?"; }, 2,
       "question has markup (\"<b>\")"},
      {"entity in an answer", [](PackFixture& p) { p.rows[0][3] = "Caf&eacute;"; }, 2,
       "a character entity (\"&eacute;\")"},
      {"numeric entity", [](PackFixture& p) { p.rows[0][3] = "Rom&#233;"; }, 2, "a character entity"},
      {"control character", [](PackFixture& p) { p.rows[0][4] = "Mad\trid"; }, 2, "a control character (U+0009)"},
      {"invisible character", [](PackFixture& p) { p.rows[0][4] = "Mad\u200Brid"; }, 2, "an invisible character (U+200B)"},
      {"doubled space", [](PackFixture& p) { p.rows[0][1] = "What is the capital of  France?"; }, 2, "doubled white space"},
      {"untrimmed answer", [](PackFixture& p) { p.rows[0][5] = "Berlin "; }, 2, "white space at its start or end"},
      {"two names for one language", [](PackFixture& p) { p.rows[0][5] = "Panjabi / Punjabi"; }, 2,
       "gives two names for one thing"},
      {"two names without spaces", [](PackFixture& p) { p.rows[0][5] = "Tagalog/Filipino"; }, 2,
       "gives two names for one thing"},
      {"one answer capitalised unlike the others", [](PackFixture& p) {
         // The whole row is replaced because the rule compares the answers of one row: Aruban
         // Florin and US Dollar capitalise each word, Caribbean guilder does not.
         p.rows[0] = {"1", "Which currency is used in Aruba?", "Aruban Florin", "Caribbean guilder", "Euro", "US Dollar", "", kLicence}; }, 2,
       "wrong1 \"Caribbean guilder\" is not capitalised like the other answers of its row"},
      {"picture larger than the box", [](PackFixture& p) { p.files["outline-cl.png"] = png(500, 260, 20); }, 4,
       "is 500 x 260, larger than the question-picture box 460 x 260"},
      {"picture with alpha", [](PackFixture& p) { p.files["flag-fr.png"] = png(344, 258, 10, true); }, 3,
       "has an alpha channel"},
      {"highlight too small to see", [](PackFixture& p) { p.files["map-be.png"] = map_png(9); }, 5,
       "picture map-be.png shows 81 pixels of the highlight colour #FF931A, fewer than 100"},
      {"map without a highlight", [](PackFixture& p) { p.files["map-be.png"] = png(460, 260, 40); }, 5,
       "shows 0 pixels of the highlight colour"},
      {"picture of two rows", [](PackFixture& p) { p.rows[2][6] = "flag-fr.png"; p.files.erase("outline-cl.png"); }, 4,
       "picture flag-fr.png is also the picture of line 3"},
      {"one picture under two names", [](PackFixture& p) { p.files["outline-cl.png"] = p.files["flag-fr.png"]; }, 4,
       "is the same file as flag-fr.png"},
      {"picture that does not decode", [](PackFixture& p) { p.files["flag-fr.png"].resize(60); }, 3,
       "refused by the import"},
      {"missing picture", [](PackFixture& p) { p.files.erase("flag-fr.png"); }, 3, "refused by the import: picture flag-fr.png missing"},
      {"stray file", [](PackFixture& p) { p.files["notes.txt"] = "hello"; }, 0, "notes.txt is not the picture of any row"},
      {"no licence", [](PackFixture& p) { p.rows[1][7] = ""; }, 3, "licence is empty"},
      {"answer too wide for its card", [&](PackFixture& p) { p.rows[0][3] = wide_word; }, 2,
       "does not fit its 220u x 40u box at 640 x 960, 768 x 1024, 1080 x 1920 even at 10u"},
      {"caption too long under a picture", [&](PackFixture& p) { p.rows[1][1] = long_caption; }, 3,
       "question does not fit its 230u x 50u box"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pack = dir_ / "pack";
    // Without this, files from the case before, such as notes.txt, would stay and be reported as
    // strays.
    fs::remove_all(pack);
    PackFixture p = PackFixture::good();
    c.spoil(p);
    p.write(pack);
    // Taken after the write and before the check, so a difference at the end can only come from
    // the check itself.
    const auto before = snapshot(pack);
    const pack_check::PackReport r = pack_check::check_pack(pack);
    bool found = false;
    for (const auto& f : r.findings) {
      // Further findings on the expected line are accepted; one on another line fails the case.
      EXPECT_EQ(f.line, c.line) << f.message;  // nothing flagged elsewhere
      found = found || f.message.find(c.says) != std::string::npos;
    }
    EXPECT_TRUE(found) << describe(r);
    EXPECT_EQ(snapshot(pack), before);
  }
}

TEST_F(PackCheck, LongTextsThatTheRuleStepsDownStillPass) {
  // 150 bytes under a picture: the table gives 11u, three lines of it overflow, a smaller size fits.
  PackFixture p = PackFixture::good();
  // Adds 5 bytes a turn: 145 is still under 146, so the loop stops at 150, and the last word
  // brings the caption to 154 bytes without a trailing space.
  std::string caption;
  while (caption.size() < 146) caption += "word ";
  p.rows[1][1] = caption + "end?";
  p.rows[0][3] = "Saint Vincent and the Grenadines";  // over 24 bytes: the answer table's smaller size
  p.write(dir_);
  const pack_check::PackReport r = pack_check::check_pack(dir_);
  EXPECT_TRUE(r.findings.empty()) << describe(r);
}

// Plain string functions, so these need neither the fonts nor the directory of the fixture.
TEST(PackCheckText, KeysFoldCaseAndTrimOnly) {
  // The no-break space U+00A0 is trimmed like an ordinary one.
  EXPECT_EQ(pack_check::answer_key("  Paris\u00A0"), "paris");
  EXPECT_EQ(pack_check::answer_key("ÉIRE"), "éire");
  // The sharp s stays as it is and is not expanded to ss, so folding never changes the spelling of
  // a word.
  EXPECT_EQ(pack_check::answer_key("Straße"), "straße");
  EXPECT_NE(pack_check::answer_key("St. Lucia"), pack_check::answer_key("Saint Lucia"));
  // A lone &, < or / in running text is no fault; it takes a whole tag or entity, such as <b> or
  // &eacute;, to be one.
  EXPECT_EQ(pack_check::text_fault("Rock & roll <3 a/b"), "");
  EXPECT_FALSE(pack_check::two_names("1/2"));
  // A digit on either side of the slash is enough for the text not to count as two names.
  EXPECT_FALSE(pack_check::two_names("A / 3"));
  EXPECT_TRUE(pack_check::two_names("Ōsaka/Osaka"));
  using pack_check::Capitals;
  EXPECT_EQ(pack_check::capitals_of("Dar es Salaam"), Capitals::capitalised);
  // Small words inside a name, like "of the", do not make it lower case; a final word such as
  // guilder does.
  EXPECT_EQ(pack_check::capitals_of("Democratic Republic of the Congo"), Capitals::capitalised);
  EXPECT_EQ(pack_check::capitals_of("Caribbean guilder"), Capitals::lower);
  EXPECT_EQ(pack_check::capitals_of("Ísland österreich"), Capitals::lower);
  // A single word cannot show which style is in use, so it has a value of its own.
  EXPECT_EQ(pack_check::capitals_of("kiwi"), Capitals::single);
}

TEST_F(PackCheck, CommandLineReportsOneLinePerFindingAndExitsByResult) {
  using testing_support::run_process;
  const fs::path packs = dir_ / "packs";
  PackFixture::good().write(packs / "good");
  PackFixture bad = PackFixture::good();
  bad.rows[0][4] = "paris";
  bad.write(packs / "bad");
  const std::string content = RIDORI_TEST_CONTENT_DIR;

  auto good = run_process({RIDORI_PACK_CHECK_BIN, "--content", content, (packs / "good").string()});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NE(good.out.find("5 rows, 4 with a picture, 0 findings"), std::string::npos) << good.out;

  // A directory of packs: each is checked, and one finding fails the run.
  auto all = run_process({RIDORI_PACK_CHECK_BIN, "--content", content, packs.string()});
  // Three exit codes are told apart: 0 for no findings, 1 for findings and 2 for a run that could
  // not be carried out.
  EXPECT_EQ(all.status, 1);
  EXPECT_NE(all.out.find((packs / "bad" / "questions.csv").string() + ":2: the correct answer"), std::string::npos)
      << all.out;
  // The sound pack is still reported although the one beside it fails.
  EXPECT_NE(all.out.find("good: 5 rows"), std::string::npos) << all.out;

  // In order: no pack given, a path that does not exist, a file in place of a directory, a content
  // directory that holds nothing but the test packs, and an unknown option.
  const std::vector<std::vector<std::string>> usage_errors = {
      {RIDORI_PACK_CHECK_BIN},
      {RIDORI_PACK_CHECK_BIN, "--content", content, (dir_ / "absent").string()},
      {RIDORI_PACK_CHECK_BIN, "--content", content, (packs / "good" / "flag-fr.png").string()},
      {RIDORI_PACK_CHECK_BIN, "--content", dir_.string(), (packs / "good").string()},
      {RIDORI_PACK_CHECK_BIN, "--frobnicate", (packs / "good").string()},
  };
  for (const auto& argv : usage_errors) {
    auto r = run_process(argv);
    EXPECT_EQ(r.status, 2) << argv.back();
    EXPECT_NE(r.err.find("ridori-pack-check: "), std::string::npos) << r.err;
    // Usage errors go to stderr alone, so stdout carries nothing that could pass for a report.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Help that was asked for is a success and goes to stdout, unlike the usage errors above.
  auto help = run_process({RIDORI_PACK_CHECK_BIN, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--content DIR"), std::string::npos);
}

}  // namespace
