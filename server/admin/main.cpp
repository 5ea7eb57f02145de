// ridori-admin: fills and inspects the trivia server's database. See --help.
#include <SDL.h>
#include <SDL_image.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/pack.h"
#include "core/standard_fds.h"
#include "protocol/trivia_wire.h"
#include "store/store.h"

namespace {

// The text repeats values held elsewhere: category 135 is trivia_wire::kCategoryId and 460 x 260
// is kPictureMaxWidth by kPictureMaxHeight. It is a plain literal, so a change to those constants
// has to be made here by hand. The exit statuses at its end are the contract the return values
// below follow.
constexpr const char* kUsage = R"(usage: ridori-admin --db DB COMMAND
       ridori-admin copy --from DB --to DB
       ridori-admin restore --from BACKUP --to DB [--id-margin N]

DB is a SQLite file or a PostgreSQL connection string (postgresql://USER@HOST/NAME, or libpq
"host=... dbname=..."; a password is best kept in ~/.pgpass or PGPASSFILE, not on the command line).

Commands:
  init                         create the database (and its tables) when missing
  import DIR [--category ID] [--threads N]
                               import the pack DIR/questions.csv (default category 135); every
                               row is checked first and nothing is written when one is bad;
                               questions already imported (same category and position) are
                               updated in place and keep their ids. Pictures are re-encoded on N
                               threads (default: one per core) into a temporary file in $TMPDIR
                               (else /var/tmp), then everything is written in one short
                               transaction; a picture already stored with the same bytes is not
                               written again
  count                        active and inactive questions per category
  list                         every question: id, category, position, active, picture, text
  deactivate ID                take question ID out of circulation
  activate ID                  put question ID back into circulation
  players                      every registered player: id, device, type, game, category, level
  delete-player ID             delete player ID's data (their row: device, type, game, category,
                               level); the id is never given to anyone else. Backups made before
                               keep it until they are deleted
  copy --from DB --to DB       copy every question, picture and player (ids kept) into an empty
                               database (a SQLite file is created), SQLite to PostgreSQL or back,
                               in one transaction: all of it or nothing; stop servers writing to
                               the source first
  restore --from BACKUP --to DB [--id-margin N]
                               put BACKUP (a SQLite file, or a PostgreSQL database a dump was
                               restored into) in place of everything DB holds, in one transaction
                               that first stops every other writer of DB (their writes wait and are
                               answered 503 meanwhile; servers reload the questions afterwards),
                               and move the id sequences past every id DB handed out, so that no
                               id goes to a second device. When DB cannot tell (it is missing or
                               empty: the database itself was lost), --id-margin N is required:
                               new ids then start N past the backup's highest (take more than the
                               registrations since the backup was made). A SQLite DB that is
                               missing is created
  --version                    the program's version and the database schema version it uses
  --help                       this text

The pack's header is exactly
  position,question,correct,wrong1,wrong2,wrong3,picture,licence
and `picture` names a PNG or JPEG file relative to DIR (empty: no picture), at most 4096 x 4096.
Pictures are stored as PNG without alpha (transparency laid over white); one larger than the
game's picture box, 460 x 260, is scaled down to fit it with its aspect kept.
A running ridori-server picks up changes within about a second. count, list and players only
read: they work while another process holds the database's write lock.
Exit status: 0 done, 1 refused (bad rows, unknown question or player, a restore that needs
--id-margin), 2 bad arguments or database.
)";

// Callers count on this not returning: the code after a failed check goes on as if the check had
// passed, for instance by reading args[i + 1].
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "ridori-admin: %s (see --help)\n", message.c_str());
  std::exit(2);
}

// Accepts 1 to 64 bytes of printable ASCII with no space, so "135" passes and "my quiz" does not.
bool valid_category(const std::string& c) {
  if (c.empty() || c.size() > 64) return false;
  for (char ch : c) {
    // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, and
    // so below the space, or greater than '~'.
    if (ch <= ' ' || ch > '~') return false;
  }
  return true;
}

// `s` fit for one terminal line: line breaks and tabs become spaces, any other control byte
// (C0, DEL, or a C1 control in UTF-8) becomes '?', so stored text cannot drive the terminal.
std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up compare as 128 to 255. As a negative char they would
    // pass the c < 0x20 test and every non-ASCII letter would turn into '?'.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n' || c == '\r' || c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7f) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out += '?';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Writes each row it is handed into the target's copy load, counting them.
class CountingCopy final : public trivia_store::CopySink {
 public:
  // Only a reference is kept, so the load must outlive this object. Each method counts the row
  // before passing it on and returns the load's own answer, so a refused row is counted too;
  // copy_database prints the counts only after a successful commit.
  explicit CountingCopy(trivia_store::CopyLoad& load) : load_(load) {}
  bool question(const trivia_store::Question& q) override {
    ++questions;
    return load_.question(q);
  }
  bool picture(std::int64_t id, const std::string& png) override {
    ++pictures;
    return load_.picture(id, png);
  }
  bool player(const trivia_store::Player& p) override {
    ++players;
    return load_.player(p);
  }
  std::size_t questions = 0, pictures = 0, players = 0;

 private:
  trivia_store::CopyLoad& load_;
};

// copy (into an empty database) or restore (in place of what `to` holds).
int copy_database(const std::string& from, const std::string& to, bool restore,
                  std::optional<std::int64_t> margin) {
  const char* verb = restore ? "restore" : "copy";
  if (from == to) usage_error(std::string(verb) + ": --from and --to name the same database");
  // Only a file path can be tested for existence; a PostgreSQL string goes straight to open_store.
  if (!trivia_store::is_postgres(from) && !std::filesystem::exists(from)) {
    std::fprintf(stderr, "ridori-admin: no database at %s\n", from.c_str());
    return 2;
  }
  auto source = trivia_store::open_store(from, trivia_store::OpenMode::read_only);
  if (!source) return 2;
  // The highest ids the source has handed out. A copy passes them to the target as they are, and a
  // restore with a margin builds its floor from them.
  const auto source_marks = source->id_marks();
  if (!source_marks) return 2;
  // Returns the exit status for a refusal, 1, so that both places that cannot tell which ids were
  // used can print the message and leave in one statement.
  auto unknown_ids = [&](const char* why) {
    std::fprintf(stderr,
                 "ridori-admin: restore refused, nothing changed: %s %s, so the ids it handed out "
                 "are unknown; give --id-margin N (new ids start N past the backup's highest)\n",
                 trivia_store::printable_db(to).c_str(), why);
    return 1;
  };
  // Has to be worked out before the target is opened, since create mode makes a missing SQLite
  // file and the test would then find it. Refusing on the next line also means that no new file is
  // left behind.
  const bool missing = !trivia_store::is_postgres(to) && !std::filesystem::exists(to);
  if (restore && missing && !margin) return unknown_ids("does not exist");
  auto target = trivia_store::open_store(to, trivia_store::OpenMode::create);
  if (!target) return 2;
  std::unique_ptr<trivia_store::CopyLoad> load;
  if (restore) {
    // The ids the replaced data handed out, as far as DB can tell; the store reads them again
    // under its lock, where none can be added.
    const auto own = target->id_marks();
    if (!own) return 2;
    // A database that exists but has handed out no ids says as little as a missing one, so it
    // needs the margin too. One mark above 0 is enough to go on without it.
    if (own->players == 0 && own->questions == 0 && !margin) return unknown_ids("holds no ids");
    trivia_store::IdMarks floor;
    // With backup marks of 1200 players and 300 questions, a margin of 500 gives a floor of 1700
    // and 800. Without a margin the floor keeps its default and the target's own marks have to do.
    if (margin) floor = {source_marks->players + *margin, source_marks->questions + *margin};
    load = target->begin_restore(floor);
  } else {
    load = target->begin_copy_in(*source_marks);
  }
  if (!load) {
    std::fprintf(stderr, "ridori-admin: %s refused, nothing changed\n", verb);
    // A copy that cannot begin counts as a refusal, 1. For a restore the refusals over unknown ids
    // have already returned 1 above, so a failure here is reported as a database error, 2.
    return restore ? 2 : 1;
  }
  std::fprintf(stderr, "ridori-admin: %s %s %s %s\n", restore ? "restoring" : "copying",
               trivia_store::printable_db(from).c_str(), restore ? "into" : "to",
               trivia_store::printable_db(to).c_str());
  CountingCopy rows(*load);
  // The order matters: commit runs only when copy_out has delivered every row. On either failure
  // the function returns without a completed commit, which is what the "nothing changed" message
  // rests on.
  if (!source->copy_out(rows) || !load->commit()) {
    std::fprintf(stderr, "ridori-admin: %s failed, nothing changed in %s\n", verb,
                 trivia_store::printable_db(to).c_str());
    return 2;
  }
  std::printf("%s %zu questions, %zu pictures, %zu players\n", restore ? "restored" : "copied",
              rows.questions, rows.pictures, rows.players);
  // Read back from the target after the commit, to show where its ids now continue. The marks are
  // the last ids used, hence the + 1: a mark of 1700 prints 1701. If they cannot be read, the line
  // is left out and the status stays 0, because the data is already in place.
  if (auto marks = target->id_marks()) {
    std::printf("new players get ids from %lld, new questions from %lld\n",
                static_cast<long long>(marks->players + 1), static_cast<long long>(marks->questions + 1));
  }
  return 0;
}

// A positive id from the command line, or a usage error.
std::int64_t id_argument(const std::string& command, const std::string& text, const char* what) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a bad number.
  errno = 0;
  const long long id = std::strtoll(text.c_str(), &end, 10);
  // *end catches trailing text such as "12x", errno catches a number too large for long long, and
  // the last test turns away "0" and "-3".
  if (text.empty() || *end != '\0' || errno != 0 || id <= 0) usage_error(command + ": expected " + what);
  return id;
}

// Works in two stages: read_pack checks the whole pack and puts the pictures in the spool, then
// the store takes questions and spool in one call. Every return before that call leaves the
// database untouched. The spool has to live until the store is done, as the pictures are read from
// it.
int import_pack(trivia_store::Store& store, const std::filesystem::path& dir,
                const std::string& category, unsigned threads) {
  std::string csv = (dir / "questions.csv").string();
  std::string error;
  auto spool = trivia_pack::PictureSpool::create(trivia_pack::PictureSpool::default_dir(), error);
  if (!spool) {
    std::fprintf(stderr, "ridori-admin: %s\n", error.c_str());
    return 2;
  }
  // The progress callback stays silent for packs under 500 rows, the same limit as for the
  // "writing" message below. Progress goes to stderr, so stdout carries only the result.
  auto pack = trivia_pack::read_pack(
      dir,
      [](std::size_t done, std::size_t total) {
        if (total >= 500) std::fprintf(stderr, "ridori-admin: checked %zu of %zu rows\n", done, total);
      },
      spool.get(), threads);
  if (pack.issues.size() == 1 && pack.issues[0].line == 0) {
    std::fprintf(stderr, "ridori-admin: import refused: %s/%s, nothing changed\n",
                 dir.string().c_str(), pack.issues[0].message.c_str());
    return 1;
  }
  // All issues are listed before the import is refused, so a pack can be corrected in one go.
  // Those with a row are printed as path:line: message.
  if (!pack.issues.empty()) {
    for (const auto& issue : pack.issues) {
      if (issue.line == 0) std::fprintf(stderr, "%s\n", issue.message.c_str());
      else std::fprintf(stderr, "%s:%zu: %s\n", csv.c_str(), issue.line, issue.message.c_str());
    }
    std::fprintf(stderr, "ridori-admin: import refused: %zu bad rows, nothing changed\n",
                 pack.issues.size());
    return 1;
  }
  if (pack.questions.size() >= 500) {
    std::fprintf(stderr, "ridori-admin: writing %zu questions\n", pack.questions.size());
  }
  // An empty result means the import failed, which is a database error (2) and not a fault in the
  // pack (1).
  auto result = store.import_pack(category, pack.questions, *spool);
  if (!result) {
    std::fprintf(stderr, "ridori-admin: import failed, nothing changed\n");
    return 2;
  }
  std::printf("imported %zu questions into category %s (%zu new, %zu updated)\n",
              pack.questions.size(), category.c_str(), result->inserted, result->updated);
  if (pack.scaled_pictures > 0) {
    std::printf("%zu pictures scaled down to fit %d x %d, aspect kept\n", pack.scaled_pictures,
                trivia_wire::kPictureMaxWidth, trivia_wire::kPictureMaxHeight);
  }
  return 0;
}

}  // namespace

// Runs in stages: collect options and positional words, send copy and restore off on their own,
// check the remaining arguments, open the store, then run the one command. Nearly all argument
// errors are thus found before a database is touched; the ids of activate, deactivate and
// delete-player are parsed after it is open.
int main(int argc, char** argv) {
  // Before anything opens a descriptor: a database socket must never be fd 1 or 2.
  if (!trivia_server::open_standard_descriptors()) return 2;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string db, from, to, threads_text, margin_text;
  std::string category(trivia_wire::kCategoryId);
  std::vector<std::string> rest;
  // Options may stand before or after the command. --help and --version act as soon as they are
  // reached, so they win over mistakes further along the line but not over earlier ones.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args[i] == "--version") {
      std::printf("ridori-admin %s (database schema version %lld)\n", RIDORI_VERSION,
                  static_cast<long long>(trivia_store::kSchemaVersion));
      return 0;
    }
    if (args[i] == "--db" || args[i] == "--category" || args[i] == "--from" || args[i] == "--to" ||
        args[i] == "--threads" || args[i] == "--id-margin") {
      if (i + 1 >= args.size()) usage_error(args[i] + " needs a value");
      // category is the fallback of this chain. An option added to the condition above but not
      // here would silently overwrite the category.
      std::string& value = args[i] == "--db"          ? db
                           : args[i] == "--from"      ? from
                           : args[i] == "--to"        ? to
                           : args[i] == "--threads"   ? threads_text
                           : args[i] == "--id-margin" ? margin_text
                                                      : category;
      // The next word is taken as it is, even when it looks like an option: "--db --help" sets db
      // to "--help" and prints no help. An option given twice keeps its last value.
      value = args[i + 1];
      ++i;
    } else if (args[i].rfind("--", 0) == 0) {
      // Only words starting with two dashes are refused here. "-5" lands among the positional
      // words, and id_argument then rejects it as an id.
      usage_error("unknown option " + args[i]);
    } else {
      rest.push_back(args[i]);
    }
  }
  // These two name their databases with --from and --to, so they leave before the check that
  // requires --db. With an extra word after the command this test fails, and the checks below end
  // in a usage error.
  if (rest.size() == 1 && (rest[0] == "copy" || rest[0] == "restore")) {
    const bool restore = rest[0] == "restore";
    if (from.empty() || to.empty()) usage_error(rest[0] + " needs --from DB and --to DB");
    if (!db.empty()) usage_error(rest[0] + " takes --from and --to, not --db");
    if (!margin_text.empty() && !restore) usage_error("--id-margin belongs to restore");
    // Stays empty when the option is absent, which copy_database treats differently from any
    // number: only then can it refuse for want of a margin.
    std::optional<std::int64_t> margin;
    if (!margin_text.empty()) margin = id_argument("--id-margin", margin_text, "a whole number above 0");
    return copy_database(from, to, restore, margin);
  }
  if (!from.empty() || !to.empty()) usage_error("--from and --to belong to copy and restore");
  if (!margin_text.empty()) usage_error("--id-margin belongs to restore");
  if (db.empty()) usage_error("--db is required");
  if (rest.empty()) usage_error("a command is required");
  if (!valid_category(category)) usage_error("--category: expected 1 to 64 printable characters");
  const std::string& command = rest[0];
  const bool with_id = command == "deactivate" || command == "activate" || command == "delete-player";
  // The command word itself is counted: "import DIR" and "activate 12" make 2, "list" makes 1.
  const std::size_t want = command == "import" || with_id ? 2 : 1;
  // Tested before the number of words, so that a mistyped command is reported as unknown and not
  // as having the wrong number of arguments. A new command has to be added here as well as below.
  if (command != "init" && command != "import" && command != "count" && command != "list" &&
      !with_id && command != "players") {
    usage_error("unknown command " + command);
  }
  if (rest.size() != want) usage_error(command + ": wrong number of arguments");
  // 0 stands for "not given" and reaches read_pack as such; a value from the user is at least 1,
  // so the two cannot be confused.
  unsigned threads = 0;
  if (!threads_text.empty()) {
    if (command != "import") usage_error("--threads belongs to import");
    char* end = nullptr;
    // No errno check is needed: on overflow strtol returns the largest or smallest long, and both
    // lie outside 1 to 256.
    const long n = std::strtol(threads_text.c_str(), &end, 10);
    if (*end != '\0' || n < 1 || n > 256) usage_error("--threads: expected a whole number from 1 to 256");
    threads = static_cast<unsigned>(n);
  }
  // Only init may start from a missing file. For other commands a wrong path ends here with a
  // hint, and no empty database is made from a typing error.
  if (command != "init" && !trivia_store::is_postgres(db) && !std::filesystem::exists(db)) {
    std::fprintf(stderr, "ridori-admin: no database at %s (run init first)\n", db.c_str());
    return 2;
  }

  // Reading commands take no write lock, so they work beside another process's transaction.
  const bool reads = command == "count" || command == "list" || command == "players";
  auto store = trivia_store::open_store(db, command == "init" ? trivia_store::OpenMode::create
                                            : reads           ? trivia_store::OpenMode::read_only
                                                              : trivia_store::OpenMode::existing);
  if (!store) return 2;

  if (command == "init") {
    // Nothing is left to do for init: opening the store in create mode has already made whatever
    // was missing.
    std::printf("database %s ready\n", trivia_store::printable_db(db).c_str());
    return 0;
  }
  if (command == "import") return import_pack(*store, rest[1], category, threads);
  if (command == "deactivate" || command == "activate") {
    const bool active = command == "activate";
    const std::int64_t id = id_argument(command, rest[1], "a question id");
    const long long shown = static_cast<long long>(id);
    // Setting a question to the state it already has counts as success, so a script can repeat the
    // command. Each outcome but failed returns from inside the switch; failed breaks out to the
    // shared error message and status 2.
    switch (store->set_active(id, active)) {
      case trivia_store::ActiveResult::changed:
        std::printf("question %lld %s\n", shown, active ? "activated" : "deactivated");
        return 0;
      case trivia_store::ActiveResult::unchanged:
        std::printf("question %lld was %s already, nothing changed\n", shown, active ? "active" : "inactive");
        return 0;
      case trivia_store::ActiveResult::no_question:
        std::fprintf(stderr, "ridori-admin: no question %lld\n", shown);
        return 1;
      case trivia_store::ActiveResult::failed: break;
    }
    std::fprintf(stderr, "ridori-admin: %s %lld failed (the store said why above), nothing changed\n",
                 command.c_str(), shown);
    return 2;
  }
  if (command == "delete-player") {
    const std::int64_t id = id_argument(command, rest[1], "a player id");
    const long long shown = static_cast<long long>(id);
    // Unlike activate, a repeat is not a success: the second deletion of the same id finds no
    // player and returns 1.
    switch (store->delete_player(id)) {
      case trivia_store::DeleteResult::deleted:
        std::printf("player %lld deleted (backups made before keep it until they are deleted)\n", shown);
        return 0;
      case trivia_store::DeleteResult::no_player:
        std::fprintf(stderr, "ridori-admin: no player %lld, nothing changed\n", shown);
        return 1;
      case trivia_store::DeleteResult::failed: break;
    }
    std::fprintf(stderr, "ridori-admin: delete-player %lld failed (the store said why above), nothing changed\n", shown);
    return 2;
  }
  if (command == "count") {
    // A null result is a failed read and gives 2. An empty list is a valid answer: it prints
    // nothing and gives 0, as it also does for list and players below.
    auto counts = store->counts();
    if (!counts) return 2;
    for (const auto& c : *counts) {
      std::printf("category %s: %lld active, %lld inactive\n", c.category.c_str(),
                  static_cast<long long>(c.active), static_cast<long long>(c.inactive));
    }
    return 0;
  }
  if (command == "list") {
    auto questions = store->all_questions();
    if (!questions) return 2;
    for (const auto& q : *questions) {
      // One row per line with tabs between the columns. one_line turns tabs and line breaks in
      // stored text into spaces, so a question cannot add columns or rows; any new text column
      // needs it too.
      std::printf("%lld\t%s\t%lld\t%s\t%s\t%s\n", static_cast<long long>(q.id), one_line(q.category).c_str(),
                  static_cast<long long>(q.position), q.active ? "active" : "inactive",
                  q.has_picture ? "picture" : "-", one_line(q.question).c_str());
    }
    return 0;
  }
  // Only players can get this far: unknown commands were refused above and each other command has
  // returned.
  auto players = store->players();
  if (!players) return 2;
  for (const auto& p : *players) {
    // The four text columns go through one_line for the same reason as in list; id and level are
    // numbers and need no cleaning. The casts to long long match %lld whatever type std::int64_t
    // is on the platform.
    std::printf("%lld\t%s\t%s\t%s\t%s\t%lld\n", static_cast<long long>(p.id), one_line(p.device_id).c_str(),
                one_line(p.device_type).c_str(), one_line(p.game).c_str(), one_line(p.category).c_str(),
                static_cast<long long>(p.level));
  }
  return 0;
}
