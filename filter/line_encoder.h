//
// PWG Raster line compression and the colour-to-gray conversion of Mono pages.
//
#pragma once

#include <cstdint>

// Line compressor state for one page; starts zeroed at every page and its
// work buffer is freed when the page ends.
struct LineEncoder {
  int32_t lineBytes;      // one uncompressed line: pixelWidth * 3 (colour) or pixelWidth (Mono)
  int32_t lineCount;      // always 1: the repeat count written is lineCount - 1
  int32_t pixelBytes;     // 3 or 1
  uint8_t *workBuffer;    // receives the encoded line
  uint32_t workCapacity;  // size of workBuffer in bytes
};

// Encoded length, repeat count included, or -1 when no work buffer.
int encodeLine(LineEncoder &encoder, const uint8_t *line);
void rgbToGray(uint8_t *gray, const uint8_t *rgb, int count);

// Size of the work buffer encodeLine obtains for lines of lineBytes bytes:
// the larger of twice the line and 64 KiB, enough for any encoded line.
uint32_t encodeBufferSize(int32_t lineBytes);
