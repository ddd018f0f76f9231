//
// What the inspector finds wrong with a stream, and where: a byte of the
// stream as read, or a byte of the PWG Raster stream inflated from its gzip
// member (counted from the sync word).
//
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct Problem {
  enum class Where { kStream, kRaster };
  Where where = Where::kStream;
  uint64_t offset = 0;
  std::string text;
};

inline Problem StreamProblem(uint64_t offset, std::string text)
{
  return {Problem::Where::kStream, offset, std::move(text)};
}
inline Problem RasterProblem(uint64_t offset, std::string text)
{
  return {Problem::Where::kRaster, offset, std::move(text)};
}

// "byte 642" or "raster byte 1800".
std::string Location(const Problem &problem);

// Text from the stream made safe for a terminal: control bytes and DEL as
// \xNN, everything else (UTF-8 included) as it is.
std::string Printable(std::string_view text);

// Up to `count` bytes in hexadecimal, "1F 8B 08"; "the end of the input"
// when there are none.
std::string HexBytes(std::span<const uint8_t> bytes, std::size_t count = 8);
