//
// The copy spool: a deflated file of pages in the job's folder.
//
#include "copy_spool.h"

#include <algorithm>
#include <cstdio>

namespace {

// Each piece must fit the int that gzwrite and gzread return; 600 KiB goes as 256, 256 and 88 KiB.
constexpr std::size_t kChunkBytes = std::size_t{256} * 1024;

}  // namespace

CopySpool::~CopySpool()
{
  Close();
  std::remove(path_.c_str());
}

void CopySpool::Close()
{
  // gzclose writes out what zlib still buffers, so a full disk may show only here.
  if (file_ != nullptr && gzclose(file_) != Z_OK)
    failed_ = true;
  file_ = nullptr;
}

bool CopySpool::StartWriting()
{
  Close();
  failed_ = false;
  // "e": closed on exec, so no child holds the file open.
  file_ = gzopen(path_.c_str(), "wb1e");
  failed_ = file_ == nullptr;
  return !failed_;
}

bool CopySpool::Write(std::span<const uint8_t> bytes)
{
  if (failed_ || file_ == nullptr)
    return false;
  while (!bytes.empty() && !failed_) {
    const std::size_t size = std::min(bytes.size(), kChunkBytes);
    failed_ = gzwrite(file_, bytes.data(), static_cast<unsigned>(size)) != static_cast<int>(size);
    bytes = bytes.subspan(size);
  }
  return !failed_;
}

bool CopySpool::StartReading()
{
  if (failed_)
    return false;
  // Reopening goes back to the first byte, also after an earlier read; this close can itself set
  // failed_, hence the second check.
  Close();
  if (!failed_)
    file_ = gzopen(path_.c_str(), "rbe");
  failed_ = failed_ || file_ == nullptr;
  return !failed_;
}

bool CopySpool::Read(std::span<uint8_t> page)
{
  while (!page.empty()) {
    const std::size_t size = std::min(page.size(), kChunkBytes);
    if (failed_ || file_ == nullptr ||
        gzread(file_, page.data(), static_cast<unsigned>(size)) != static_cast<int>(size)) {
      // A short read at the end of the data counts as a failure too: StartReading then refuses
      // until StartWriting clears it.
      failed_ = true;
      return false;
    }
    page = page.subspan(size);
  }
  return true;
}
