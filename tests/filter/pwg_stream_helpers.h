//
// Test-side model of the printer stream: a plain per-pixel line encoder and
// decoder, the record merge, the page header built from its field table, and
// a gunzip. Written from the printer's format, not from the filter's code.
//
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pwgtest {

// Byte strings: gtest prints them with escapes when they differ.
using Bytes = std::string;

inline Bytes Pixel(std::string_view line, int index, int pixelBytes)
{
  return Bytes(line.substr(static_cast<std::size_t>(index) * pixelBytes, pixelBytes));
}

// One line's runs, pixel by pixel, as the printer's format defines them.
inline Bytes ReferenceEncodeLine(std::string_view line, int pixelBytes)
{
  const int w = static_cast<int>(line.size()) / pixelBytes;
  auto px = [&](int i) { return Pixel(line, i, pixelBytes); };
  Bytes out(1, '\0');
  int i = 0;
  while (i < w) {
    if (i == w - 1) {
      out += '\0';
      out += px(i);
      break;
    }
    if (px(i) == px(i + 1)) {
      int k = 2;
      while (k < 128 && i + k < w && px(i + k) == px(i + k - 1))
        ++k;
      out += static_cast<char>(k - 1);
      out += px(i);
      i += k;
      continue;
    }
    int k = 1;
    int j = i + 1;
    if (j == w - 1) {
      k = 2;
    } else {
      for (;;) {
        if (px(j) == px(j + 1))
          break;
        ++k;
        ++j;
        if (k == 128)
          break;
        if (j == w - 1) {
          ++k;
          break;
        }
      }
    }
    out += static_cast<char>(257 - k);
    for (int m = 0; m < k; ++m)
      out += px(i + m);
    i += k;
  }
  return out;
}

// Decodes one record's runs; empty result and ok = false on malformed data.
struct DecodedLine {
  int repeat = 0;
  Bytes pixels;
  bool ok = false;
  std::size_t used = 0;  // bytes of the record consumed
};

inline DecodedLine DecodeLine(std::string_view data, int pixelBytes, int width)
{
  DecodedLine d;
  if (data.empty())
    return d;
  d.repeat = static_cast<uint8_t>(data[0]);
  std::size_t p = 1;
  int done = 0;
  while (done < width) {
    if (p >= data.size())
      return d;
    const uint8_t c = static_cast<uint8_t>(data[p++]);
    if (c == 0x80)
      return d;
    const int count = c < 0x80 ? c + 1 : 257 - c;
    if (done + count > width)
      return d;
    const std::size_t need = c < 0x80 ? pixelBytes : static_cast<std::size_t>(count) * pixelBytes;
    if (p + need > data.size())
      return d;
    if (c < 0x80) {
      for (int m = 0; m < count; ++m)
        d.pixels.append(data.substr(p, pixelBytes));
    } else {
      d.pixels.append(data.substr(p, need));
    }
    p += need;
    done += count;
  }
  d.ok = true;
  d.used = p;
  return d;
}

// The records of a page: identical encoded lines merge, at most 256 lines each.
inline Bytes ReferenceRecords(const std::vector<Bytes> &lines, int pixelBytes)
{
  Bytes out;
  Bytes pending;
  for (const Bytes &line : lines) {
    const Bytes e = ReferenceEncodeLine(line, pixelBytes);
    if (pending.empty()) {
      pending = e;
    } else if (e.substr(1) == pending.substr(1)) {
      if (static_cast<uint8_t>(pending[0]) == 254) {
        pending[0] = static_cast<char>(255);
        out += pending;
        pending.clear();
      } else {
        pending[0] = static_cast<char>(static_cast<uint8_t>(pending[0]) + 1);
      }
    } else {
      out += pending;
      pending = e;
    }
  }
  return out + pending;
}

// The exact gray value of an RGB pixel: the double-precision coefficients
// nearest to 0.3, 0.59 and 0.11, products and sum taken exactly (128-bit).
inline uint8_t ExactGray(uint8_t r, uint8_t g, uint8_t b)
{
  // cR = 5404319552844595 / 2^54, cG = 5314247560297185 / 2^53, cB = 7926335344172073 / 2^56
  const unsigned __int128 sum = static_cast<unsigned __int128>(5404319552844595ULL) * r * 4 +
                                static_cast<unsigned __int128>(5314247560297185ULL) * g * 8 +
                                static_cast<unsigned __int128>(7926335344172073ULL) * b;
  return static_cast<uint8_t>(sum >> 56);
}

inline Bytes GrayLine(std::string_view rgb)
{
  Bytes gray;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    gray += static_cast<char>(ExactGray(rgb[i], rgb[i + 1], rgb[i + 2]));
  return gray;
}

// Page header fields a test sets; every other byte is 0.
struct HeaderValues {
  int32_t paperWidth, paperHeight, pixelWidth, pixelHeight;
  bool mono;
};

inline void PutBE32(Bytes &h, int offset, int32_t v)
{
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i)
    h[offset + i] = static_cast<char>(u >> (24 - 8 * i));
}

inline Bytes ExpectedHeader(const HeaderValues &v)
{
  Bytes h(1796, '\0');
  h.replace(0, 9, "PwgRaster");
  h.replace(128, 4, "auto");
  PutBE32(h, 276, 600);
  PutBE32(h, 280, 600);
  PutBE32(h, 352, v.paperWidth);
  PutBE32(h, 356, v.paperHeight);
  PutBE32(h, 372, v.pixelWidth);
  PutBE32(h, 376, v.pixelHeight);
  PutBE32(h, 384, 8);
  PutBE32(h, 388, v.mono ? 8 : 24);
  PutBE32(h, 392, v.mono ? v.pixelWidth : v.pixelWidth * 3);
  PutBE32(h, 400, v.mono ? 18 : 19);
  PutBE32(h, 420, v.mono ? 1 : 3);
  return h;
}

// Inflates one gzip member; `complete` tells whether it ended exactly at the
// end of the input.
struct Gunzipped {
  Bytes data;
  bool complete = false;
};

inline Gunzipped Gunzip(std::string_view member)
{
  Gunzipped g;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK)
    return g;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  char chunk[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef *>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    g.data.append(chunk, sizeof chunk - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0)
      break;
  }
  g.complete = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return g;
}

}  // namespace pwgtest
