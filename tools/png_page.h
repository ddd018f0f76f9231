//
// One page as a PNG file, written line by line as libcups reads it: at full
// size, or scaled down by area averaging, so that no more than one line of
// the page is ever held.
//
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class PngPage {
 public:
  PngPage() = default;
  ~PngPage();
  PngPage(const PngPage &) = delete;
  PngPage &operator=(const PngPage &) = delete;

  struct Geometry {
    uint32_t width, height;        // of the page, in pixels
    int channels;                  // 1 (gray) or 3 (RGB), 8 bits each
    uint32_t outWidth, outHeight;  // of the file: the page's size or smaller
    double dpiX, dpiY;             // of the file, written into it
  };
  // Creates the file; false with error() set.
  bool Open(const std::string &path, const Geometry &geometry);
  // One line of the page: width × channels bytes.
  bool AddLine(const uint8_t *line);
  // After the page's last line: completes and closes the file.
  bool Close();
  // Closes and removes a file that will not be whole.
  void Discard();
  const std::string &error() const { return error_; }

  // The size of a page of `pixels` at `resolution` shown at `dpi`: rounded,
  // at least 1, never larger than the page.
  static uint32_t ScaledSize(uint32_t pixels, uint32_t resolution, uint32_t dpi);

 private:
  bool Start();
  bool WriteRow(const uint8_t *row);
  bool Finish();
  void Release();
  static void OnError(png_structp png, png_const_charp message);
  static void OnWarning(png_structp png, png_const_charp message);

  std::string path_;
  std::string error_;
  std::FILE *file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  Geometry g_ = {};
  // Scaling: the first page column of each file column (outWidth + 1
  // entries), the sums of the file row being made, the page lines summed.
  std::vector<uint32_t> columnStart_;
  std::vector<uint64_t> sums_;
  std::vector<uint8_t> row_;
  uint32_t line_ = 0, outRow_ = 0, linesSummed_ = 0;
};
