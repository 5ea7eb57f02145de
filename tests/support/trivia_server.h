// The real trivia server for game-side tests: `ridori-server` on a free loopback port with a
// database and a key file, its stderr in a log file and its state directory beside it
// (LOG.state). Stopped with SIGTERM when destroyed.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

class TriviaServer {
 public:
  // Starts `server_bin` and waits (up to 10 s) for its "listening on" line; base_url() stays empty
  // when it does not come.
  TriviaServer(const std::string& server_bin, const std::string& db, const std::string& key_file,
               const std::string& log);
  ~TriviaServer();
  TriviaServer(const TriviaServer&) = delete;
  TriviaServer& operator=(const TriviaServer&) = delete;

  // "http://127.0.0.1:PORT", or empty when the server did not start.
  const std::string& base_url() const { return base_url_; }

 private:
  pid_t pid_ = -1;
  std::string base_url_;
};

}  // namespace testing_support
