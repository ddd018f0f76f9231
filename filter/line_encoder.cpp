//
// PWG Raster line compression and the colour-to-gray conversion of Mono pages.
//
#include "line_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

uint64_t load64(const uint8_t *p);
bool samePixel(const uint8_t *a, const uint8_t *b, int pixelBytes);
template <int P> int repeatLength(const uint8_t *line, int i, int limit);
template <int P> int literalLength(const uint8_t *line, int i, int width);
template <int P> int encodePixels(uint8_t *out, const uint8_t *line, int width);

// Gray = (cB * B + cG * G + cR * R) >> 56 in exact 64-bit integers; each
// table holds one coefficient's products for every byte value, so a pixel
// costs three loads and two additions and gives the same value bit for bit.
constexpr uint64_t GRAY_COEFF_BLUE = 7926335344172073ULL;
constexpr uint64_t GRAY_COEFF_GREEN = 42513980482377480ULL;
constexpr uint64_t GRAY_COEFF_RED = 21617278211378380ULL;

struct GrayTables {
  std::array<uint64_t, 256> red, green, blue;
};

constexpr GrayTables makeGrayTables()
{
  GrayTables t{};
  for (uint64_t v = 0; v < 256; ++v) {
    t.red[v] = GRAY_COEFF_RED * v;
    t.green[v] = GRAY_COEFF_GREEN * v;
    t.blue[v] = GRAY_COEFF_BLUE * v;
  }
  return t;
}

constexpr GrayTables kGray = makeGrayTables();
static_assert(((kGray.red[255] + kGray.green[255] + kGray.blue[255]) >> 56) == 254,
              "white becomes 254 on the printer's gray scale");

uint64_t load64(const uint8_t *p)
{
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool samePixel(const uint8_t *a, const uint8_t *b, int pixelBytes)
{
  if (pixelBytes == 1)
    return *a == *b;
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Number of pixels from i on, at most `limit`, in which every pixel after the
// first equals its predecessor. A pixel equals its predecessor exactly when
// each of its bytes equals the byte P places before it, so the run ends at
// the pixel holding the first byte that differs from the byte P before it;
// that byte is found eight at a time.
template <int P> int repeatLength(const uint8_t *line, int i, int limit)
{
  const uint8_t *start = line + static_cast<std::ptrdiff_t>(i + 1) * P;
  const uint8_t *end = line + static_cast<std::ptrdiff_t>(i + limit) * P;
  const uint8_t *p = start;
  while (end - p >= 8) {
    const uint64_t diff = load64(p) ^ load64(p - P);
    if (diff != 0) {
      p += std::countr_zero(diff) / 8;  // little-endian: lowest byte first
      return 1 + static_cast<int>((p - start) / P);
    }
    p += 8;
  }
  while (p < end && *p == *(p - P))
    ++p;
  return 1 + static_cast<int>((p - start) / P);
}

// Length k of the literal run that starts at pixel i (pixel i differs from
// pixel i + 1, which exists): it ends before two equal neighbours, after 128
// pixels, or at the end of the line, where the last pixel joins it.
template <int P> int literalLength(const uint8_t *line, int i, int width)
{
  const int last = width - 1;
  if constexpr (P == 1) {
    // The run is cut before the first j in (i, i + 127], j < last, with
    // line[j] == line[j + 1]; otherwise it takes what is left, at most 128.
    // The equal neighbours are the zero bytes of line[j..] ^ line[j+1..],
    // found eight at a time.
    constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    const int stop = std::min(i + 127, last - 1);  // last j to test
    int j = i + 1;
    for (; j + 7 <= stop && j + 8 <= last; j += 8) {
      const uint64_t x = load64(line + j) ^ load64(line + j + 1);
      const uint64_t zero = ~(((x & LOW7) + LOW7) | x | LOW7);  // 0x80 in each zero byte
      if (zero != 0)
        return j + std::countr_zero(zero) / 8 - i;
    }
    for (; j <= stop; ++j)
      if (line[j] == line[j + 1])
        return j - i;
    return std::min(last - i + 1, 128);
  }
  // Colour: the same cut, at the first j with pixel j equal to pixel j + 1;
  // the bytes of one eight-byte difference cover pixels j and j + 1, equal
  // when their three zero-byte marks are all set.
  constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t FIRST_PIXEL = 0x80ULL;
  constexpr uint64_t SECOND_PIXEL = 0x80ULL << 24;
  const int stop = std::min(i + 127, last - 1);  // last j to test
  const std::ptrdiff_t lineBytes = static_cast<std::ptrdiff_t>(width) * P;
  int j = i + 1;
  for (; j + 1 <= stop && static_cast<std::ptrdiff_t>(j) * P + P + 8 <= lineBytes; j += 2) {
    const uint8_t *pixel = line + static_cast<std::ptrdiff_t>(j) * P;
    const uint64_t x = load64(pixel) ^ load64(pixel + P);
    const uint64_t zero = ~(((x & LOW7) + LOW7) | x | LOW7);  // 0x80 in each zero byte
    const uint64_t same = zero & (zero >> 8) & (zero >> 16);
    if ((same & FIRST_PIXEL) != 0)
      return j - i;
    if ((same & SECOND_PIXEL) != 0)
      return j + 1 - i;
  }
  for (; j <= stop; ++j)
    if (samePixel(line + static_cast<std::ptrdiff_t>(j) * P, line + static_cast<std::ptrdiff_t>(j + 1) * P, P))
      return j - i;
  return std::min(last - i + 1, 128);
}

// The runs of one line; returns the bytes written.
template <int P> int encodePixels(uint8_t *out, const uint8_t *line, int width)
{
  uint8_t *o = out;
  int i = 0;
  while (i < width) {
    const uint8_t *pixel = line + static_cast<std::ptrdiff_t>(i) * P;
    if (i == width - 1) {
      // A lone last pixel is a repeat run of one: there is no literal run of one.
      *o++ = 0x00;
      std::memcpy(o, pixel, P);
      o += P;
      break;
    }
    if (samePixel(pixel, pixel + P, P)) {
      const int k = repeatLength<P>(line, i, std::min(128, width - i));
      *o++ = static_cast<uint8_t>(k - 1);
      std::memcpy(o, pixel, P);
      o += P;
      i += k;
    } else {
      const int k = literalLength<P>(line, i, width);
      *o++ = static_cast<uint8_t>(257 - k);  // 0x81..0xFF, never 0x80
      std::memcpy(o, pixel, static_cast<std::size_t>(k) * P);
      o += static_cast<std::ptrdiff_t>(k) * P;
      i += k;
    }
  }
  return static_cast<int>(o - out);
}

}  // namespace

uint32_t encodeBufferSize(int32_t lineBytes)
{
  const int64_t twice = 2 * static_cast<int64_t>(std::max<int32_t>(lineBytes, 0));
  return static_cast<uint32_t>(std::max<int64_t>(twice, 65536));
}

int encodeLine(LineEncoder &encoder, const uint8_t *line)
{
  // The buffer is sized so that the longest encoding of a line fits: a
  // colour line needs at most 3W + W/128 + 2 bytes, a gray one 4W/3 + 2.
  const uint32_t needed = encodeBufferSize(encoder.lineBytes);
  if (needed > encoder.workCapacity) {
    auto *grown = static_cast<uint8_t *>(std::realloc(encoder.workBuffer, needed));
    if (grown == nullptr)
      return -1;
    encoder.workBuffer = grown;
    encoder.workCapacity = needed;
  }

  uint8_t *out = encoder.workBuffer;
  out[0] = static_cast<uint8_t>(encoder.lineCount - 1);
  if (encoder.pixelBytes != 1 && encoder.pixelBytes != 3)
    return 1;
  const int width = std::max(encoder.lineBytes, 0) / encoder.pixelBytes;
  const int runs = encoder.pixelBytes == 3 ? encodePixels<3>(out + 1, line, width)
                                           : encodePixels<1>(out + 1, line, width);
  return 1 + runs;
}

void rgbToGray(uint8_t *gray, const uint8_t *rgb, int count)
{
  for (int i = 0; i < count; ++i, rgb += 3)
    gray[i] = static_cast<uint8_t>((kGray.red[rgb[0]] + kGray.green[rgb[1]] + kGray.blue[rgb[2]]) >> 56);
}
