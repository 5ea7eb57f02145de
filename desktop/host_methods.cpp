/*
 * Fills the engine's host bridge with handlers that write one info line under "ads" and do nothing
 * more, so a request for an advertisement brings no banner, video or reply.
 */
#include "desktop/host_methods.h"

#include "engine/platform/host_bridge.h"
#include "engine/platform/log.h"
#include "game/ads/admob_helper.h"

namespace desktop {

// main calls this after start_engine has succeeded and before ridori_main, so the handlers are in
// place when the game's entry point runs.
void register_host_methods() {
  engine::HostBridge& bridge = engine::HostBridge::instance();
  // The desktop has no advertising service: each method only says that it was asked.
  bridge.register_static_method(ridori::kHostActivityClass, "hideAd", ridori::kAdMethodSignature,
                                [] { ENGINE_LOG_INFO("ads", "hideAd: the banner is hidden"); });
  bridge.register_static_method(ridori::kHostActivityClass, "showFullAd", ridori::kAdMethodSignature,
                                [] { ENGINE_LOG_INFO("ads", "showFullAd: a full-screen advertisement is requested"); });
  bridge.register_static_method(ridori::kHostActivityClass, "showVideoAd", ridori::kAdMethodSignature,
                                [] { ENGINE_LOG_INFO("ads", "showVideoAd: a video advertisement is requested"); });
}

}  // namespace desktop
