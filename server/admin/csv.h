// RFC 4180 CSV: comma separated, double-quote quoting ("" inside quotes), CRLF or LF line ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trivia_pack {

struct CsvRecord {
  std::size_t line = 0;  // line on which the record starts (1-based)
  std::vector<std::string> fields;
  std::string error;     // non-empty when the record is not valid CSV; fields are then partial
};

// Splits `text` into records. Wholly empty lines are skipped. A syntax error is reported on its
// record, and reading resumes at the next line end outside quotes.
std::vector<CsvRecord> parse_csv(std::string_view text);

}  // namespace trivia_pack
