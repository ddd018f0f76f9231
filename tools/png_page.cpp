//
// A page as a PNG file. libpng reports a failure by a long jump back into
// the call that started the work; the functions that set the jump point
// hold no object with a destructor, so nothing is skipped by the jump.
//
#include "png_page.h"

#include <csetjmp>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// PNG files give their resolution in pixels per metre.
png_uint_32 PixelsPerMetre(double dpi)
{
  return static_cast<png_uint_32>(std::lround(dpi / 0.0254));
}

}  // namespace

PngPage::~PngPage()
{
  if (file_ != nullptr)
    Discard();
}

uint32_t PngPage::ScaledSize(uint32_t pixels, uint32_t resolution, uint32_t dpi)
{
  if (dpi == 0 || dpi >= resolution)
    return pixels;
  const uint64_t scaled = (uint64_t{pixels} * dpi + resolution / 2) / resolution;
  return scaled == 0 ? 1 : static_cast<uint32_t>(scaled);
}

void PngPage::OnError(png_structp png, png_const_charp message)
{
  auto *self = static_cast<PngPage *>(png_get_error_ptr(png));
  self->error_ = "writing " + self->path_ + ": " + (message != nullptr ? message : "libpng error");
  png_longjmp(png, 1);
}

void PngPage::OnWarning(png_structp /*png*/, png_const_charp /*message*/) {}

bool PngPage::Open(const std::string &path, const Geometry &geometry)
{
  path_ = path;
  g_ = geometry;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    error_ = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
  info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
  if (info_ == nullptr) {
    error_ = "writing " + path + ": libpng could not be set up";
    Discard();
    return false;
  }
  if (g_.outWidth != g_.width || g_.outHeight != g_.height) {
    columnStart_.resize(std::size_t{g_.outWidth} + 1);
    for (uint32_t x = 0; x <= g_.outWidth; ++x)
      columnStart_[x] = static_cast<uint32_t>(static_cast<uint64_t>(x) * g_.width / g_.outWidth);
    sums_.assign(std::size_t{g_.outWidth} * static_cast<std::size_t>(g_.channels), 0);
    row_.resize(sums_.size());
  }
  if (!Start()) {
    Discard();
    return false;
  }
  return true;
}

bool PngPage::Start()
{
  if (setjmp(png_jmpbuf(png_)) != 0)  // NOLINT(cert-err52-cpp): libpng reports failures by longjmp only
    return false;
  png_init_io(png_, file_);
  png_set_IHDR(png_, info_, g_.outWidth, g_.outHeight, 8,
               g_.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png_, info_, PixelsPerMetre(g_.dpiX), PixelsPerMetre(g_.dpiY), PNG_RESOLUTION_METER);
  // Full-size pages are large: speed matters more than the last few percent.
  png_set_compression_level(png_, 3);
  png_write_info(png_, info_);
  return true;
}

bool PngPage::WriteRow(const uint8_t *row)
{
  if (setjmp(png_jmpbuf(png_)) != 0)  // NOLINT(cert-err52-cpp): libpng reports failures by longjmp only
    return false;
  png_write_row(png_, row);
  return true;
}

bool PngPage::Finish()
{
  if (setjmp(png_jmpbuf(png_)) != 0)  // NOLINT(cert-err52-cpp): libpng reports failures by longjmp only
    return false;
  png_write_end(png_, nullptr);
  return true;
}

bool PngPage::AddLine(const uint8_t *line)
{
  if (png_ == nullptr)
    return false;
  if (columnStart_.empty())
    return WriteRow(line);
  // Area averaging: each file pixel is the mean of the page pixels whose
  // columns and lines fall into it, the borders rounded down to whole pixels.
  const auto channels = static_cast<std::size_t>(g_.channels);
  for (uint32_t x = 0; x < g_.outWidth; ++x) {
    uint64_t *sum = &sums_[x * channels];
    for (uint32_t from = columnStart_[x]; from < columnStart_[x + 1]; ++from) {
      for (std::size_t c = 0; c < channels; ++c)
        sum[c] += line[from * channels + c];
    }
  }
  ++linesSummed_;
  ++line_;
  const auto rowEnd = static_cast<uint32_t>(uint64_t{outRow_ + 1} * g_.height / g_.outHeight);
  if (line_ < rowEnd)
    return true;
  for (uint32_t x = 0; x < g_.outWidth; ++x) {
    const uint64_t count = uint64_t{linesSummed_} * (columnStart_[x + 1] - columnStart_[x]);
    for (std::size_t c = 0; c < channels; ++c) {
      uint64_t &sum = sums_[x * channels + c];
      row_[x * channels + c] = static_cast<uint8_t>((sum + count / 2) / count);
      sum = 0;
    }
  }
  linesSummed_ = 0;
  ++outRow_;
  return WriteRow(row_.data());
}

bool PngPage::Close()
{
  if (png_ == nullptr)
    return false;
  const bool ok = Finish();
  Release();
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (ok && !closed)
    error_ = "writing " + path_ + ": " + std::strerror(errno);
  if (!ok || !closed) {
    std::remove(path_.c_str());
    return false;
  }
  return true;
}

void PngPage::Discard()
{
  Release();
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
    std::remove(path_.c_str());
  }
}

void PngPage::Release()
{
  if (png_ != nullptr)
    png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
  png_ = nullptr;
  info_ = nullptr;
}
