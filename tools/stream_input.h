//
// The printer stream as it is read: a file or standard input, read in
// blocks, with the offset of every byte from the start of the stream.
//
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

class StreamInput {
 public:
  explicit StreamInput(std::FILE *file) : file_(file) {}
  ~StreamInput() = default;  // the file belongs to the caller
  StreamInput(const StreamInput &) = delete;
  StreamInput &operator=(const StreamInput &) = delete;

  // The bytes from the current position on, at least `want` of them (up to
  // the block size) unless the stream ends first; empty at the end.
  std::span<const uint8_t> Peek(std::size_t want = 1);
  void Consume(std::size_t count);
  // Consumes bytes of `value` as long as they come; returns how many.
  uint64_t SkipRun(uint8_t value);
  // Consumes bytes until `text` comes next or the input ends; returns how many.
  uint64_t SkipUntil(std::string_view text);
  // True when the next bytes are exactly `text` (nothing is consumed).
  bool StartsWith(std::string_view text);
  bool AtEnd() { return Peek().empty(); }

  uint64_t offset() const { return offset_; }
  // errno of a failed read, 0 when the stream was read to its end.
  int readError() const { return readError_; }

  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

 private:
  std::FILE *file_;
  uint8_t buffer_[kBlockSize] = {};
  std::size_t begin_ = 0, end_ = 0;
  uint64_t offset_ = 0;
  int readError_ = 0;
  bool eof_ = false;
};
