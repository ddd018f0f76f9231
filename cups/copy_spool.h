//
// Pages kept for the copies the CUPS filter makes itself: written once as
// the job loop's page buffer holds them, read back for every further copy.
// Deflated at the fastest level, as 600-dpi pages are about 100 MB each and
// mostly white.
//
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class CopySpool {
 public:
  explicit CopySpool(std::string path) : path_(std::move(path)) {}
  ~CopySpool();
  CopySpool(const CopySpool &) = delete;
  CopySpool &operator=(const CopySpool &) = delete;

  // Empties the spool and starts writing; false when the file cannot be made.
  bool StartWriting();
  // False once anything failed; the spool then stays failed.
  bool Write(std::span<const uint8_t> bytes);
  // Ends writing and starts reading from the first byte.
  bool StartReading();
  // Fills `page` with the next bytes kept; false on a failure or the end.
  bool Read(std::span<uint8_t> page);
  bool Failed() const { return failed_; }

 private:
  void Close();
  std::string path_;
  gzFile file_ = nullptr;
  bool failed_ = false;
};
