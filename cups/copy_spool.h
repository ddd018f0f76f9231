//
// Pages kept for the copies the CUPS filter makes itself: written once as
// PPM, read back for every further copy. Deflated at the fastest level, as
// 600-dpi pages are about 100 MB each and mostly white.
//
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>

#include "raster_pages.h"

class CopySpool : public ByteSink {
 public:
  explicit CopySpool(std::string path) : path_(std::move(path)) {}
  ~CopySpool() override;
  CopySpool(const CopySpool &) = delete;
  CopySpool &operator=(const CopySpool &) = delete;

  // Empties the spool and starts writing; false when the file cannot be made.
  bool StartWriting();
  // False once anything failed; the spool then stays failed.
  bool Write(std::span<const unsigned char> bytes) override;
  // Ends writing and starts reading from the first byte.
  bool StartReading();
  enum class ReadResult { kCopied, kSpoolFailed, kSinkFailed };
  // Reads the next `bytes` bytes (one page) into the sink.
  ReadResult CopyTo(ByteSink &sink, std::size_t bytes);
  bool Failed() const { return failed_; }

 private:
  void Close();
  std::string path_;
  gzFile file_ = nullptr;
  bool failed_ = false;
};
