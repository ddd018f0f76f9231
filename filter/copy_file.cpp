//
// The copies file of uncollated copies.
//
#include "copy_file.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "write_all.h"

// Holds one page's pixels in a temporary file through a single global descriptor, whose one file
// offset serves both writing and reading. Copy 0 appends its bands, and each later copy must
// rewind before it reads them back in the same order.
CopyFile g_copyFile = {-1, {}};

int CreateCopyFile(char *pathBuffer, int bufferSize)
{
  if (bufferSize < 2)
    return -1;
  const char *dir = std::getenv("TMPDIR");
  if (dir == nullptr)
    dir = "/tmp";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    timeval now = {};
    gettimeofday(&now, nullptr);
    // The microseconds never exceed 999999, which is f423f in hex, so five digits always hold
    // them.
    std::snprintf(pathBuffer, static_cast<std::size_t>(bufferSize - 1), "%s/%08lx%05lx", dir,
                  static_cast<unsigned long>(now.tv_sec), static_cast<unsigned long>(now.tv_usec));
    const int fd = open(pathBuffer, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
      return fd;
    // Only a name already taken is worth another try, since the next pass reads the clock again.
    if (errno != EEXIST)
      return -1;
  }
  return -1;
}

void RemoveCopyFile()
{
  CopyFile &file = g_copyFile;
  // Makes repeated calls harmless: both the job's end and the exit handler come through here.
  if (file.fd == -1)
    return;
  close(file.fd);
  std::remove(file.path);
  file.fd = -1;
}

bool RewindCopyFile()
{
  return lseek(g_copyFile.fd, 0, SEEK_SET) == 0;
}

bool WriteCopy(std::span<const uint8_t> band)
{
  return WriteAll(g_copyFile.fd, band);
}

bool ReadCopy(std::span<uint8_t> band)
{
  while (!band.empty()) {
    const ssize_t got = read(g_copyFile.fd, band.data(), band.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    // Zero is the end of the file, so a band filled only in part also counts as failed.
    if (got <= 0)
      return false;
    // A read may return less than asked: 1000 of 3000 bytes leaves 2000 for the next pass.
    band = band.subspan(static_cast<std::size_t>(got));
  }
  return true;
}
