// For fuzz targets whose inputs make the program send requests (feed-title
// look-ups, test sends, polls): the process enters a network namespace of its
// own where only loopback exists, up, so that no input reaches anything
// outside and fixed local ports are free. Call it from LLVMFuzzerInitialize,
// before any thread starts: threads take the namespace of the thread that
// starts them. Needs root, or user namespaces (tried second); otherwise the
// target stops with a message naming it.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"

namespace tidecaster::fuzzing {

inline void enterLoopbackNamespace(const char* target) {
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "%s needs a network namespace of its own (root or user namespaces): %s\n", target,
                 std::strerror(errno));
    std::exit(1);
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  check(fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0, "no loopback interface");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  check(::ioctl(fd, SIOCSIFFLAGS, &request) == 0, "loopback cannot go up");
  ::close(fd);
}

}  // namespace tidecaster::fuzzing
