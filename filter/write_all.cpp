//
// Writing a whole buffer to a descriptor, across short writes and signals.
//
#include "write_all.h"

#include <unistd.h>

#include <cerrno>

bool WriteAll(int fd, std::span<const uint8_t> data)
{
  // One write() stops near 2 GB, and a signal without SA_RESTART cuts it short.
  while (!data.empty()) {
    const ssize_t wrote = write(fd, data.data(), data.size());
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      return false;
    data = data.subspan(static_cast<std::size_t>(wrote));
  }
  return true;
}
