//
// The gzip member that carries the PWG Raster stream, inflated a piece at a
// time as libcups asks for bytes: each piece is followed by the raster walk
// before libcups sees it, so libcups reads only bytes that are whole.
//
#pragma once

#include <sys/types.h>
#include <zlib.h>

#include <cstdint>
#include <optional>

#include "problem.h"
#include "raster_walk.h"
#include "stream_input.h"

class GzipMember {
 public:
  GzipMember(StreamInput &in, RasterWalk &walk);
  ~GzipMember();
  GzipMember(const GzipMember &) = delete;
  GzipMember &operator=(const GzipMember &) = delete;

  // libcups's read callback (cupsRasterOpenIO): up to `length` inflated
  // bytes, 0 at the end of the member or after a raster problem, -1 when
  // the member is broken.
  static ssize_t ReadCallback(void *member, unsigned char *buffer, std::size_t length);
  // Inflates the rest of the member without following it, so that its end,
  // CRC-32 and length are checked after a raster problem too.
  void Drain();

  bool ended() const { return ended_; }  // the member is complete and right
  const std::optional<Problem> &problem() const { return problem_; }
  uint64_t start() const { return start_; }
  uint64_t compressedBytes() const { return compressed_; }
  uint64_t inflatedBytes() const { return inflated_; }

 private:
  // Inflates into `out`: the count made, 0 at the end, -1 on a problem.
  ssize_t Inflate(unsigned char *out, std::size_t length);

  StreamInput &in_;
  RasterWalk &walk_;
  z_stream z_ = {};
  bool ready_ = false;
  bool ended_ = false;
  std::optional<Problem> problem_;
  uint64_t start_ = 0, compressed_ = 0, inflated_ = 0;
};
