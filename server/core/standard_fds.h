// Descriptors 0-2 opened on /dev/null when a program starts with any of them closed. Call first
// thing in main(): a descriptor opened later (a database socket, a client connection, a file)
// would otherwise take the lowest free number, and whatever the program then writes to stdout
// or stderr would go into it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace trivia_server {

// Returns false when a closed standard descriptor could not be filled (nothing else is done then:
// the caller cannot even say so on stderr).
inline bool open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is `fd`: the ones below it are open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

}  // namespace trivia_server
