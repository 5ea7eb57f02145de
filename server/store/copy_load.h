// The receiving side of a whole-database copy, shared by the stores: every row goes into the one
// load transaction the store opened (start_load); it is rolled back unless commit() ran.
#pragma once

#include <cstdint>
#include <string>

#include "store/store.h"

namespace trivia_store {

// `S` offers load_question, load_picture, load_player, finish_load and abort; the store outlives
// the load.
template <class S>
class TransactionCopyLoad final : public CopyLoad {
 public:
  explicit TransactionCopyLoad(S& store) : store_(store) {}
  ~TransactionCopyLoad() override {
    if (!done_) store_.abort();
  }
  bool question(const Question& q) override { return store_.load_question(q); }
  bool picture(std::int64_t id, const std::string& png) override { return store_.load_picture(id, png); }
  bool player(const Player& p) override { return store_.load_player(p); }
  bool commit() override {
    done_ = true;
    return store_.finish_load();
  }

 private:
  S& store_;
  bool done_ = false;
};

}  // namespace trivia_store
