// A question pack: DIR/questions.csv plus the picture files it names, checked row by row.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "admin/spool.h"
#include "store/store.h"

namespace trivia_pack {

inline constexpr const char* kPackHeader =
    "position,question,correct,wrong1,wrong2,wrong3,picture,licence";

struct PackIssue {
  std::size_t line = 0;  // line of questions.csv; 0 for the file as a whole
  std::string message;
};

struct Pack {
  std::vector<trivia_store::PackQuestion> questions;  // in file order
  std::vector<PackIssue> issues;                      // one per bad row; empty when all is well
  std::size_t scaled_pictures = 0;                    // pictures scaled down to the picture box
};

// Reads and checks the pack in `dir`. The pictures are read, decoded and re-encoded on `threads`
// threads (0: one per core), each holding one picture at a time; with a `spool` the re-encoded
// bytes of the rows that are good go into it, and each question names its picture there (digest,
// offset, size), else they are only checked (the digest is still set). `progress(done, total)`
// is called now and then, never by two threads at once (it may be empty).
Pack read_pack(const std::filesystem::path& dir,
               const std::function<void(std::size_t, std::size_t)>& progress = {},
               PictureSpool* spool = nullptr, unsigned threads = 0);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text);

}  // namespace trivia_pack
