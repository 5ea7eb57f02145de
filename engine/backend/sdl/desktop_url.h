// Hands a link to the desktop's opener (xdg-open) without waiting for it. SDL's own call cannot tell
// whether anything handled the link, so the opener's exit status is watched instead.
#pragma once

#include <string>

namespace engine {

// Starts the opener for `url` (program `opener`, looked up on PATH). False, with one warning line,
// when it cannot be started; when it starts but reports that nothing handles the link, one warning
// line follows from a watcher thread. Never blocks on the opener.
bool open_url_with_desktop(const std::string& url, const std::string& opener = "xdg-open");

}  // namespace engine
