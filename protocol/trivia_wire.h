// The trivia exchange's wire constants, shared by the game's link and the server.
// Plain constants and one formatting helper; no dependencies beyond the standard library.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace trivia_wire {

// Every usable text response carries this marker; the payload is the body with it removed.
inline constexpr std::string_view kResultMarker = "COUPONRESULT###:";
// Terminates every field of a question payload, the last one included.
inline constexpr std::string_view kFieldSeparator = "^^^%%%&&&";
// The whole payload when a player has no question left in a category.
inline constexpr std::string_view kNoQuestion = "no_question";

inline constexpr std::string_view kRegisterPath = "/trivia/mobile_get_user.php";
inline constexpr std::string_view kCountPath = "/trivia/mobile_get_trivia_count.php";
inline constexpr std::string_view kQuestionPath = "/trivia/mobile_get_question.php";
inline constexpr std::string_view kReportPath = "/trivia/mobile_report_solved_count.php";
inline constexpr std::string_view kPicturePrefix = "/trivia/trivia_images/";

// The game's question category.
inline constexpr std::string_view kCategoryId = "135";
// Fields of a question payload: id, text, correct answer, three wrong answers, picture flag.
inline constexpr int kQuestionFieldCount = 7;
// The largest question picture, in pixels. The game shows a picture at its pixel size in the points
// of a 640-wide layout, between the question text and the answer cards; content/art/STYLE.md works
// the box out. The server delivers nothing larger, and our packs are made to fit it.
inline constexpr int kPictureMaxWidth = 460;
inline constexpr int kPictureMaxHeight = 260;
// Default port of the server and of the game's default server_base_url.
inline constexpr int kDefaultPort = 8135;

// Path of question N's picture: /trivia/trivia_images/(N/10000)/(N/100)/N.png.
inline std::string picture_path(int id) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "/trivia/trivia_images/%i/%i/%i.png", id / 10000, id / 100, id);
  return buf;
}

// File name (and request tag) of question N's picture: "N.png".
inline std::string picture_file_name(int id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%i.png", id);
  return buf;
}

}  // namespace trivia_wire
