// The game's link to the trivia server: sending the five exchanges and reading their responses.
// Every request is a POST to server_base_url + path with its completion bound to the sending node:
// a response that arrives after that node left the stage is dropped. Without an access key in the
// settings no request leaves; each completes as "no response". Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "game/net/trivia_protocol.h"

namespace engine {
class HttpClient;
class HttpResponse;
class KeyValueStore;
class Node;
class Sprite;
}  // namespace engine

namespace ridori::net {

// A completion: the client and the response (null when none came).
using Completion = std::function<void(engine::HttpClient*, engine::HttpResponse*)>;

// Sends `body` to server_base_url + `path`; the response body is capped for text.
void send_text(engine::Node* target, std::string_view path, const std::string& body, Completion done);

// The five exchanges, their bodies built from the profile at this moment.
// Register: device_id, device_type, game_code, category, the stored level minus 1.
void send_register(engine::Node* target, engine::KeyValueStore& profile, Completion done);
// Question count of the category.
void send_count(engine::Node* target, Completion done);
// Next question: the solved ids and the open question id.
void send_question(engine::Node* target, engine::KeyValueStore& profile, Completion done);
// Progress report: user_id and the stored level.
void send_report(engine::Node* target, engine::KeyValueStore& profile, Completion done);
// Question `trivia_id`'s picture, with no body, tagged with its file name ("N.png").
void send_picture(engine::Node* target, std::int32_t trivia_id, Completion done);

// The payload of a usable text response (present, status 200, marker found); nullopt otherwise.
std::optional<std::string> payload_of(const engine::HttpResponse* response);
// The integer payload of a usable response; nullopt when unusable, without marker or out of range.
std::optional<std::int32_t> integer_result(const engine::HttpResponse* response);

enum class QuestionOutcome { failed, no_question, question };
// Reads a question response into *q (fields that do not arrive keep their values); its id is written
// to the profile's current_trivia_id and flushed. `failed`, with *q and the profile unchanged:
// unusable, no marker, a number out of range, or no id of 1 or more (no fields, "no_question"
// followed by a separator).
QuestionOutcome question_result(const engine::HttpResponse* response, Question* q, engine::KeyValueStore& profile);

// Stores a picture response: the header's size is checked (at most 4096 x 4096) before decoding, a
// picture larger than the question-picture box (trivia_wire::kPictureMaxWidth x kPictureMaxHeight)
// is scaled down into it (aspect kept), and it is written as a PNG without alpha into the writable
// directory under the request's tag (temporary file renamed into place) and loaded back. The sprite (auto-released), or null when the
// response is unusable or any step fails.
engine::Sprite* picture_result(const engine::HttpResponse* response);

// The largest picture accepted, in pixels each way.
inline constexpr int kMaxPictureSide = 4096;

}  // namespace ridori::net
