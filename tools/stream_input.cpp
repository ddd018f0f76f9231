//
// The printer stream as it is read, in blocks.
//
#include "stream_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

std::span<const uint8_t> StreamInput::Peek(std::size_t want)
{
  if (want > kBlockSize)
    want = kBlockSize;
  if (end_ - begin_ < want && !eof_) {
    // The bytes not yet consumed move to the front, the rest of the block is filled.
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < want && !eof_) {
      const std::size_t got = std::fread(buffer_ + end_, 1, kBlockSize - end_, file_);
      end_ += got;
      if (got == 0) {
        eof_ = true;
        if (std::ferror(file_) != 0)
          readError_ = errno != 0 ? errno : EIO;
      }
    }
  }
  return {buffer_ + begin_, end_ - begin_};
}

void StreamInput::Consume(std::size_t count)
{
  if (count > end_ - begin_)
    count = end_ - begin_;
  begin_ += count;
  offset_ += count;
}

uint64_t StreamInput::SkipRun(uint8_t value)
{
  uint64_t count = 0;
  for (;;) {
    const std::span<const uint8_t> bytes = Peek();
    std::size_t n = 0;
    while (n < bytes.size() && bytes[n] == value)
      ++n;
    Consume(n);
    count += n;
    if (n < bytes.size() || bytes.empty())
      return count;
  }
}

uint64_t StreamInput::SkipUntil(std::string_view text)
{
  uint64_t count = 0;
  while (!text.empty() && !StartsWith(text)) {
    const std::span<const uint8_t> bytes = Peek(text.size());
    if (bytes.empty())
      break;
    // On to the next byte that can begin `text`; one at least, since this one does not.
    const auto next = std::find(bytes.begin() + 1, bytes.end(), static_cast<uint8_t>(text.front()));
    const auto skip = static_cast<std::size_t>(next - bytes.begin());
    Consume(skip);
    count += skip;
  }
  return count;
}

bool StreamInput::StartsWith(std::string_view text)
{
  const std::span<const uint8_t> bytes = Peek(text.size());
  return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}
