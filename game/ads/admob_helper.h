// The bridge to the host's advertising service: each operation calls the host activity's static
// method of the same name (no arguments, no result). A method the host lacks does nothing.
#pragma once

namespace ridori {

// The host activity's class path, where the three methods live.
inline constexpr char kHostActivityClass[] = "org/ridori/game/AppActivity";
// The bridge signature of the three methods: no arguments, no result.
inline constexpr char kAdMethodSignature[] = "()V";

class AdmobHelper {
 public:
  // Hides the banner.
  static void hideAd();
  // Asks for a full-screen advertisement.
  static void showFullAd();
  // Asks for a video advertisement.
  static void showVideoAd();
};

}  // namespace ridori
