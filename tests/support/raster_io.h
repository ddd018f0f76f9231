//
// Raster streams in memory for libcups (cupsRasterOpenIO's callbacks): read
// from a std::string_view, which is consumed as it is read, or appended to a
// std::string.
//
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kvtest {

inline ssize_t ReadFromView(void *context, unsigned char *buffer, size_t length)
{
  auto *rest = static_cast<std::string_view *>(context);
  const std::size_t count = std::min(length, rest->size());
  std::memcpy(buffer, rest->data(), count);
  rest->remove_prefix(count);
  return static_cast<ssize_t>(count);
}

inline ssize_t AppendToString(void *context, unsigned char *buffer, size_t length)
{
  static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(buffer), length);
  return static_cast<ssize_t>(length);
}

}  // namespace kvtest
