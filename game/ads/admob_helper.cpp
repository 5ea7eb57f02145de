#include "game/ads/admob_helper.h"

#include "engine/platform/host_bridge.h"

namespace ridori {
namespace {

void call_host(const char* method) {
  // Not found: nothing further; the game learns nothing either way.
  (void)engine::HostBridge::instance().call_static_method(kHostActivityClass, method, kAdMethodSignature);
}

}  // namespace

void AdmobHelper::hideAd() { call_host("hideAd"); }
void AdmobHelper::showFullAd() { call_host("showFullAd"); }
void AdmobHelper::showVideoAd() { call_host("showVideoAd"); }

}  // namespace ridori
