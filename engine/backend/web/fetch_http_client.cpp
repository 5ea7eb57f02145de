// The HTTP transport in the browser: each transfer is a Fetch API call made by the page (no worker
// thread: the page has one); the client front (engine/net/http_client.h) keeps the completion
// rules. The whole transfer is bounded by the transfer timeout (the browser does not tell the
// connect apart), redirects are not followed (a redirect answers as "no response"), only http and
// https are sent, and a body is read chunk by chunk and cut off at its cap, whatever length it
// declared. (No backslashes in EM_JS code: the macro loses them.)
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/backend/web/fetch_http_client.h"

namespace engine {
namespace {

// fetch() with an abort after `timeout_ms`, the body read as it arrives and cut off past `cap`.
// Calls _ridori_fetch_done(client, id, status, body, size, reason) once, unless abandoned; body and
// reason are malloc'ed here and freed by the callee.
EM_JS(void, web_fetch, (int client, double id, const char* url, int post, const char* body, int body_size, double cap,
                        int timeout_ms), {
  const target = UTF8ToString(url);
  const data = post ? HEAPU8.slice(body, body + body_size) : undefined;
  const controller = new AbortController();
  Module.ridoriFetches = Module.ridoriFetches || {};
  const running = Module.ridoriFetches[client] = Module.ridoriFetches[client] || {};
  running[id] = controller;
  let timedOut = false;
  const timer = setTimeout(() => { timedOut = true; controller.abort(); }, timeout_ms);
  const done = (status, bytes, reason) => {
    clearTimeout(timer);
    if (running[id] !== controller) return;  // abandoned
    delete running[id];
    let ptr = 0, size = 0, why = 0;
    if (bytes) {
      size = bytes.length;
      ptr = _malloc(Math.max(1, size));
      HEAPU8.set(bytes, ptr);
    }
    if (reason) why = stringToNewUTF8(reason);
    _ridori_fetch_done(client, id, status, ptr, size, why);
  };
  const init = { method: post ? 'POST' : 'GET', redirect: 'manual', signal: controller.signal, cache: 'no-store' };
  if (post) {
    init.body = data;
    init.headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
  }
  fetch(target, init).then(async (response) => {
    if (response.type === 'opaqueredirect') return done(0, null, 'redirect not followed');
    const declared = Number(response.headers.get('Content-Length'));
    if (declared > cap) {
      controller.abort();
      return done(0, null, 'body over ' + cap + ' bytes');
    }
    const chunks = [];
    let total = 0;
    if (response.body) {
      const reader = response.body.getReader();
      for (;;) {
        const { done: end, value } = await reader.read();
        if (end) break;
        total += value.length;
        if (total > cap) {
          controller.abort();
          return done(0, null, 'body over ' + cap + ' bytes');
        }
        chunks.push(value);
      }
    }
    const bytes = new Uint8Array(total);
    let at = 0;
    for (const c of chunks) { bytes.set(c, at); at += c.length; }
    done(response.status, bytes, null);
  }).catch((e) => {
    done(0, null, timedOut ? 'timed out' : (e && e.name === 'AbortError') ? 'aborted' : 'could not connect');
  });
});

// The clients by id of their JS callbacks (one a page, but a test run may make several in turn).
std::map<int, class FetchHttpClient*>& clients() {
  static std::map<int, FetchHttpClient*> map;
  return map;
}

EM_JS(void, web_fetch_abort_all, (int client), {
  const running = (Module.ridoriFetches || {})[client] || {};
  for (const id of Object.keys(running)) running[id].abort();
  if (Module.ridoriFetches) delete Module.ridoriFetches[client];
});

class FetchHttpClient : public HttpClient {
 public:
  FetchHttpClient() : key_(next_key()) { clients()[key_] = this; }
  ~FetchHttpClient() override {
    abandon_transfers();
    clients().erase(key_);
  }

  bool start_transfer(Transfer t, std::string* why) override {
    if (t.url.rfind("http://", 0) != 0 && t.url.rfind("https://", 0) != 0) {
      *why = "unsupported scheme";
      return false;
    }
    running_.insert(t.id);
    web_fetch(key_, static_cast<double>(t.id), t.url.c_str(), t.post ? 1 : 0, t.body.data(),
              static_cast<int>(t.body.size()), static_cast<double>(t.cap), static_cast<int>(t.transfer_timeout.count()));
    return true;
  }
  // A page cannot block: its platform never settles frames on transfers.
  bool wait_until_idle(std::chrono::milliseconds) override { return true; }
  void abandon_transfers() override {
    running_.clear();
    web_fetch_abort_all(key_);
  }

  // A transfer ended in the page; one that was abandoned is forgotten.
  void done(std::uint64_t id, int status, std::vector<char> body, const char* reason) {
    if (!running_.erase(id)) return;
    Finished r;
    r.id = id;
    if (status > 0) {
      r.has_response = true;
      r.status = status;
      r.body = std::move(body);
      r.outcome = "ok";
    } else {
      r.outcome = std::string("no_response: ") + (reason ? reason : "no status");
    }
    finished(std::move(r));
  }

 private:
  static int next_key() {
    static int key = 0;
    return ++key;
  }
  int key_;
  std::set<std::uint64_t> running_;
};

}  // namespace

std::unique_ptr<HttpClient> make_fetch_http_client() { return std::make_unique<FetchHttpClient>(); }

}  // namespace engine

// Called by web_fetch when a request has ended; takes the malloc'ed body and reason.
extern "C" EMSCRIPTEN_KEEPALIVE void ridori_fetch_done(int client, double id, int status, char* body, int size,
                                                       char* reason) {
  std::vector<char> bytes;
  if (body) bytes.assign(body, body + size);
  auto& clients = engine::clients();
  if (auto it = clients.find(client); it != clients.end())
    it->second->done(static_cast<std::uint64_t>(id), status, std::move(bytes), reason);
  std::free(body);
  std::free(reason);
}
