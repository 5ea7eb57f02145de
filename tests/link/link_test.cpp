// The game's five exchanges over a scripted server on loopback: what each sends, and what each
// completion makes of what comes back.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/backend/runner/dump.h"
#include "engine/media/texture_cache.h"
#include "engine/net/http_log.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/scene/director.h"
#include "engine/scene/label.h"
#include "engine/scene/sprite.h"
#include "engine/store/key_value_store.h"
#include "game/net/trivia_link.h"
#include "game/profile/profile.h"
#include "tests/link/link_fixture.h"
#include "tests/support/process.h"

namespace {

using link_test::Reply;
using link_test::SeenRequest;
using namespace ridori;
namespace keys = ridori::keys;

// Made into std::string once, so that the tests can join reply bodies with + and still follow the
// wire constants.
const std::string M(trivia_wire::kResultMarker);
const std::string S(trivia_wire::kFieldSeparator);

// GoogleTest builds a new object for each TEST_F, so the server, the key and the recorder's
// counters start afresh. Within one test they carry on from case to case.
class Link : public ::testing::Test, public link_test::LinkFixture {
 protected:
  engine::KeyValueStore& profile() { return *engine::KeyValueStore::shared(); }
  // The key is random per run, so expected bodies carry @KEY@ where it belongs. The loop ends
  // because the key is lowercase hex and can't bring in another @KEY@; a text without the token,
  // such as a picture's empty body, comes back unchanged.
  std::string subst_key(std::string s) {
    for (std::size_t p; (p = s.find("@KEY@")) != std::string::npos;) s.replace(p, 5, key);
    return s;
  }
};

// One row of the exchange table. The rows run in order on one profile, so a row may rely on what
// an earlier one stored: register_later writes a level and sends the device id left by
// register_fresh_install.
struct ExchangeCase {
  const char* name;
  std::function<void(engine::KeyValueStore&)> prepare;
  // This is the shape of send_register, send_question and send_report, which go into the table
  // directly; the count and the pictures take no profile and are wrapped in lambdas that drop it.
  std::function<void(engine::Node*, engine::KeyValueStore&, net::Completion)> send;
  std::string target, body, tag;
};

TEST_F(Link, EveryExchangeSendsItsPathAndBodyAsAPost) {
  const ExchangeCase cases[] = {
      {"register_fresh_install",
       [](auto& p) {
         p.write_string(keys::device_id, "x7Gq2");
         p.write_string(keys::device_type, "Android");
         // Registering sends the stored level less one: 1 goes out as level=0, and 12 in the next
         // row as level=11.
         p.write_int(keys::level, 1);
       },
       net::send_register, "/trivia/mobile_get_user.php",
       "device_id=x7Gq2&device_type=Android&game=RIDORI&category_id=135&level=0&key=@KEY@", ""},
      {"register_later", [](auto& p) { p.write_int(keys::level, 12); }, net::send_register,
       "/trivia/mobile_get_user.php",
       "device_id=x7Gq2&device_type=Android&game=RIDORI&category_id=135&level=11&key=@KEY@", ""},
      {"count", [](auto&) {}, [](auto* n, auto&, auto done) { net::send_count(n, done); },
       "/trivia/mobile_get_trivia_count.php", "category_id=135&key=@KEY@", ""},
      {"question_fresh_install",
       [](auto& p) {
         // With nothing solved the field is still sent, with an empty value, and the open question
         // goes out as 0.
         p.write_string(keys::completed_trivia_id, "");
         p.write_int(keys::current_trivia_id, 0);
       },
       net::send_question, "/trivia/mobile_get_question.php",
       "android=android&category=135&completed_trivia_id=&current_id=0&key=@KEY@", ""},
      {"question_with_solved_and_open",
       [](auto& p) {
         // The stored list goes out as it is, with its leading comma and with no comma
         // percent-encoded.
         p.write_string(keys::completed_trivia_id, ",57,1022,86");
         p.write_int(keys::current_trivia_id, 90);
       },
       net::send_question, "/trivia/mobile_get_question.php",
       "android=android&category=135&completed_trivia_id=,57,1022,86&current_id=90&key=@KEY@", ""},
      {"report_after_one_correct_answer",
       [](auto& p) {
         // The report sends the level as stored, 2 as level=2, unlike registering, which takes one
         // off.
         p.write_int(keys::user_id, 4711);
         p.write_int(keys::level, 2);
       },
       net::send_report, "/trivia/mobile_report_solved_count.php", "user_id=4711&level=2&key=@KEY@", ""},
      {"picture_9999", [](auto&) {}, [](auto* n, auto&, auto done) { net::send_picture(n, 9999, done); },
       "/trivia/trivia_images/0/99/9999.png", "", "9999.png"},
      {"picture_10000", [](auto&) {}, [](auto* n, auto&, auto done) { net::send_picture(n, 10000, done); },
       "/trivia/trivia_images/1/100/10000.png", "", "10000.png"},
  };
  // One reply serves all rows, pictures included: the recorder counts completions and decodes no
  // body.
  answer(Reply::text(M + "1"));
  for (const ExchangeCase& c : cases) {
    c.prepare(profile());
    // Counted before sending, so that the check below proves this row caused exactly one request,
    // neither none nor a repeat.
    const std::size_t before = server.requests().size();
    c.send(node.get(), profile(), recorder());
    harness.frames(1);
    const auto seen = server.requests();
    // An ASSERT, because the lines below read back(), which would otherwise be an earlier row's
    // request or an element of an empty list.
    ASSERT_EQ(seen.size(), before + 1) << c.name;
    EXPECT_EQ(seen.back().method, "POST") << c.name;
    // The picture rows sit on either side of a folder boundary. The folders are the id divided by
    // 10000 and by 100, without remainder: 9999 gives 0/99 and 10000 gives 1/100.
    EXPECT_EQ(seen.back().target, c.target) << c.name;
    EXPECT_EQ(seen.back().body, subst_key(c.body)) << c.name;
    EXPECT_EQ(engine::http_log().back().tag, c.tag) << c.name;
    EXPECT_EQ(engine::http_log().back().url, server.base_url() + c.target) << c.name;
  }
  // The recorder adds one per completion, so the sum shows that no row went unanswered or
  // completed twice.
  EXPECT_EQ(calls, static_cast<int>(std::size(cases)));
}

// Two outcomes must stay apart: nullopt means there is no usable answer, while 0 is an answer
// whose text gave no number, as with the marker alone or "abc". A marker further into the body
// still counts as an answer, but the 12 behind it is not read and the result is 0. 99999999999 is
// above 2147483647 and gives nullopt rather than a wrapped number, while -2147483648 just fits; it
// is written as -2147483647 - 1 because 2147483648 is no int literal.
TEST_F(Link, IntegerResultsNeedStatus200AndTheMarkerAndFitThirtyTwoBits) {
  const struct {
    Reply reply;
    std::optional<std::int32_t> want;
  } cases[] = {
      {Reply::text(M + "4711"), 4711},
      {Reply::text(M + "4711\r\n"), 4711},
      {Reply::text(M), 0},
      {Reply::text(M + "abc"), 0},
      {Reply::text("<html>" + M + "12"), 0},
      {Reply::text("4711"), std::nullopt},
      {Reply::text(M + "5", 404), std::nullopt},
      {Reply::text(M + "5", 500), std::nullopt},
      {Reply::text(M + "99999999999"), std::nullopt},
      {Reply::text(M + "-2147483648"), -2147483647 - 1},
      {Reply::fault(Reply::Kind::truncated, M + "5"), std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts at a value no row expects. Were it empty at first, the rows that want nullopt would
    // pass even if the completion never ran.
    std::optional<std::int32_t> got = 123;
    answer(c.reply);
    // The lambda writes to a local of this iteration, so the completion has to run inside the
    // frames(1) below.
    net::send_count(node.get(), [&](engine::HttpClient*, engine::HttpResponse* r) { got = net::integer_result(r); });
    harness.frames(1);
    EXPECT_EQ(got, c.want) << c.reply.status << " " << c.reply.body;
  }
}

// One reply to a question request, with what must be decoded from it and what must be left in the
// profile.
struct QuestionCase {
  const char* name;
  Reply reply;
  net::QuestionOutcome outcome;
  std::int32_t id, image;
  std::string text;
  std::int32_t stored_id;  // current_trivia_id afterwards (it was 77 before)
};

// A reply is taken when it has status 200, the marker and a first field that reads as an id of 1
// or more within 32 bits; two fields are enough. "no_question" counts as that outcome when it is
// the whole text after the marker: with a separator behind it, it is read as a first field, gives
// no id and fails.
TEST_F(Link, QuestionResultsWriteAValidIdAndRefuseTheRest) {
  // Six fields, each closed by a separator: the id, the question and four answers. The closing
  // separator matters: "1" plus a separator after these sets has_image to 1, while a bare "1" is
  // not taken as a field and leaves it 0.
  const std::string six = "57" + S + "Q" + S + "A" + S + "B" + S + "C" + S + "D" + S;
  const QuestionCase cases[] = {
      {"seven_fields", Reply::text(M + six + "1" + S), net::QuestionOutcome::question, 57, 1, "Q", 57},
      {"flag_without_separator", Reply::text(M + six + "1"), net::QuestionOutcome::question, 57, 0, "Q", 57},
      {"two_fields", Reply::text(M + "58" + S + "Q" + S), net::QuestionOutcome::question, 58, 0, "Q", 58},
      // Without an id of 1 or more nothing could be solved: a failed load, nothing written.
      {"marker_alone", Reply::text(M), net::QuestionOutcome::failed, 0, 0, "", 77},
      {"no_question", Reply::text(M + "no_question"), net::QuestionOutcome::no_question, 0, 0, "", 77},
      {"no_question_and_separator", Reply::text(M + "no_question" + S), net::QuestionOutcome::failed, 0, 0, "", 77},
      {"id_zero", Reply::text(M + "0" + S + "Q" + S + "A" + S), net::QuestionOutcome::failed, 0, 0, "", 77},
      {"id_negative", Reply::text(M + "-4" + S + "Q" + S), net::QuestionOutcome::failed, 0, 0, "", 77},
      {"no_marker", Reply::text(six), net::QuestionOutcome::failed, 0, 0, "", 77},
      {"status_500_with_marker", Reply::text(M + six, 500), net::QuestionOutcome::failed, 0, 0, "", 77},
      {"id_out_of_range", Reply::text(M + "99999999999" + S + "Q" + S), net::QuestionOutcome::failed, 0, 0, "", 77},
      {"no_response", Reply::fault(Reply::Kind::close), net::QuestionOutcome::failed, 0, 0, "", 77},
  };
  for (const QuestionCase& c : cases) {
    // Set again for each row, because accepted rows overwrite it. No reply carries 77, so an
    // unwanted write can't go unnoticed.
    profile().write_int(keys::current_trivia_id, 77);
    answer(c.reply);
    // A new question per row, so that a refused reply is seen to leave id 0, image 0 and no text,
    // not the values of the row before.
    net::Question q;
    std::optional<net::QuestionOutcome> got;
    net::send_question(node.get(), profile(), [&](engine::HttpClient*, engine::HttpResponse* r) {
      got = net::question_result(r, &q, profile());
    });
    harness.frames(1);
    // An empty value means that the completion never ran; the test stops here before *got is read.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.outcome) << c.name;
    EXPECT_EQ(q.trivia_id, c.id) << c.name;
    EXPECT_EQ(q.has_image, c.image) << c.name;
    EXPECT_EQ(q.question_text, c.text) << c.name;
    EXPECT_EQ(profile().read_int(keys::current_trivia_id), c.stored_id) << c.name;
  }
}

// Picture bytes made with SDL_image: `format` "png" (with alpha) or "jpg".
std::string picture_bytes(int w, int h, SDL_Color colour, const std::string& format, const std::string& dir) {
  // RGBA32 keeps the bytes in the order R, G, B, A on any machine, whatever its byte order.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, colour.r, colour.g, colour.b, colour.a));
  // The name depends on the format alone, so a second call with the same directory overwrites the
  // file. That is harmless, as the bytes are returned, not the path.
  const std::string file = dir + "/made." + format;
  if (format == "png")
    IMG_SavePNG(s, file.c_str());
  else
    IMG_SaveJPG(s, file.c_str(), 95);
  SDL_FreeSurface(s);
  return testing_support::read_file(file);
}

// The pixels a sprite's picture shows, decoded from the file it was read from (the renderer decodes
// that file when it makes the texture; the cache keeps no pixels).
std::vector<std::uint8_t> shown_pixels(const engine::Sprite& sprite) {
  engine::Image image;
  // An EXPECT, since ASSERT can't be used in a function that returns a value. The caller must have
  // checked that the sprite has a picture.
  EXPECT_TRUE(image.load_file(sprite.picture()->path));
  EXPECT_EQ(image.width(), sprite.picture()->image.width());
  return image.pixels();
}

// A PNG signature and header declaring w x h, and nothing a decoder could use.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  // The length is given because the literal holds zero bytes, at which it would otherwise end: 8
  // bytes of signature, 4 of chunk length and 4 of chunk name make 16.
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // PNG stores its numbers with the highest byte first: 4097 becomes 00 00 10 01.
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xff);
  // Eight bits per channel, RGBA, and the three remaining header fields zero. The text after it
  // takes the place of the checksum, so the header is well formed in its sizes alone.
  b += std::string("\x08\x06\0\0\0", 5) + "CRC!" + std::string(64, '\0');
  return b;
}

// A picture that passes must give a sprite and a file; one that is refused must give neither. The
// reply's status, its declared size and its decoding are each put to the test.
TEST_F(Link, PicturesAreCheckedStoredWithoutAlphaAndShown) {
  const std::string dir = testing_support::make_temp_dir();
  // Half transparent on purpose: a stored file without alpha then proves that the picture was
  // written anew and not copied from the reply.
  const std::string png = picture_bytes(3, 2, {200, 10, 20, 128}, "png", dir);
  const std::string jpg = picture_bytes(16, 8, {10, 200, 20, 255}, "jpg", dir);
  // Each row has its own id and so its own file, which keeps the existence check from seeing a
  // file of an earlier row. The damaged PNG keeps 40 bytes: the signature and the whole header
  // chunk take 33, so its size reads well and the failure comes later.
  struct Case {
    const char* name;
    Reply reply;
    int id;
    bool shown;
    int w, h;
  } cases[] = {
      {"png_with_alpha", Reply::text(png), 57, true, 3, 2},
      {"jpeg", Reply::text(jpg), 58, true, 16, 8},
      {"declares_100000_square", Reply::text(png_header(100000, 100000)), 59, false, 0, 0},
      {"one_pixel_too_wide", Reply::text(png_header(4097, 1)), 60, false, 0, 0},
      {"not_an_image", Reply::text("COUPONRESULT###:no picture here"), 61, false, 0, 0},
      {"damaged_after_the_header", Reply::text(png.substr(0, 40)), 62, false, 0, 0},
      {"status_404", Reply::text(png, 404), 63, false, 0, 0},
      {"no_response", Reply::fault(Reply::Kind::close), 64, false, 0, 0},
  };
  for (const Case& c : cases) {
    answer(c.reply);
    // Declared outside the completion, so that the sprite is still held when the checks below look
    // at it.
    engine::RefPtr<engine::Sprite> sprite;
    net::send_picture(node.get(), c.id, [&](engine::HttpClient*, engine::HttpResponse* r) {
      sprite.reset(net::picture_result(r));
    });
    harness.frames(1);
    const std::string file = engine::FileUtils::instance().writable_path() + trivia_wire::picture_file_name(c.id);
    EXPECT_EQ(static_cast<bool>(sprite), c.shown) << c.name;
    EXPECT_EQ(std::filesystem::exists(file), c.shown) << c.name;
    // A refused picture has no sprite or file to look into; the two checks above were all there is
    // for it.
    if (!sprite) continue;
    EXPECT_EQ(sprite->picture_name(), file);
    ASSERT_TRUE(sprite->picture()) << c.name;
    EXPECT_EQ(sprite->picture()->image.width(), c.w);
    EXPECT_EQ(sprite->picture()->image.height(), c.h);
    const std::string stored = testing_support::read_file(file);
    // Guards the index below, which would otherwise read past the end of a short file.
    ASSERT_GT(stored.size(), 26u);
    // The colour type is at offset 25: 8 bytes of signature, 8 of chunk length and name, 8 of
    // width and height, 1 of bit depth. 2 is RGB, 6 would be RGBA. The JPEG must pass too, so it
    // is stored as a PNG as well.
    EXPECT_EQ(stored[25], 2) << c.name << ": colour type RGB, no alpha channel";
  }
  for (const auto& f : engine::FileUtils::instance().writable_files())
    EXPECT_EQ(f.name.find(".tmp"), std::string::npos) << f.name;
  testing_support::remove_tree(dir);
}

// A relative data directory is made absolute at start: a picture saved there is shown from that
// file, not looked up among the content folders under its relative name.
TEST(LinkFiles, ARelativeDataDirectoryIsMadeAbsoluteAndItsPicturesAreShown) {
  // The current directory belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  const std::filesystem::path before = std::filesystem::current_path();
  const std::string dir = testing_support::make_temp_dir();
  std::filesystem::current_path(dir);
  {
    testing_support::HarnessOptions options;
    // Relative and with a ".." in it: the expected path below is absolute and has the "data/.."
    // folded away.
    options.data_dir = "data/../ridori";
    // Built by hand in a plain TEST, because the options and the current directory must be set
    // before the engine starts. The inner block ends the engine before the directory is left and
    // removed.
    link_test::LinkFixture f(options);
    EXPECT_EQ(engine::FileUtils::instance().writable_path(), dir + "/ridori/");
    f.answer(Reply::text(picture_bytes(6, 4, {1, 2, 3, 255}, "png", dir)));
    engine::RefPtr<engine::Sprite> sprite;
    net::send_picture(f.node.get(), 57, [&](engine::HttpClient*, engine::HttpResponse* r) {
      sprite.reset(net::picture_result(r));
    });
    f.harness.frames(1);
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->picture_name(), dir + "/ridori/57.png");
    ASSERT_TRUE(sprite->picture());
    EXPECT_EQ(sprite->picture()->image.width(), 6);
  }
  std::filesystem::current_path(before);
  testing_support::remove_tree(dir);
}

// The file name depends on the id alone, so a second download of 57 meets both the file and the
// cached picture of the first. Red and then blue shows which of the two is on screen.
TEST_F(Link, APictureDownloadedAgainReplacesTheFileAndTheShownPicture) {
  const std::string dir = testing_support::make_temp_dir();
  // Zero is no picture's id here: the first round checks that as well, the second that the new
  // picture has an id of its own and not the cached one.
  std::uint64_t first_id = 0;
  for (const SDL_Color colour : {SDL_Color{255, 0, 0, 255}, SDL_Color{0, 0, 255, 255}}) {
    answer(Reply::text(picture_bytes(2, 2, colour, "png", dir)));
    engine::RefPtr<engine::Sprite> sprite;
    net::send_picture(node.get(), 57, [&](engine::HttpClient*, engine::HttpResponse* r) {
      sprite.reset(net::picture_result(r));
    });
    harness.frames(1);
    ASSERT_TRUE(sprite && sprite->picture());
    const std::vector<std::uint8_t> px = shown_pixels(*sprite);
    ASSERT_FALSE(px.empty());
    // Bytes 0 and 2 of the first pixel are red and blue: 255 and 0 in the first round, 0 and 255
    // in the second.
    EXPECT_EQ(px[0], colour.r);
    EXPECT_EQ(px[2], colour.b);
    EXPECT_NE(sprite->picture()->id, first_id);
    first_id = sprite->picture()->id;
  }
  // A file that cannot be written leaves the question without a picture and no debris behind.
  std::filesystem::create_directory(engine::FileUtils::instance().writable_path() + "58.png");
  answer(Reply::text(picture_bytes(2, 2, {1, 2, 3, 255}, "png", dir)));
  // The check for no picture sits inside the completion, so without this flag a completion that
  // never ran would pass.
  bool called = false;
  net::send_picture(node.get(), 58, [&](engine::HttpClient*, engine::HttpResponse* r) {
    called = true;
    EXPECT_EQ(net::picture_result(r), nullptr);
  });
  harness.frames(1);
  EXPECT_TRUE(called);
  for (const auto& f : engine::FileUtils::instance().writable_files())
    EXPECT_EQ(f.name.find(".tmp"), std::string::npos) << f.name;
  testing_support::remove_tree(dir);
}

// A full or failing disk at any step of writing a picture: no picture, the earlier file of that
// name as it was, no temporary file left; the next download that can be written is shown.
TEST_F(Link, APictureThatCannotBeWrittenIsNoPictureAndLeavesTheEarlierFile) {
  const std::string dir = testing_support::make_temp_dir();
  const std::string file = engine::FileUtils::instance().writable_path() + trivia_wire::picture_file_name(57);
  // Downloads picture 57 in the given colour and returns its sprite, or an empty pointer if there
  // is no picture.
  const auto download = [&](SDL_Color colour) {
    answer(Reply::text(picture_bytes(4, 4, colour, "png", dir)));
    engine::RefPtr<engine::Sprite> sprite;
    net::send_picture(node.get(), 57, [&](engine::HttpClient*, engine::HttpResponse* r) {
      sprite.reset(net::picture_result(r));
    });
    harness.frames(1);
    return sprite;
  };
  // Puts the red picture in place as the earlier file; the failing downloads below are blue, so a
  // replaced file would differ in its bytes.
  ASSERT_TRUE(download({255, 0, 0, 255}));
  const std::string before = testing_support::read_file(file);
  const auto files_before = engine::FileUtils::instance().writable_files();
  // The steps in the order create, write, sync, rename, each with an error number the system could
  // give there.
  struct Case {
    const char* name;
    engine::FileStep step;
    int error;
  } cases[] = {
      {"read_only_at_create", engine::FileStep::open, EROFS},
      {"full_at_write", engine::FileStep::write, ENOSPC},
      {"io_error_at_sync", engine::FileStep::sync, EIO},
      {"full_at_sync", engine::FileStep::sync, ENOSPC},
      {"rename_fails", engine::FileStep::rename, EACCES},
  };
  for (const Case& c : cases) {
    // Must end at exactly 1: with 0 the step was never reached and the row proved nothing, with
    // more the write was tried again.
    int injected = 0;
    engine::set_file_fault([&](engine::FileStep step, std::size_t) {
      // Returning 0 lets a step go ahead; any other value is the error it fails with.
      if (step != c.step) return 0;
      ++injected;
      return c.error;
    });
    EXPECT_FALSE(download({0, 0, 255, 255})) << c.name;
    // Taken out before the checks and before this iteration ends, as the hook refers to the
    // injected count and the row by reference.
    engine::set_file_fault({});
    EXPECT_EQ(injected, 1) << c.name;
    EXPECT_EQ(testing_support::read_file(file), before) << c.name << ": the earlier picture is kept";
    const auto files_after = engine::FileUtils::instance().writable_files();
    // An ASSERT, so that the loop below can use one index for both lists.
    ASSERT_EQ(files_after.size(), files_before.size()) << c.name << ": no temporary file left";
    for (std::size_t i = 0; i < files_after.size(); ++i) EXPECT_EQ(files_after[i].name, files_before[i].name);
  }
  const engine::RefPtr<engine::Sprite> shown = download({0, 0, 255, 255});
  ASSERT_TRUE(shown && shown->picture()) << "the disk is back: the next picture is written and shown";
  EXPECT_EQ(shown_pixels(*shown).at(2), 255);
  EXPECT_NE(testing_support::read_file(file), before);
  testing_support::remove_tree(dir);
}

// Each question brings its own picture: one no longer shown leaves the picture cache when the next
// arrives (a long session would otherwise keep every picture it ever showed), one still shown stays.
TEST_F(Link, PicturesOfEarlierQuestionsLeaveTheCacheOnceNothingShowsThem) {
  const std::string dir = testing_support::make_temp_dir();
  const auto download = [&](int id) {
    answer(Reply::text(picture_bytes(8, 8, {9, 9, 9, 255}, "png", dir)));
    engine::RefPtr<engine::Sprite> sprite;
    net::send_picture(node.get(), id, [&](engine::HttpClient*, engine::HttpResponse* r) {
      sprite.reset(net::picture_result(r));
    });
    harness.frames(1);
    return sprite;
  };
  const std::string writable = engine::FileUtils::instance().writable_path();
  // Asks the cache by path. If the picture is no longer there, this reads the file again under a
  // new id, so comparing ids tells a kept picture from a dropped one.
  const auto cached_id = [&](int id) {
    return engine::TextureCache::instance().get(writable + trivia_wire::picture_file_name(id))->id;
  };
  // Held to the end of the test, which makes 70 the picture still shown.
  engine::RefPtr<engine::Sprite> shown = download(70);
  const std::uint64_t first = download(71)->picture()->id;  // not kept by anyone after this line
  // The arrival of 72 is what lets 71 go; its own sprite is dropped at once.
  download(72);
  EXPECT_EQ(cached_id(70), shown->picture()->id) << "a picture still shown stays cached";
  EXPECT_NE(cached_id(71), first) << "a picture nobody shows was dropped and is read afresh";
  testing_support::remove_tree(dir);
}

// A request without a key must still run its completion, with a null response, or the caller would
// wait for good.
TEST_F(Link, WithoutAnAccessKeyNothingLeavesAndEachRequestFailsQuietly) {
  // A changed copy: the fixture's own settings keep their key.
  ridori::Settings no_key = settings;
  no_key.access_key.clear();
  use_settings(no_key);
  // The server would answer with success, so a request that did get out would show in has_response
  // as well as in the server's list.
  answer(Reply::text(M + "1"));
  net::send_register(node.get(), profile(), recorder());
  net::send_count(node.get(), recorder());
  net::send_picture(node.get(), 5, recorder());
  harness.frames(1);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(has_response);
  EXPECT_TRUE(server.requests().empty());
  for (const auto& e : engine::http_log()) EXPECT_EQ(e.outcome, "no_response: no access key in the settings");
}

// Bytes from outside that are not UTF-8 (a stored value, a key, a file in the data directory, a
// label's text) are written as U+FFFD: the dump is always one well-formed JSON file.
TEST_F(Link, TheDumpIsValidJsonWhateverBytesItHolds) {
  const std::string bad[] = {"\xff\xfe", "\xc0\xaf" /* overlong '/' */, "\xed\xa0\x80" /* a surrogate */,
                             "\xe2\x82" /* cut short */, "\xf4\x90\x80\x80" /* past U+10FFFF */};
  // The bad bytes stand between two letters, which shows that the text around them survives.
  for (std::size_t i = 0; i < std::size(bad); ++i) profile().write_string("k" + std::to_string(i), "a" + bad[i] + "b");
  // Valid two-byte UTF-8 in both key and value, to show that not everything outside ASCII is
  // replaced.
  profile().write_string("caf\xc3\xa9", "caf\xc3\xa9");
  profile().write_int("key\xff", 1);
  testing_support::write_file(engine::FileUtils::instance().writable_path() + "\xff.png", "x");
  engine::Scene* scene = engine::Scene::create();
  scene->add_child(engine::SystemLabel::create("Q\xff?", "Arial", 12));
  engine::Director::instance().run_with_scene(scene);
  harness.frames(1);
  const std::string path = harness.data_dir() + "/state.json";
  std::string error;
  ASSERT_TRUE(engine::write_state_dump(path, 0, &error)) << error;
  const auto dump = nlohmann::json::parse(testing_support::read_file(path));
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  const auto& p = dump["profile"];
  // Neither ff nor fe can occur in UTF-8, and each is replaced by itself, so two bytes give two
  // U+FFFD.
  EXPECT_EQ(p["k0"], "a" + r + r + "b");
  EXPECT_EQ(p["caf\xc3\xa9"], "caf\xc3\xa9") << "valid UTF-8 is kept as it is";
  EXPECT_EQ(p["key" + r], 1);
  // Starts at 1 because k0 was compared exactly. For the others the number of U+FFFD is left open:
  // there must be one at least, and none of the bytes the bad sequences start with. U+FFFD is ef
  // bf bd and has none of those itself.
  for (std::size_t i = 1; i < std::size(bad); ++i) {
    const std::string v = p["k" + std::to_string(i)];
    EXPECT_EQ(v.find_first_of("\xc0\xed\xe2\xf4"), std::string::npos) << v;
    EXPECT_NE(v.find(r), std::string::npos) << v;
  }
  EXPECT_EQ(dump["scene"]["children"][0]["text"], "Q" + r + "?");
  bool listed = false;
  for (const auto& f : dump["writable_files"]) listed = listed || f["name"] == r + ".png";
  EXPECT_TRUE(listed);
}

TEST_F(Link, TheKeyIsInNoLogLineAndRedactedInTheDump) {
  std::string lines;
  // Lowered to debug so that the most talkative lines are searched for the key too.
  engine::log::set_threshold(engine::log::Level::debug);
  engine::log::set_sink([&](engine::log::Level, const std::string& tag, const std::string& text) {
    lines += tag + ": " + text + "\n";
  });
  answer(Reply::text(M + "9"));
  profile().write_int(keys::user_id, 3);
  net::send_register(node.get(), profile(), recorder());
  net::send_count(node.get(), recorder());
  net::send_question(node.get(), profile(), recorder());
  net::send_report(node.get(), profile(), recorder());
  harness.frames(1);
  // The sink writes to a local string, so it is removed before the test returns; the threshold
  // goes back to info for later tests.
  engine::log::set_sink({});
  engine::log::set_threshold(engine::log::Level::info);
  EXPECT_EQ(calls, 4);
  // Comes before the search for the key, which an empty log would pass as well.
  EXPECT_NE(lines.find("mobile_get_user.php"), std::string::npos) << "the requests were logged";
  EXPECT_EQ(lines.find(key), std::string::npos) << lines;
  const std::string dump = engine::state_dump_json(0);
  EXPECT_EQ(dump.find(key), std::string::npos);
  const auto http = nlohmann::json::parse(dump)["http"];
  // One entry for each of the four requests above, so the loop below can't pass on an empty list.
  ASSERT_EQ(http.size(), 4u);
  for (const auto& e : http) {
    const std::string body = e["body"];
    // The field stays visible with its value replaced, which shows that the key was sent and
    // hidden, not left out.
    EXPECT_NE(body.find("key=<redacted>"), std::string::npos) << body;
    EXPECT_EQ(e["status"], 200);
    EXPECT_EQ(e["outcome"], "ok");
  }
}

}  // namespace
