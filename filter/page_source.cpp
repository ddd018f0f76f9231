//
// rasterfilter's page source: PPM headers and pixels from its input.
//
#include "page_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "ppm_header.h"

namespace {

int NextPpmPage(void *context)
{
  return ReadPpmHeader(static_cast<std::FILE *>(context));
}

ssize_t FillFromPpm(void *context, std::span<uint8_t> pixels)
{
  return static_cast<ssize_t>(std::fread(pixels.data(), 1, pixels.size(), static_cast<std::FILE *>(context)));
}

// A pipe's default 64 KiB make the reader wake up some 1,600 times for a
// 600-dpi page; 1 MiB lets each read take sixteen times as much. Only a
// hint: where the kernel refuses (an unprivileged limit, an older kernel)
// the pipe stays as it is, and anything but a pipe is left alone.
void WidenInputPipe(std::FILE *input)
{
  if (input == nullptr)
    return;
  const int fd = fileno(input);
  struct stat info = {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
    return;
#ifdef F_SETPIPE_SZ
  constexpr int kPipeBytes = 1 << 20;
  if (fcntl(fd, F_GETPIPE_SZ) < kPipeBytes)
    static_cast<void>(fcntl(fd, F_SETPIPE_SZ, kPipeBytes));
#endif
}

}  // namespace

PageSource PpmPageSource(std::FILE *input)
{
  WidenInputPipe(input);
  return PageSource{input, NextPpmPage, FillFromPpm, input != nullptr ? fileno(input) : -1, false};
}
