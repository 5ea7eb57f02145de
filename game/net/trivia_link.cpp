/*
 * Sends the game's requests and turns the replies into values, a question or a sprite. Each sender
 * builds its body from the profile and settings, then goes through one common function that sets
 * up the POST and hands it to the HTTP client. On the way back, every reader first requires a
 * response with status 200. Text replies then lose their marker and are parsed, while picture
 * replies go through a file in the writable directory. The request's tag links the two halves of a
 * picture exchange, since it carries the file name.
 */
#include "game/net/trivia_link.h"

#include "engine/media/image.h"
#include "engine/media/texture_cache.h"
#include "engine/net/http_client.h"
#include "engine/platform/paths.h"
#include "engine/scene/sprite.h"
#include "engine/store/key_value_store.h"
#include "game/app/game_app.h"
#include "game/profile/profile.h"

namespace ridori::net {
namespace {

// A null `body` sends no data and an empty `tag` leaves the request untagged; only pictures use
// both differences.
void send(engine::Node* target, const std::string& url, const std::string* body, const std::string& tag,
          engine::HttpRequest::BodyLimit limit, Completion done) {
  engine::HttpRequest* request = engine::HttpRequest::create();
  if (!request) return;
  request->set_url(url);
  request->set_request_type(engine::HttpRequest::Type::post);
  request->set_response_callback(target, std::move(done));
  if (body) request->set_request_data(body->data(), body->size());
  if (!tag.empty()) request->set_tag(tag);
  request->set_body_limit(limit);
  engine::HttpClient* client = engine::HttpClient::instance();
  // Failing through the client, instead of returning early, sends the missing key down the same
  // completion path as a network failure, so screens need no separate case.
  if (GameApp::settings().has_access_key())
    client->send(request);
  else
    client->fail(request, "no access key in the settings");
}

bool usable(const engine::HttpResponse* response) { return response && response->response_code() == 200; }

// A tag names a file directly in the writable directory.
bool plain_file_name(const std::string& name) {
  // The tag is appended to a directory path: a slash or a leading dot, as in "../a.png", could
  // lead out of it, and a zero byte would cut the name short in C file calls.
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

void send_text(engine::Node* target, std::string_view path, const std::string& body, Completion done) {
  send(target, GameApp::settings().server_base_url + std::string(path), &body, {},
       engine::HttpRequest::BodyLimit::text, std::move(done));
}

void send_register(engine::Node* target, engine::KeyValueStore& profile, Completion done) {
  const Settings& s = GameApp::settings();
  // The level goes out one lower than stored: a stored 5 registers as 4, whereas send_report()
  // sends 5.
  const std::string body =
      register_body(profile.read_string(keys::device_id), profile.read_string(keys::device_type), s.game_code,
                    sat_sub(profile.read_int(keys::level), 1), s.access_key);
  send_text(target, trivia_wire::kRegisterPath, body, std::move(done));
}

void send_count(engine::Node* target, Completion done) {
  send_text(target, trivia_wire::kCountPath, count_body(GameApp::settings().access_key), std::move(done));
}

void send_question(engine::Node* target, engine::KeyValueStore& profile, Completion done) {
  const std::string body = question_body(profile.read_string(keys::completed_trivia_id),
                                         profile.read_int(keys::current_trivia_id), GameApp::settings().access_key);
  send_text(target, trivia_wire::kQuestionPath, body, std::move(done));
}

void send_report(engine::Node* target, engine::KeyValueStore& profile, Completion done) {
  const std::string body =
      report_body(profile.read_int(keys::user_id), profile.read_int(keys::level), GameApp::settings().access_key);
  send_text(target, trivia_wire::kReportPath, body, std::move(done));
}

// The tag is how picture_result() later learns the file name, as it receives nothing but the
// response.
void send_picture(engine::Node* target, std::int32_t trivia_id, Completion done) {
  send(target, GameApp::settings().server_base_url + trivia_wire::picture_path(trivia_id), nullptr,
       trivia_wire::picture_file_name(trivia_id), engine::HttpRequest::BodyLimit::picture, std::move(done));
}

std::optional<std::string> payload_of(const engine::HttpResponse* response) {
  if (!usable(response)) return std::nullopt;
  const std::vector<char>& body = response->response_data();
  // The view only borrows the response's bytes; strip_marker() copies them into the returned
  // string, which may therefore outlive the response.
  return strip_marker(std::string_view(body.data(), body.size()));
}

// A payload that does not begin with a number reads as 0, not nullopt, so 0 can also mean that no
// digits came.
std::optional<std::int32_t> integer_result(const engine::HttpResponse* response) {
  const std::optional<std::string> payload = payload_of(response);
  if (!payload) return std::nullopt;
  return read_integer(*payload);
}

QuestionOutcome question_result(const engine::HttpResponse* response, Question* q, engine::KeyValueStore& profile) {
  const std::optional<std::string> payload = payload_of(response);
  if (!payload) return QuestionOutcome::failed;
  // Matched before splitting, so that running out of questions is told apart from a broken reply.
  if (is_no_question(*payload)) return QuestionOutcome::no_question;
  // Parsed into a copy, because the checks below can still reject a reply that split without
  // error. With no complete field, the copy keeps the id already in *q, say 12, and only the field
  // count shows that nothing arrived.
  Question parsed = *q;
  const std::optional<int> fields = split_question(*payload, &parsed);
  // A question needs an id: without one it could not be recorded as solved or sent as open.
  if (!fields || *fields < 1 || parsed.trivia_id < 1) return QuestionOutcome::failed;
  *q = std::move(parsed);
  // Flushed at once so that the open question survives a restart; send_question() reads this id
  // back as the current one.
  profile.write_int(keys::current_trivia_id, q->trivia_id);
  profile.flush();
  return QuestionOutcome::question;
}

engine::Sprite* picture_result(const engine::HttpResponse* response) {
  // The request is needed as well as the body, since its tag names the file to write.
  if (!usable(response) || !response->request()) return nullptr;
  const std::string& tag = response->request()->tag();
  if (!plain_file_name(tag)) return nullptr;
  const std::vector<char>& body = response->response_data();
  engine::Image image;
  std::string error;
  // A picture larger than the question-picture box is brought down into it: shown at its pixel
  // size, it would cover the HUD, the text and the cards.
  const engine::ImageSize box{trivia_wire::kPictureMaxWidth, trivia_wire::kPictureMaxHeight};
  if (!image.load_bytes(std::string_view(body.data(), body.size()), kMaxPictureSide, kMaxPictureSide, &error, box))
    return nullptr;
  const std::string& dir = engine::FileUtils::instance().writable_path();
  if (dir.empty()) return nullptr;  // no data directory this run: no place to keep a picture
  // Joined without a separator, so the writable path must end with its own slash.
  const std::string path = dir + tag;
  // The new file has to be complete before the cache entry is dropped and the sprite created, as
  // the sprite is loaded from this path and not from `image`.
  if (!image.save_png_rgb(path, &error)) return nullptr;
  // The file may replace an earlier one of the same name: read it afresh. Earlier questions'
  // pictures that are no longer shown leave the cache.
  engine::TextureCache::instance().forget(path);
  engine::TextureCache::instance().forget_unused_under(dir);
  engine::Sprite* sprite = engine::Sprite::create(path);
  // A sprite without a picture counts as a failure too, so callers never receive an empty one.
  if (!sprite || !sprite->picture()) return nullptr;
  return sprite;
}

}  // namespace ridori::net
