/*
 * Turns a directory's questions.csv and the pictures it names into a list of good questions and a
 * list of issues. A missing file or a wrong header ends the work at once with a single issue.
 * Otherwise read_pack checks the text of the rows on the calling thread, then lets several threads
 * check, re-encode and, given a spool, store the pictures. Each row has its own slot in a vector
 * sized once, so the threads write their results without a lock. After they are joined, the slots
 * are walked in file order and each becomes a question or one joined issue.
 */
#include "admin/pack.h"

#include <SDL_image.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "admin/csv.h"
#include "admin/picture.h"
#include "protocol/trivia_wire.h"

namespace trivia_pack {
namespace {

constexpr std::uintmax_t kMaxPictureFileBytes = 32 * 1024 * 1024;
constexpr std::uintmax_t kMaxCsvBytes = 256 * 1024 * 1024;
constexpr const char* kColumns[] = {"position", "question", "correct", "wrong1",
                                    "wrong2",   "wrong3",   "picture", "licence"};

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// The size is checked before the content is read, so an oversized file is refused without being
// loaded. On failure `out` keeps its old value and `error` holds a phrase that the callers put
// after the file's name.
bool read_file(const std::filesystem::path& p, std::uintmax_t max, std::string& out,
               std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) {
    error = "missing";
    return false;
  }
  auto size = std::filesystem::file_size(p, ec);
  if (ec || size > max) {
    error = ec ? ec.message() : "larger than " + std::to_string(max) + " bytes";
    return false;
  }
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) {
    error = "cannot be read";
    return false;
  }
  out = ss.str();
  return true;
}

// A picture name must stay inside the pack: relative, no "..", no empty parts.
bool safe_relative(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
  std::filesystem::path p(name);
  // A name with a trailing slash, such as "pics/", iterates with an empty last part and is refused
  // here.
  for (const auto& part : p) {
    if (part == ".." || part.empty()) return false;
  }
  return true;
}

// True when `name`, resolved with every symbolic link followed, still lies inside `dir`.
bool stays_inside(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  auto root = std::filesystem::canonical(dir, ec);
  if (ec) return false;
  // weakly_canonical accepts a path that does not exist, so a missing picture passes here and is
  // reported by read_file.
  auto target = std::filesystem::weakly_canonical(dir / name, ec);
  if (ec) return false;
  auto r = root.begin();
  auto t = target.begin();
  // Comparing part by part keeps /data/pack2 from counting as inside /data/pack, as a plain text
  // prefix would.
  for (; r != root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  return t != target.end();
}

// True when `text` holds a control character other than a line feed (a carriage return is
// accepted only as part of a CRLF line end): C0 controls, DEL, and the C1 controls U+0080-U+009F.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// Accepts an optional minus sign and 1 to 15 digits, nothing else: "+5", " 5" and "-" give
// nothing. Fifteen digits stay below 10^15, so the sum cannot overflow. Leading zeros are dropped,
// so "007" and "7" are the same position.
std::optional<std::int64_t> position_value(const std::string& s) {
  std::string_view v = s;
  bool negative = !v.empty() && v.front() == '-';
  if (negative) v.remove_prefix(1);
  if (v.empty() || v.size() > 15) return std::nullopt;
  std::int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    std::uint32_t cp;
    // C0 and C1 could only begin overlong forms and F5 upwards only values past U+10FFFF, so
    // neither is a lead byte here. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    if (c >= 0xC2 && c <= 0xDF) extra = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, cp = c & 0x07;
    else return false;
    if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 has the right shape but decodes to 0,
    // below the 0x800 that needs three bytes.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

Pack read_pack(const std::filesystem::path& dir,
               const std::function<void(std::size_t, std::size_t)>& progress, PictureSpool* spool,
               unsigned threads) {
  Pack pack;
  std::string text, error;
  if (!read_file(dir / "questions.csv", kMaxCsvBytes, text, error)) {
    pack.issues.push_back({0, "questions.csv: " + error});
    return pack;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);  // a byte order mark is not the header
  auto records = parse_csv(text);
  // Swapping with an empty string gives the memory back; clear() would keep the capacity while the
  // pictures are processed.
  std::string().swap(text);
  if (records.empty() || !records[0].error.empty() ||
      records[0].fields != std::vector<std::string>(std::begin(kColumns), std::end(kColumns))) {
    pack.issues.push_back({1, std::string("header must be exactly ") + kPackHeader});
    return pack;
  }
  const std::size_t total = records.size() - 1;

  // First every row's text, in order; the pictures are left for the threads below.
  struct Row {
    std::size_t line = 0;
    std::vector<std::string> problems;
    trivia_store::PackQuestion question;
    std::string picture;  // the file name, when the row has one
    bool scaled = false;
  };
  // Must not be resized after this: the threads hold references to its elements.
  std::vector<Row> rows(total);
  std::vector<std::size_t> with_picture;  // indexes into rows
  std::map<std::int64_t, std::size_t> seen_positions;
  for (std::size_t r = 1; r < records.size(); ++r) {
    CsvRecord& rec = records[r];
    Row& row = rows[r - 1];
    row.line = rec.line;
    if (!rec.error.empty()) {
      row.problems.push_back(rec.error);
      continue;
    }
    // The checks below index f[0] to f[7], so a row of any other length has to stop here.
    if (rec.fields.size() != 8) {
      row.problems.push_back("expected 8 fields, found " + std::to_string(rec.fields.size()));
      continue;
    }
    auto& f = rec.fields;
    std::vector<std::string>& problems = row.problems;
    for (std::size_t k = 0; k < 8; ++k) {
      if (!valid_utf8(f[k])) problems.push_back(std::string(kColumns[k]) + " is not valid UTF-8");
      if (has_control(f[k])) problems.push_back(std::string(kColumns[k]) + " contains a control character");
      if (f[k].find(trivia_wire::kFieldSeparator) != std::string::npos ||
          f[k].find(trivia_wire::kResultMarker) != std::string::npos) {
        problems.push_back(std::string(kColumns[k]) + " contains a reserved sequence");
      }
    }
    auto position = position_value(f[0]);
    if (!position) {
      problems.push_back("position is not an integer");
    } else if (auto [it, fresh] = seen_positions.emplace(*position, rec.line); !fresh) {
      problems.push_back("position " + f[0] + " repeats line " + std::to_string(it->second));
    }
    if (blank(f[1])) problems.push_back("question is empty");
    bool answers_present = true;
    for (std::size_t k = 2; k <= 5; ++k) {
      if (blank(f[k])) {
        problems.push_back(std::string(kColumns[k]) + " is empty");
        answers_present = false;
      }
    }
    // Compared only when all four are filled in, so empty answers are not reported as duplicates
    // too. The comparison is by bytes: "Paris" and "paris" are distinct.
    if (answers_present) {
      bool distinct = true;
      for (std::size_t a = 2; a <= 5; ++a)
        for (std::size_t b = a + 1; b <= 5; ++b) distinct = distinct && f[a] != f[b];
      if (!distinct) problems.push_back("the four answers are not distinct");
    }
    if (blank(f[7])) problems.push_back("licence is empty");
    trivia_store::PackQuestion& q = row.question;
    // The 0 is a filler: without a valid position the row already has a problem and is dropped at
    // the end.
    q.position = position.value_or(0);
    q.question = std::move(f[1]);
    q.correct = std::move(f[2]);
    q.wrong1 = std::move(f[3]);
    q.wrong2 = std::move(f[4]);
    q.wrong3 = std::move(f[5]);
    q.licence = std::move(f[7]);
    // A row with text problems still has its picture checked, so one run reports both.
    if (!f[6].empty()) {
      row.picture = std::move(f[6]);
      with_picture.push_back(r - 1);
    }
  }
  std::vector<CsvRecord>().swap(records);

  // The pictures: read, decoded and re-encoded on several threads, each holding one picture at a
  // time, and spooled as they come (only for a row that is good so far).
  std::mutex progress_mutex;
  std::atomic<std::size_t> next{0}, done{0};
  const std::size_t without_pictures = total - with_picture.size();
  auto work = [&] {
    // fetch_add hands each index to exactly one thread, which makes that thread the only one to
    // touch the row.
    for (std::size_t i; (i = next.fetch_add(1)) < with_picture.size();) {
      Row& row = rows[with_picture[i]];
      std::string bytes, png, why;
      if (!safe_relative(row.picture) || !stays_inside(dir, row.picture)) {
        row.problems.push_back("picture " + row.picture + " is not a relative path inside the pack");
      } else if (!read_file(dir / row.picture, kMaxPictureFileBytes, bytes, why)) {
        row.problems.push_back("picture " + row.picture + " " + why);
      } else if (!reencode_picture(bytes, png, why, &row.scaled)) {
        row.problems.push_back(row.picture + ": " + why);
      } else if (row.problems.empty()) {
        trivia_store::PackQuestion& q = row.question;
        if (!spool) {
          q.picture_digest = trivia_store::picture_digest(png);
        } else if (auto ref = spool->append(png, why)) {
          q.picture_digest = std::move(ref->digest);
          q.picture_offset = ref->offset;
          q.picture_size = ref->size;
        } else {
          row.problems.push_back(row.picture + ": " + why);
        }
      }
      const std::size_t finished = done.fetch_add(1) + 1;
      if (progress && finished % 250 == 0) {
        // Rows without a picture count as done from the start: with 1000 rows, 600 of them with
        // pictures, the first call reports 650 of 1000.
        std::lock_guard lock(progress_mutex);
        progress(without_pictures + finished, total);
      }
    }
  };
  // hardware_concurrency may return 0 when the number of cores is unknown.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // There is no use for more threads than pictures: 8 cores and 3 pictures give 3, and no pictures
  // give 0, which skips the block below.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, with_picture.size()));
  if (threads > 0) {
    // The decoders load their libraries on first use, which is not safe from several threads.
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    std::vector<std::thread> workers;
    // Counts from 1 because the calling thread does a share of the work itself.
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    // The loop below reads the rows without a lock, so all threads must have finished.
    for (auto& t : workers) t.join();
  }

  for (Row& row : rows) {
    if (!row.problems.empty()) {
      std::string joined;
      for (const auto& p : row.problems) joined += (joined.empty() ? "" : "; ") + p;
      pack.issues.push_back({row.line, joined});
      continue;
    }
    // Counted here rather than in the threads, so pictures of refused rows are left out and no
    // atomic is needed.
    if (row.scaled) ++pack.scaled_pictures;
    pack.questions.push_back(std::move(row.question));
  }
  if (progress) progress(total, total);
  return pack;
}

}  // namespace trivia_pack
