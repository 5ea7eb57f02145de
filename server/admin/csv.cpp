/*
 * Parses CSV text in one forward pass with a single index, which two small lambdas move over line
 * ends. Each turn of the outer loop yields one record, and the inner loop reads its fields, quoted
 * or plain. Errors are stored on the record instead of stopping the parse.
 */
#include "admin/csv.h"

namespace trivia_pack {

std::vector<CsvRecord> parse_csv(std::string_view text) {
  std::vector<CsvRecord> records;
  std::size_t i = 0;
  std::size_t line = 1;
  const std::size_t n = text.size();
  // A lone CR is ordinary data; only LF, CRLF or the end of the text ends a line.
  auto at_line_end = [&](std::size_t k) {
    return k >= n || text[k] == '\n' || (text[k] == '\r' && k + 1 < n && text[k + 1] == '\n');
  };
  auto skip_line_end = [&](std::size_t& k) {
    if (k < n && text[k] == '\r') ++k;
    if (k < n && text[k] == '\n') {
      ++k;
      ++line;
    }
  };
  while (i < n) {
    if (at_line_end(i)) {  // an empty line
      skip_line_end(i);
      continue;
    }
    CsvRecord rec;
    rec.line = line;
    std::string field;
    bool done = false;
    while (!done) {
      field.clear();
      if (i < n && text[i] == '"') {
        ++i;
        bool closed = false;
        while (i < n) {
          char c = text[i];
          if (c == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          // Line breaks inside quotes are counted too, so later records keep their true line
          // numbers.
          if (c == '\n') ++line;
          field += c;
          ++i;
        }
        if (!closed) {
          rec.error = "quoted field not closed";
          done = true;
          break;
        }
        if (!at_line_end(i) && text[i] != ',') {
          rec.error = "text after a closing quote";
          while (!at_line_end(i)) ++i;
          skip_line_end(i);
          done = true;
          break;
        }
      } else {
        while (!at_line_end(i) && text[i] != ',') {
          if (text[i] == '"' && rec.error.empty()) rec.error = "quote inside an unquoted field";
          field += text[i++];
        }
      }
      rec.fields.push_back(field);
      // A comma promises another field, even at the end: "a," gives "a" and an empty field.
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      skip_line_end(i);
      done = true;
    }
    records.push_back(std::move(rec));
  }
  return records;
}

}  // namespace trivia_pack
