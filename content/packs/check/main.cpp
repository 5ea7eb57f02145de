// ridori-pack-check: holds question packs to the standard every shipped pack meets. See --help.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pack_check.h"

namespace {

// The highlight colour, the 100 pixels and the three window sizes repeat constants in
// pack_check.cpp, so a change there needs one here too.
constexpr const char* kUsage = R"(usage: ridori-pack-check [--content DIR] PACK...

Checks each question pack PACK (PACK/questions.csv and the pictures it names) and prints one line
per finding, "PACK/questions.csv:LINE: what is wrong" (LINE 0: the pack as a whole). A PACK that
holds no questions.csv but directories that do is a directory of packs: each is checked.

A pack passes when
  - `ridori-admin import` takes every row as it stands;
  - each row has four distinct answers, the correct one not among the distractors, compared after
    trimming white space and folding case;
  - no two rows ask the same question with the same picture;
  - no question or answer holds markup, character entities, control or invisible characters,
    doubled white space or white space at its ends, no answer gives two names for one thing
    ("A / B"), and the answers of a row of several words are capitalised alike ("Aruban Florin"
    beside "Caribbean Guilder", not "Caribbean guilder");
  - every picture decodes, fits the question-picture box (460 x 260), has no alpha channel or
    transparent colour, and is the picture of one row only; every file is the list or a picture;
  - the picture of a question that asks what is highlighted ("Which country is highlighted?")
    shows at least 100 pixels of the maps' highlight colour #FF931A (filled or as a ring around
    it), so that what it highlights can be seen;
  - every row has a licence;
  - the question and the four answers fit their text boxes at 640 x 960, 768 x 1024 and
    1080 x 1920 under the game screen's text-size rule (the byte-length sizes, stepping down to
    10u where a text does not fit), measured with the game's own code and font.

Options:
  --content DIR   the built content directory, whose fonts/fonts.conf names the game's fonts
                  (default: $RIDORI_CONTENT_DIR, else ../content beside this program)
  --help          this text

Exit status: 0 every pack passes, 1 findings, 2 bad arguments or set-up (no pack, no fonts).
)";

// Ends the process at once, so callers need no error path of their own. The default status 2 marks
// bad arguments or set-up; findings end in main's return of 1 instead.
[[noreturn]] void fail(const std::string& message, int status = 2) {
  std::fprintf(stderr, "ridori-pack-check: %s\n", message.c_str());
  std::exit(status);
}

// The environment variable wins unless it is empty. Otherwise two path parts are dropped from the
// program's own path, so /opt/game/bin/ridori-pack-check gives /opt/game/content.
std::filesystem::path default_content(const char* argv0) {
  if (const char* env = std::getenv("RIDORI_CONTENT_DIR"); env && *env) return env;
  std::error_code ec;
  // The /proc link names the real file even when the shell found the program through PATH; argv[0]
  // serves only where that link cannot be resolved.
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return self.parent_path().parent_path() / "content";
}

// The packs a command-line PACK stands for.
std::vector<std::filesystem::path> packs_of(const std::filesystem::path& arg) {
  std::error_code ec;
  if (!std::filesystem::is_directory(arg, ec)) fail(arg.string() + ": not a directory");
  // A questions.csv directly inside makes `arg` itself the pack, and its subdirectories are then
  // not searched for more packs. Otherwise the search goes one level deep only.
  if (std::filesystem::exists(arg / "questions.csv", ec)) return {arg};
  std::vector<std::filesystem::path> packs;
  for (const auto& entry : std::filesystem::directory_iterator(arg, ec)) {
    if (entry.is_directory(ec) && std::filesystem::exists(entry.path() / "questions.csv", ec))
      packs.push_back(entry.path());
  }
  if (packs.empty()) fail(arg.string() + ": holds no questions.csv and no pack directories");
  // Directory order is unspecified, so sorting keeps the output the same from run to run.
  std::sort(packs.begin(), packs.end());
  return packs;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path content;
  std::vector<std::filesystem::path> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--content") {
      if (i + 1 >= argc) fail("--content needs a directory (see --help)");
      content = argv[++i];
    } else if (a.starts_with("--content=")) {
      // 10 is the length of "--content=". An empty value leaves `content` empty, so the default
      // below applies.
      content = a.substr(10);
    } else if (a.starts_with("-")) {
      // A pack whose name starts with a dash therefore has to be given with a path in front, such
      // as ./-pack.
      fail("unknown option " + a + " (see --help)");
    } else {
      args.emplace_back(a);
    }
  }
  if (args.empty()) fail("give at least one PACK directory (see --help)");
  if (content.empty()) content = default_content(argv[0]);

  std::vector<std::filesystem::path> packs;
  for (const auto& a : args) {
    // Packs keep the order of the command line, and one that is named twice is checked twice.
    for (auto& p : packs_of(a)) packs.push_back(std::move(p));
  }
  std::string error;
  // This has to come before the first check_pack, which measures texts with the fonts set up here.
  if (!pack_check::ready_fonts(content, error)) fail(error);

  std::size_t total = 0;
  for (const auto& pack : packs) {
    // Progress goes to stderr, so stdout carries only the findings and one summary line for each
    // pack.
    std::fprintf(stderr, "ridori-pack-check: checking %s\n", pack.string().c_str());
    const pack_check::PackReport report = pack_check::check_pack(pack);
    const std::string csv = (pack / "questions.csv").string();
    for (const auto& f : report.findings) std::printf("%s:%zu: %s\n", csv.c_str(), f.line, f.message.c_str());
    std::printf("ridori-pack-check: %s: %zu rows, %zu with a picture, %zu finding%s\n", pack.string().c_str(),
                report.rows, report.pictures, report.findings.size(), report.findings.size() == 1 ? "" : "s");
    total += report.findings.size();
  }
  std::fflush(stdout);
  return total == 0 ? 0 : 1;
}
