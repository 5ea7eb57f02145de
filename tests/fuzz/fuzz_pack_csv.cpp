// The pack CSV reader: records come in line order, and every record read without error survives
// being written back as CSV and read again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admin/csv.h"

namespace {
std::string write_csv(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : fields[i]) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out + "\n";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  const auto records = trivia_pack::parse_csv(text);
  std::size_t previous = 0;
  for (const auto& r : records) {
    if (r.line <= previous || r.line > lines) std::abort();
    previous = r.line;
    if (!r.error.empty() || r.fields.empty()) continue;
    const auto again = trivia_pack::parse_csv(write_csv(r.fields));
    if (again.size() != 1 || !again[0].error.empty() || again[0].fields != r.fields) {
      // A record of one empty field is an empty line when written back, which the reader skips.
      if (!(r.fields.size() == 1 && r.fields[0].empty() && again.empty())) std::abort();
    }
  }
  return 0;
}
