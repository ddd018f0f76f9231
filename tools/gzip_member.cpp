//
// The gzip member, inflated as libcups reads.
//
#include "gzip_member.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

GzipMember::GzipMember(StreamInput &in, RasterWalk &walk) : in_(in), walk_(walk), start_(in.offset())
{
  // 15 + 16: a 32 KiB window and the gzip wrapper, nothing else.
  ready_ = inflateInit2(&z_, 15 + 16) == Z_OK;
  if (!ready_)
    problem_ = StreamProblem(start_, "gzip member: zlib could not be set up");
}

GzipMember::~GzipMember()
{
  if (ready_)
    inflateEnd(&z_);
}

ssize_t GzipMember::Inflate(unsigned char *out, std::size_t length)
{
  if (problem_ || !ready_)
    return -1;
  while (!ended_) {
    const std::span<const uint8_t> input = in_.Peek();
    if (input.empty()) {
      problem_ = StreamProblem(in_.offset(), "the input ends inside the gzip member, after " +
                                                 std::to_string(compressed_) + " bytes of it");
      return -1;
    }
    z_.next_in = const_cast<Bytef *>(input.data());
    z_.avail_in = static_cast<uInt>(input.size());
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(length);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    const std::size_t used = input.size() - z_.avail_in;
    const std::size_t made = length - z_.avail_out;
    in_.Consume(used);
    compressed_ += used;
    inflated_ += made;
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      // zlib checks the CRC-32 and the length once it has read each of
      // them: the field is the 4 bytes before where it stopped.
      const std::string_view message = z_.msg != nullptr ? z_.msg : "zlib error";
      if (message == "incorrect data check")
        problem_ = StreamProblem(in_.offset() - 4, "gzip member: the CRC-32 does not match the inflated data");
      else if (message == "incorrect length check")
        problem_ = StreamProblem(in_.offset() - 4, "gzip member: the length does not match the " +
                                                       std::to_string(inflated_) + " inflated bytes");
      else
        problem_ = StreamProblem(in_.offset(), "gzip member: broken compressed data (" +
                                                   std::string(message) + ")");
      // What came out before the failure is still handed on: the pages read
      // from it show how far the data went right.
      return made > 0 ? static_cast<ssize_t>(made) : -1;
    }
    if (made > 0)
      return static_cast<ssize_t>(made);
  }
  return 0;
}

ssize_t GzipMember::ReadCallback(void *member, unsigned char *buffer, std::size_t length)
{
  auto *self = static_cast<GzipMember *>(member);
  if (length == 0 || self->walk_.problem())
    return 0;
  // libcups asks for at most two lines of the largest line the walk lets through.
  length = std::min<std::size_t>(length, std::size_t{1} << 30);
  const ssize_t made = self->Inflate(buffer, length);
  if (made <= 0)
    return made;
  return static_cast<ssize_t>(self->walk_.Follow({buffer, static_cast<std::size_t>(made)}));
}

void GzipMember::Drain()
{
  unsigned char scratch[16384];
  while (Inflate(scratch, sizeof scratch) > 0) {
  }
}
