// check_bmfont: reads a BMFont text file and its page picture and reports every fault it finds.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "bmfont.h"
#include "png_io.h"

namespace {

// Checks one font from the command line: it reads the text file, parses it, loads the page picture
// named there and compares the two. Each stage needs the result of the one before, so a failed
// read or parse ends the run with a single message, while the final check lists all the faults it
// returned. Exit status 2 means wrong usage, 1 a failure or a fault, 0 a sound font.
constexpr const char* kUsage =
    "usage: check_bmfont FILE.fnt\n"
    "Parses FILE.fnt (BMFont text format, one page), loads the page picture it names and checks that\n"
    "the counts match the records, every glyph lies inside the page and none overlap, the page is the\n"
    "declared power-of-two size, kernings name existing glyphs and code points 32..126 are all there.\n"
    "Prints one line per fault and exits 1, or one summary line and exits 0.\n";

// A file of exactly 4194304 bytes still passes. The error text below repeats the limit in words.
constexpr std::uintmax_t kMaxFile = 4u << 20;  // a text font of a few thousand glyphs is far below this

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs("check_bmfont: expects one FILE.fnt (see --help)\n", stderr);
    return 2;
  }
  const std::filesystem::path path(argv[1]);
  std::error_code ec;
  // This overload reports failure through ec instead of throwing.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFile) {
    std::fprintf(stderr, "check_bmfont: cannot read '%s': %s\n", argv[1],
                 ec ? ec.message().c_str() : "larger than 4 MiB");
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string error;
  const auto font = bmfont::parse(text.str(), error);
  if (!font) {
    std::fprintf(stderr, "check_bmfont: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // The page name is taken relative to the text file, not the working directory: fonts/a.fnt
  // naming a_0.png gives fonts/a_0.png.
  const std::filesystem::path page_path = path.parent_path() / font->page_file;
  bmfont::Rgba page;
  if (!bmfont::read_png(page_path.string(), page, error)) {
    std::fprintf(stderr, "check_bmfont: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // Uses the default code points 32..126, as the usage text promises.
  const auto faults = bmfont::problems(*font, page.width, page.height);
  for (const std::string& f : faults) std::fprintf(stderr, "check_bmfont: %s: %s\n", argv[1], f.c_str());
  if (!faults.empty()) return 1;
  std::printf("%s: %zu chars, %zu kernings, lineHeight %d, page %dx%d\n", argv[1], font->chars.size(),
              font->kernings.size(), font->line_height, page.width, page.height);
  return 0;
}
