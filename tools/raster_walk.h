//
// The structure of the PWG Raster stream, followed byte by byte as it is
// inflated and before libcups reads it: the sync word, every page header
// and the length of every line record. libcups's reader passes over a run
// that overshoots its line or bytes after the last page without a word; the
// walk names the first such byte, so libcups is only handed bytes that are
// whole. It decodes no pixel.
//
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "problem.h"

// The largest page and line the inspector reads: far above any printer's
// page (an A4 page at 600 dpi in RGB is about 100 MiB, its line 15 KB), and
// small enough that a header claiming impossible sizes cannot make it hold
// gigabytes.
inline constexpr uint64_t kMaxPageBytes = uint64_t{1} << 30;
inline constexpr uint64_t kMaxRasterLineBytes = uint64_t{1} << 20;
inline constexpr std::size_t kPageHeaderBytes = 1796;

class RasterWalk {
 public:
  // Follows the next inflated bytes; returns how many of them are whole,
  // all of them unless a problem was found there.
  std::size_t Follow(std::span<const uint8_t> bytes);
  // At the end of the inflated stream: whether it ends between pages.
  std::optional<Problem> Finish() const;

  const std::optional<Problem> &problem() const { return problem_; }
  uint64_t offset() const { return offset_; }
  bool empty() const { return offset_ == 0; }
  // Raster offsets of the page headers followed that libcups has not read
  // yet (the walk runs ahead of it by libcups's read buffer).
  std::deque<uint64_t> &pendingHeaders() { return pendingHeaders_; }

 private:
  enum class State { kSync, kHeader, kRecord, kRunControl, kRunData };
  void CheckHeader();
  void EndRun();
  void Fail(uint64_t at, std::string text) { problem_ = RasterProblem(at, std::move(text)); }
  std::string PageName() const { return "page " + std::to_string(page_); }

  State state_ = State::kSync;
  uint64_t offset_ = 0;
  std::optional<Problem> problem_;
  uint8_t header_[kPageHeaderBytes] = {};
  std::size_t headerFill_ = 0;  // sync word or header bytes seen so far
  uint64_t headerOffset_ = 0;
  uint64_t page_ = 0;
  // The current page: lines, bytes of a line, bytes of one pixel of a run.
  uint32_t height_ = 0, width_ = 0;
  uint64_t unitBytes_ = 1, unitsPerLine_ = 0;
  // The current record: its first line, how many lines it stands for, what
  // is left of its line and of its run's data.
  uint64_t line_ = 0, recordLines_ = 0, unitsLeft_ = 0, dataLeft_ = 0;
  std::deque<uint64_t> pendingHeaders_;
};
