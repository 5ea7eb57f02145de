// ridori-admin: pack checks, all-or-nothing import, re-import in place.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "protocol/trivia_wire.h"
#include "support.h"

using namespace std::string_literals;

namespace server_test {
namespace {

// Runs the admin program command by command against a database of its own for each test and judges
// it by exit status, its two output streams and the stored rows. SetUp creates the store and
// imports a two-question pack, so the tests start with ids 1 and 2 in place and a valid pack on
// disk to change, link to or import again. Status 1 marks refused data or an id that matches
// nothing, and status 2 a malformed command or a failing store. Where a command must change
// nothing, a dump taken before it is compared with one taken after.
class Admin : public ::testing::Test {
 protected:
  // Question 1 has no picture and question 2 has one; later tests rely on that difference. A
  // failed ASSERT here keeps the test body from running on a half-built store.
  void SetUp() override {
    ASSERT_EQ(admin(db(), {"init"}).status, 0);
    write_file(dir_ / "good/questions.csv",
               std::string(kPackHeader) + "1,One?,A,B,C,D,,CC0\n2,Two?,A,B,C,D,p.png,CC0\n");
    write_file(dir_ / "good/p.png", make_png(4, 4));
    ASSERT_EQ(admin(db(), {"import", pack("good")}).status, 0);
  }
  std::filesystem::path db() const { return dir_ / "t.db"; }
  // Only joins the path, so it can also name a directory that does not exist.
  std::string pack(const std::string& name) const { return (dir_ / name).string(); }

  // gtest builds a new fixture object for each test, so ids start at 1 again and no test sees
  // another's rows.
  TempDir dir_;
};

TEST_F(Admin, RejectsBadRowsAndChangesNothing) {
  struct Case {
    const char* what;
    std::string row;  // one line after the header and one good row, so it is line 3
    // A part of the expected stderr text, not the whole line.
    std::string message;
  };
  // The odd bytes are exact: C3 28 lacks a continuation byte, C0 AF is '/' spelt in two bytes, and
  // C2 9B is valid UTF-8 for the control character U+009B. The row with \0 needs its s suffix, or
  // the string would end at the NUL.
  const Case cases[] = {
      {"answers repeat", "5,Q?,A,B,A,D,,CC0", "not distinct"},
      {"empty wrong answer", "5,Q?,A,B,,D,,CC0", "wrong2 is empty"},
      {"blank question", "5,  ,A,B,C,D,,CC0", "question is empty"},
      {"separator in an answer", "5,Q?,A^^^%%%&&&,B,C,D,,CC0", "correct contains a reserved sequence"},
      {"marker in the question", "5,COUPONRESULT###:Q,A,B,C,D,,CC0", "question contains a reserved sequence"},
      {"invalid UTF-8", "5,Q\xC3\x28?,A,B,C,D,,CC0", "question is not valid UTF-8"},
      {"overlong UTF-8", "5,Q?,\xC0\xAF,B,C,D,,CC0", "correct is not valid UTF-8"},
      {"position not an integer", "1.5,Q?,A,B,C,D,,CC0", "position is not an integer"},
      {"position repeated", "10,Q?,A,B,C,D,,CC0", "position 10 repeats line 2"},
      {"no licence", "5,Q?,A,B,C,D,,", "licence is empty"},
      {"too few fields", "5,Q?,A,B,C,D,CC0", "expected 8 fields"},
      {"too many fields", "5,Q?,A,B,C,D,,CC0,extra", "expected 8 fields"},
      {"quote inside a field", "5,Q\"?,A,B,C,D,,CC0", "quote inside an unquoted field"},
      {"text after a quote", "5,\"Q\"?,A,B,C,D,,CC0", "text after a closing quote"},
      {"picture missing", "5,Q?,A,B,C,D,nothere.png,CC0", "nothere.png missing"},
      {"picture outside the pack", "5,Q?,A,B,C,D,../good/p.png,CC0", "not a relative path inside"},
      {"absolute picture path", "5,Q?,A,B,C,D,/etc/passwd,CC0", "not a relative path inside"},
      {"picture not an image", "5,Q?,A,B,C,D,text.png,CC0", "neither PNG nor JPEG"},
      {"picture declared too large", "5,Q?,A,B,C,D,huge.png,CC0", "more than 4096 x 4096"},
      {"picture too wide only", "5,Q?,A,B,C,D,wide.png,CC0", "4097 x 1"},
      {"JPEG declared too tall", "5,Q?,A,B,C,D,tall.jpg,CC0", "16 x 5000, more than 4096 x 4096"},
      {"picture truncated", "5,Q?,A,B,C,D,cut.png,CC0", "does not decode"},
      {"picture a link leaving the pack", "5,Q?,A,B,C,D,link.png,CC0", "not a relative path inside"},
      {"picture in a linked directory", "5,Q?,A,B,C,D,linked/p.png,CC0", "not a relative path inside"},
      {"NUL in the question", "5,Q\0?,A,B,C,D,,CC0"s, "question contains a control character"},
      {"escape in an answer", "5,Q?,\x1b[2JA,B,C,D,,CC0", "correct contains a control character"},
      {"bell in the licence", "5,Q?,A,B,C,D,,CC\x07", "licence contains a control character"},
      {"DEL in an answer", "5,Q?,A,B\x7f,C,D,,CC0", "wrong1 contains a control character"},
      {"tab in the question", "5,Q\t?,A,B,C,D,,CC0", "question contains a control character"},
      {"lone carriage return", "5,\"Q\r?\",A,B,C,D,,CC0", "question contains a control character"},
      {"C1 control in UTF-8", "5,Q\xC2\x9B?,A,B,C,D,,CC0", "question contains a control character"},
  };
  const std::string before = dump_database(db());
  for (const auto& c : cases) {
    const std::string name = "bad";
    // Starts each case afresh, since create_symlink throws if the name exists. remove_all deletes
    // links without following them, so the good pack behind them survives.
    std::filesystem::remove_all(dir_ / name);
    write_file(dir_ / name / "questions.csv",
               std::string(kPackHeader) + "10,Fine?,A,B,C,D,,CC0\n" + c.row + "\n");
    write_file(dir_ / name / "text.png", "just text");
    write_file(dir_ / name / "huge.png", png_header_only(100000, 100000));
    // Over the limit in width alone, as tall.jpg is in height alone. 4097 x 1 is far fewer pixels
    // than 4096 x 4096, so a check on area would let it pass.
    write_file(dir_ / name / "wide.png", png_header_only(4097, 1));
    write_file(dir_ / name / "tall.jpg", jpeg_header_only(16, 5000));
    std::string png = make_png(64, 64);
    // The first half still begins as a PNG, so the expected complaint is about decoding and not
    // about the file type.
    write_file(dir_ / name / "cut.png", png.substr(0, png.size() / 2));
    // The target is a valid picture, which leaves its place outside the pack as the only ground
    // for refusal.
    std::filesystem::create_symlink(dir_ / "good/p.png", dir_ / name / "link.png");
    // linked/p.png has no ".." and is not absolute, so the text of the path looks harmless; the
    // link has to be resolved to see where it leads.
    std::filesystem::create_directory_symlink(dir_ / "good", dir_ / name / "linked");
    auto r = admin(db(), {"import", pack(name)});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find("questions.csv:3: "), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find("questions.csv:2:"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(dump_database(db()), before) << c.what;
  }
}

TEST_F(Admin, ReportsEveryBadRowWithItsLine) {
  write_file(dir_ / "bad/questions.csv",
             std::string(kPackHeader) +
                 "1,One?,A,B,C,D,,CC0\n"
                 "2,\"Two lines\nof question\",A,A,C,D,,CC0\n"  // lines 3-4, answers repeat
                 "3,Three?,A,B,C,D,,CC0\n"                      // line 5
                 "4,,A,B,C,D,,CC0\n"                            // line 6, empty question
                 "5,Five?,A,B,C,D,,\n");                        // line 7, no licence
  const std::string before = dump_database(db());
  auto r = admin(db(), {"import", pack("bad")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;  // three rows + summary
  for (const char* line : {"questions.csv:3: ", "questions.csv:6: ", "questions.csv:7: "}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << " in " << r.err;
  }
  EXPECT_EQ(dump_database(db()), before);
}

TEST_F(Admin, RefusesAWrongHeader) {
  // In turn: a column missing, a capital letter, two columns swapped, and no header at all, where
  // the first data row stands in its place.
  for (const char* header : {"position,question,correct,wrong1,wrong2,wrong3,picture\n",
                             "Position,question,correct,wrong1,wrong2,wrong3,picture,licence\n",
                             "question,position,correct,wrong1,wrong2,wrong3,picture,licence\n", ""}) {
    write_file(dir_ / "bad/questions.csv", std::string(header) + "1,One?,A,B,C,D,,CC0\n");
    auto r = admin(db(), {"import", pack("bad")});
    EXPECT_EQ(r.status, 1) << header;
    EXPECT_NE(r.err.find("header must be exactly"), std::string::npos) << r.err;
  }
  auto r = admin(db(), {"import", pack("nothing-here")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nothing-here/questions.csv: missing, nothing changed"), std::string::npos) << r.err;
  // A missing file is a failure of its own: one line on stderr, without the summary that follows
  // bad rows.
  EXPECT_EQ(r.err.find("bad rows"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A row is matched to a stored question by its position, not by its place in the file or its text,
// so ids stay the same when a pack is reordered.
TEST_F(Admin, ReimportUpdatesInPlaceAndKeepsIds) {
  auto id_at = [&](int position) {
    return query_one(db(), "SELECT id FROM questions WHERE position = " + std::to_string(position));
  };
  const std::string id1 = id_at(1), id2 = id_at(2);
  ASSERT_EQ(id1, "1");
  ASSERT_EQ(id2, "2");
  // Done before the import, to show below that updating the row does not switch it on again.
  ASSERT_EQ(admin(db(), {"deactivate", id2}).status, 0);
  // Rows reordered, one text changed, the picture dropped, one question new; CRLF line ends and
  // RFC 4180 quoting.
  write_file(dir_ / "good/questions.csv",
             std::string("position,question,correct,wrong1,wrong2,wrong3,picture,licence\r\n") +
                 "3,New?,A,B,C,D,,CC0\r\n"
                 "2,\"Two, \"\"quoted\"\"\nand wrapped?\",A,B,C,D,,CC-BY 4.0\r\n"
                 "1,One?,A,B,C,D,,CC0\r\n");
  auto r = admin(db(), {"import", pack("good")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Question 1 is the same as in SetUp and still counts as updated; only position 3 is new.
  EXPECT_NE(r.out.find("(1 new, 2 updated)"), std::string::npos) << r.out;
  EXPECT_EQ(id_at(1), id1);
  EXPECT_EQ(id_at(2), id2);
  // The new question comes first in the file but still gets the next free id.
  EXPECT_EQ(id_at(3), "3");
  EXPECT_EQ(query_one(db(), "SELECT question FROM questions WHERE id = 2"),
            "Two, \"quoted\"\nand wrapped?");
  EXPECT_EQ(query_one(db(), "SELECT licence FROM questions WHERE id = 2"), "CC-BY 4.0");
  EXPECT_EQ(query_one(db(), "SELECT has_picture FROM questions WHERE id = 2"), "0");
  // Question 2 had the only picture, so its row must be gone, not merely hidden by has_picture.
  EXPECT_EQ(query_one(db(), "SELECT count(*) FROM pictures"), "0");
  // Deactivation is the operator's choice and survives a re-import.
  EXPECT_EQ(query_one(db(), "SELECT active FROM questions WHERE id = 2"), "0");
  auto count = admin(db(), {"count"});
  // Active are ids 1 and 3; id 2 is still inactive.
  EXPECT_EQ(count.out, "category 135: 2 active, 1 inactive\n");
}

TEST_F(Admin, LinksInsideThePackAndLineBreaksInTextAreFine) {
  write_file(dir_ / "ok/pictures/p.png", make_png(4, 4));
  // A relative link target is resolved from the link's own directory, so this one stays inside
  // ok/. The refused links above lead out of the pack.
  std::filesystem::create_symlink("pictures/p.png", dir_ / "ok/alias.png");
  write_file(dir_ / "ok/questions.csv",
             std::string(kPackHeader) + "7,\"Two\r\nlines?\",A,B,C,D,alias.png,CC0\r\n");
  auto r = admin(db(), {"import", pack("ok")});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Admin, StoreFailureIsNotMistakenForAMissingQuestion) {
  // A store that fails every change of a question, as a damaged or locked database would.
  exec_sql(db(), "CREATE TRIGGER refuse BEFORE UPDATE ON questions BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Taken after the trigger is created, so the trigger itself cannot count as a change.
  const std::string before = dump_database(db());
  auto r = admin(db(), {"deactivate", "1"});
  // Question 1 exists but its UPDATE aborts. That must give 2, not the 1 that an unknown id gets.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("no question"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("deactivate 1 failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dump_database(db()), before);
}

TEST_F(Admin, ListPrintsNoTerminalControlBytes) {
  // Text stored before imports refused control characters.
  exec_sql(db(), "UPDATE questions SET question = 'Q' || char(27) || '[2J' || char(7) || char(0) || "
                  "char(127) || char(155) || ' ok' WHERE id = 1");
  auto r = admin(db(), {"list"});
  EXPECT_EQ(r.status, 0);
  for (char c : r.out) {
    // Plain char may be signed; bytes from 0x80 up would then be negative and pass for control
    // characters below 0x20.
    const auto b = static_cast<unsigned char>(c);
    EXPECT_FALSE((b < 0x20 && c != '\t' && c != '\n') || b == 0x7f) << int(b);
  }
  // char(155) is stored as the two bytes C2 9B, neither of which the loop above rejects, so the
  // pair is looked for here.
  EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos);
  // One '?' for each control character: ESC before "[2J", then BEL, NUL, DEL and U+009B. The text
  // after the NUL must still be printed.
  EXPECT_NE(r.out.find("Q?[2J???? ok"), std::string::npos) << r.out;
}

TEST_F(Admin, Commands) {
  auto list = admin(db(), {"list"});
  EXPECT_EQ(list.status, 0);
  // SetUp named no category, so 135 is what an import uses by default.
  EXPECT_EQ(list.out, "1\t135\t1\tactive\t-\tOne?\n2\t135\t2\tactive\tpicture\tTwo?\n");
  EXPECT_EQ(admin(db(), {"deactivate", "99"}).status, 1);
  EXPECT_EQ(admin(db(), {"players"}).out, "");
  // A question goes out and comes back; saying so when nothing changes.
  EXPECT_EQ(admin(db(), {"activate", "1"}).out, "question 1 was active already, nothing changed\n");
  EXPECT_EQ(admin(db(), {"deactivate", "1"}).out, "question 1 deactivated\n");
  EXPECT_EQ(admin(db(), {"count"}).out, "category 135: 1 active, 1 inactive\n");
  EXPECT_EQ(admin(db(), {"activate", "1"}).out, "question 1 activated\n");
  EXPECT_EQ(admin(db(), {"count"}).out, "category 135: 2 active, 0 inactive\n");
  EXPECT_EQ(admin(db(), {"activate", "99"}).status, 1);
  // A player's data goes on request; asking again finds none.
  exec_sql(db(), "INSERT INTO players(device_id, device_type, game, category, level) VALUES('d', 'A', 'G', '135', 3)");
  // The players table was empty, so the row just inserted has id 1.
  auto deleted = admin(db(), {"delete-player", "1"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_NE(deleted.out.find("player 1 deleted"), std::string::npos) << deleted.out;
  EXPECT_EQ(admin(db(), {"players"}).out, "");
  auto again = admin(db(), {"delete-player", "1"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("no player 1"), std::string::npos) << again.err;
  // Malformed commands end with 2 and a single line on stderr. "activate 0" belongs here because 0
  // cannot be an id, while 99 above is well formed, matches nothing and gives 1.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"frobnicate"}, {"import"}, {"deactivate", "x"}, {"count", "extra"},
        {"import", pack("good"), "--category", ""}, {"activate"}, {"activate", "0"},
        {"delete-player", "-1"}, {"delete-player", "1", "2"}, {"count", "--id-margin", "5"},
        {"restore", "--from", db().string(), "--to", "x.db"}}) {
    auto r = admin(db(), bad);
    EXPECT_EQ(r.status, 2) << bad[0];
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  auto help = run_program({RIDORI_ADMIN_BIN, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("import DIR"), std::string::npos);
}

// A w x h PNG of one colour with alpha `alpha`, written with SDL_image.
std::string rgba_png(int w, int h, Uint8 alpha) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  // SDL_FillRect writes the colour without blending, so the alpha value itself ends up in the
  // pixels.
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 0, 0, alpha));
  TempDir tmp;
  IMG_SavePNG(s, (tmp / "p.png").c_str());
  SDL_FreeSurface(s);
  return read_file(tmp / "p.png");
}

// Undoes SQLite's hex(), which lets picture bytes, NULs included, pass through a text query. Each
// pair of digits becomes one byte, so "4F" gives 79; an odd last digit is dropped, and a pair that
// does not start with a hex digit makes stoi throw.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST_F(Admin, BringsEveryPictureWithinThePictureBoxOpaque) {
  // The sizes below are worked out for this box; if it changes, the build stops here until they
  // are worked out again.
  static_assert(trivia_wire::kPictureMaxWidth == 460 && trivia_wire::kPictureMaxHeight == 260);
  struct Case {
    int w, h;          // as imported
    int want_w, want_h;  // as stored
    Uint8 alpha;
  };
  // The scale is the smaller of 460/w and 260/h, and never above 1. 1000 x 200 takes 0.46 and
  // becomes 460 x 92; 461 x 260 gives a height of 259.4, stored as 259. 300 x 200 already fits and
  // is not enlarged.
  const Case cases[] = {
      {920, 520, 460, 260, 255},  {1000, 200, 460, 92, 255}, {100, 1000, 26, 260, 255},
      {4096, 4096, 260, 260, 255}, {461, 260, 460, 259, 255}, {460, 260, 460, 260, 255},
      {300, 200, 300, 200, 255},  {40, 30, 40, 30, 0},      {900, 100, 460, 51, 128},
  };
  std::string csv = kPackHeader;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    // Positions start at 10, because 1 and 2 would update the questions from SetUp.
    csv += std::to_string(10 + i) + ",Q" + std::to_string(i) + "?,A,B,C,D," + name + ",CC0\n";
    write_file(dir_ / "sizes" / name, rgba_png(cases[i].w, cases[i].h, cases[i].alpha));
  }
  write_file(dir_ / "sizes/questions.csv", csv);
  auto r = admin(db(), {"import", pack("sizes")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Six of the nine exceed the box; 460 x 260, 300 x 200 and 40 x 30 keep their size and are not
  // counted.
  EXPECT_NE(r.out.find("6 pictures scaled down to fit 460 x 260, aspect kept"), std::string::npos) << r.out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string png = from_hex(query_one(
        db(), "SELECT hex(b.png) FROM pictures p JOIN questions q ON q.id = p.question_id "
            "JOIN picture_bytes b ON b.digest = p.digest WHERE q.position = " +
                  std::to_string(10 + i)));
    // The memory stream reads straight from png, which must stay alive until the load returns. The
    // final 1 makes IMG_Load_RW close the stream.
    SDL_Surface* s = IMG_Load_RW(SDL_RWFromConstMem(png.data(), static_cast<int>(png.size())), 1);
    ASSERT_NE(s, nullptr) << c.w << " x " << c.h;
    EXPECT_EQ(s->w, c.want_w) << c.w << " x " << c.h;
    EXPECT_EQ(s->h, c.want_h) << c.w << " x " << c.h;
    // No alpha mask means no alpha channel. The fully transparent 40 x 30 picture shows that this
    // holds for pictures that need no scaling too.
    EXPECT_EQ(s->format->Amask, 0u) << c.w << " x " << c.h;
    // Black at the given alpha laid over white: a grey, the same in every channel.
    SDL_LockSurface(s);
    const Uint8 first = static_cast<const Uint8*>(s->pixels)[0];
    SDL_UnlockSurface(s);
    // Alpha 255 stays black (0), 128 gives 127 and 0 gives white (255); the tolerance of 1 allows
    // for rounding in the blend.
    EXPECT_NEAR(first, 255 - c.alpha, 1) << c.w << " x " << c.h;
    SDL_FreeSurface(s);
  }
}

}  // namespace
}  // namespace server_test
