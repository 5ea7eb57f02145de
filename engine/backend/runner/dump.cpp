/*
 * Builds a snapshot of the running game as one JSON object and saves it to disk. The dump function
 * reads shared singletons such as the director, the key-value store and the platform services,
 * plus the HTTP log, while a recursive helper turns the scene into nested objects. The writer
 * passes the finished text to an atomic file write. The ordered JSON type keeps keys in the order
 * they are assigned, so moving an assignment moves its key in the output.
 */
#include "engine/backend/runner/dump.h"

#include <nlohmann/json.hpp>

#include "engine/media/sound_player.h"
#include "engine/net/http_log.h"
#include "engine/platform/host_bridge.h"
#include "engine/platform/paths.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "engine/scene/label.h"
#include "engine/scene/sprite.h"
#include "engine/store/key_value_store.h"

namespace engine {
namespace {

using json = nlohmann::ordered_json;

// The switch has no default label, so a compiler can warn when a NodeKind is added without a name
// here; a value outside the listed cases ends up as "node".
const char* kind_name(NodeKind k) {
  switch (k) {
    case NodeKind::node: return "node";
    case NodeKind::scene: return "scene";
    case NodeKind::layer: return "layer";
    case NodeKind::sprite: return "sprite";
    case NodeKind::bitmap_label: return "bitmap_label";
    case NodeKind::system_label: return "system_label";
  }
  return "node";
}

json vec(Vec2 v) { return json::array({v.x, v.y}); }

// Dereferences n at once, so callers must pass a non-null node. The kind picks the static_cast
// below: a node whose kind() disagreed with its real type would be read as the wrong class.
json node_json(const Node* n) {
  json j;
  j["class"] = n->class_name();
  j["kind"] = kind_name(n->kind());
  switch (n->kind()) {
    case NodeKind::sprite: j["picture"] = static_cast<const Sprite*>(n)->picture_name(); break;
    case NodeKind::bitmap_label: {
      const auto* l = static_cast<const BitmapLabel*>(n);
      j["font"] = l->font_file();
      j["text"] = l->string();
      break;
    }
    case NodeKind::system_label: {
      const auto* l = static_cast<const SystemLabel*>(n);
      j["font"] = l->font_name();
      j["text"] = l->string();
      j["font_size"] = l->font_size();
      j["dimensions"] = json::array({l->dimensions().width, l->dimensions().height});
      j["pixel_size"] = l->pixel_size();
      json lines = json::array();
      for (const SystemLabel::Line& line : l->lines()) lines.push_back(line.text);
      j["lines"] = std::move(lines);
      break;
    }
    default: break;
  }
  j["position"] = vec(n->position());
  j["anchor"] = vec(n->anchor_point());
  j["content_size"] = json::array({n->content_size().width, n->content_size().height});
  j["scale_x"] = n->scale_x();
  j["scale_y"] = n->scale_y();
  j["rotation"] = n->rotation();
  j["opacity"] = n->opacity();
  j["color"] = json::array({n->color().r, n->color().g, n->color().b});
  j["z_order"] = n->local_z_order();
  j["visible"] = n->visible();
  j["running_actions"] = n->number_of_running_actions();
  j["timers"] = Director::instance().scheduler().timer_count(n);
  // Children keep the order of children(), each as a full object, so the recursion goes as deep as
  // the scene tree. A leaf gets an empty array, not null.
  json kids = json::array();
  for (const Node* c : n->children()) kids.push_back(node_json(c));
  j["children"] = std::move(kids);
  return j;
}

}  // namespace

std::string state_dump_json(std::int64_t wall_clock) {
  Director& director = Director::instance();
  json d;
  d["wall_clock"] = wall_clock;
  d["frame"] = director.frame_index();
  d["frame_time"] = director.total_time();
  d["animating"] = director.is_animating();
  json profile = json::object();
  // Without a shared store the profile stays an empty object, so the key is present either way.
  if (KeyValueStore* store = KeyValueStore::shared()) {
    for (auto& [key, value] : store->entries()) {
      // Integers stay JSON numbers: a stored 5 is written as 5, a stored text "5" as "5". Whatever
      // is not an integer must hold a string, or std::get throws.
      if (std::holds_alternative<std::int64_t>(value))
        profile[key] = std::get<std::int64_t>(value);
      else
        profile[key] = std::get<std::string>(value);
    }
  }
  d["profile"] = std::move(profile);
  const Node* scene = director.running_scene();
  d["scene"] = scene ? node_json(scene) : json(nullptr);
  json listeners = json::array();
  for (const auto& l : director.event_dispatcher().listeners())
    listeners.push_back({{"owner", l.owner_class}, {"priority", l.priority}, {"swallows", l.swallows}});
  d["touch_listeners"] = std::move(listeners);
  json boxes = json::array();
  for (const auto& b : PlatformServices::instance().message_boxes())
    boxes.push_back({{"title", b.title}, {"text", b.text}, {"open", b.open}});
  d["message_boxes"] = std::move(boxes);
  json sounds = json::array();
  for (const auto& s : SoundPlayer::instance().played()) sounds.push_back(s.file);
  d["sounds"] = std::move(sounds);
  d["effect_volume"] = SoundPlayer::instance().effect_volume();
  d["host_calls"] = HostBridge::instance().calls();
  d["urls_opened"] = PlatformServices::instance().urls_opened();
  json http = json::array();
  for (const auto& r : http_log()) {
    json e = {{"url", r.url}, {"method", r.method}, {"body", r.body}, {"tag", r.tag}};
    e["status"] = r.status;
    // An empty outcome is left out, so readers must test for the key, whereas status is written
    // for each request.
    if (!r.outcome.empty()) e["outcome"] = r.outcome;
    http.push_back(std::move(e));
  }
  d["http"] = std::move(http);
  json files = json::array();
  for (const auto& f : FileUtils::instance().writable_files()) files.push_back({{"name", f.name}, {"size", f.size}});
  d["writable_files"] = std::move(files);
  // Texts come from outside (a server's question, a stored value, a file name): a byte sequence that
  // is not UTF-8 is written as U+FFFD, so the dump is always one well-formed JSON file.
  return d.dump(2, ' ', false, json::error_handler_t::replace);
}

// error may be null, in which case a failure shows in the return value alone; on success it is
// left untouched.
bool write_state_dump(const std::string& path, std::int64_t wall_clock, std::string* error) {
  std::string why;
  if (write_file_atomically(path, state_dump_json(wall_clock) + "\n", &why)) return true;
  // The reason without the temporary file's name.
  if (error) *error = "cannot write '" + path + "': " + why.substr(why.rfind(": ") + 2);
  return false;
}

}  // namespace engine
