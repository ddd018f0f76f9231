//
// Replacing the rc file with the current settings.
//
#include "rc_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

// Removes the temporary file on every way out except a completed rename.
class TempFileGuard {
 public:
  explicit TempFileGuard(const std::string &path) : path_(path) {}
  ~TempFileGuard()
  {
    if (!path_.empty())
      unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard &) = delete;
  TempFileGuard &operator=(const TempFileGuard &) = delete;
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

std::string DirectoryOf(const std::string &path)
{
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable. Best effort: the new file is complete
// whether or not this succeeds.
void SyncDirectory(const std::string &dir)
{
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

int RewriteRcFile(const std::string &rcPath, const RcInfo *pRcInfo)
{
  // Same directory as the rc file, so the rename cannot cross file systems;
  // mkostemp creates the file exclusively.
  std::string tempPath = rcPath + ".XXXXXX";
  const int fd = mkostemp(tempPath.data(), O_CLOEXEC);
  if (fd < 0)
    return ReportError(ERR_OPEN_FILE, rcPath.c_str());
  TempFileGuard guard(tempPath);

  FilePtr stream(fdopen(fd, "w"));
  if (!stream) {
    close(fd);
    return ReportError(ERR_OPEN_FILE, rcPath.c_str());
  }
  if (WriteRcFile(stream.get(), pRcInfo) != 0 || std::fflush(stream.get()) != 0 || fsync(fd) != 0)
    return ReportError(ERR_OPEN_FILE, rcPath.c_str());

  // Users who are not root change settings with this tool, so the file stays
  // writable for everyone whatever the umask. A failure here is not fatal.
  fchmod(fd, 0666);

  if (std::fclose(stream.release()) != 0)
    return ReportError(ERR_OPEN_FILE, rcPath.c_str());
  if (std::rename(tempPath.c_str(), rcPath.c_str()) != 0)
    return ReportError(ERR_OPEN_FILE, rcPath.c_str());
  guard.Release();
  SyncDirectory(DirectoryOf(rcPath));
  return 0;
}
