//
// The PWG Raster stream's structure: sync word, page headers, line records.
//
#include "raster_walk.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Reads a 32-bit big-endian value a byte at a time, whatever the host's byte order or the
// alignment: 00 00 02 58 gives 600. The widening comes before the shift because a byte promoted to
// a signed int could be shifted into its sign bit.
uint32_t Field(const uint8_t *header, std::size_t offset)
{
  return static_cast<uint32_t>(header[offset]) << 24 | static_cast<uint32_t>(header[offset + 1]) << 16 |
         static_cast<uint32_t>(header[offset + 2]) << 8 | header[offset + 3];
}

// Page header fields, by their byte offsets.
enum : std::size_t {
  kResolutionX = 276,
  kResolutionY = 280,
  kWidth = 372,
  kHeight = 376,
  kBitsPerColor = 384,
  kBitsPerPixel = 388,
  kBytesPerLine = 392,
  kColorOrder = 396,
  kColorSpace = 400,
  kNumColors = 420,
};

}  // namespace

// A state machine that can stop after any byte: everything it needs to resume is in members, so
// the caller may cut the stream anywhere. Inside the loop the current position is offset_ + i,
// since offset_ only moves at the end. Once problem_ is set, later calls consume nothing and
// return 0.
std::size_t RasterWalk::Follow(std::span<const uint8_t> bytes)
{
  std::size_t i = 0;
  while (i < bytes.size() && !problem_) {
    const uint8_t byte = bytes[i];
    switch (state_) {
      case State::kSync:
        header_[headerFill_++] = byte;
        if (headerFill_ == 4) {
          if (std::memcmp(header_, "RaS2", 4) != 0) {
            // i is not advanced, so the fourth byte of a wrong sync word is not counted as whole.
            Fail(0, "not PWG Raster: the sync word is " + HexBytes({header_, 4}) +
                        ", the printer expects RaS2");
            break;
          }
          state_ = State::kHeader;
          headerFill_ = 0;
        }
        ++i;
        break;
      case State::kHeader: {
        // The first byte of a header may arrive in an earlier call than its last, so its offset is
        // kept in a member. Counting the page here lets PageName() name a header that is cut
        // short.
        if (headerFill_ == 0) {
          headerOffset_ = offset_ + i;
          ++page_;
        }
        // Takes what is missing from the header or what this call still has, whichever is less;
        // both are at least 1 here, so the loop moves on.
        const std::size_t take = std::min(kPageHeaderBytes - headerFill_, bytes.size() - i);
        std::memcpy(header_ + headerFill_, bytes.data() + i, take);
        headerFill_ += take;
        if (headerFill_ < kPageHeaderBytes) {
          i += take;
          break;
        }
        CheckHeader();
        if (problem_) {
          i += take - 1;  // libcups gets no complete header that is not whole
          break;
        }
        i += take;
        headerFill_ = 0;
        pendingHeaders_.push_back(headerOffset_);
        state_ = State::kRecord;
        line_ = 0;
        break;
      }
      case State::kRecord:
        // The byte holds the number of repeats, one less than the lines the record stands for: 0
        // is one line, 255 is 256. EndRun() leaves this state when line_ reaches height_, so the
        // subtraction below is at least 1 and cannot wrap.
        recordLines_ = uint64_t{byte} + 1;
        if (recordLines_ > height_ - line_) {
          Fail(offset_ + i, PageName() + ", line " + std::to_string(line_ + 1) + ": a record of " +
                                std::to_string(recordLines_) + " lines, but only " +
                                std::to_string(height_ - line_) + " are left on the page");
          break;
        }
        unitsLeft_ = unitsPerLine_;
        state_ = State::kRunControl;
        ++i;
        break;
      case State::kRunControl: {
        if (byte == 0x80) {
          // As libcups reads it: the rest of the line is white.
          unitsLeft_ = 0;
          ++i;
          EndRun();
          break;
        }
        // Below 0x80, one pixel follows and is repeated byte + 1 times; above it, 257 - byte
        // different pixels follow. With 3 bytes a pixel, 0x04 is 5 pixels from 3 data bytes, and
        // 0xFC is 5 pixels from 15.
        const uint64_t count = byte < 0x80 ? uint64_t{byte} + 1 : 257 - uint64_t{byte};
        if (count > unitsLeft_) {
          Fail(offset_ + i, PageName() + ", line " + std::to_string(line_ + 1) + ": a run of " +
                                std::to_string(count) + " pixels passes the end of the line (" +
                                std::to_string(unitsLeft_) + " of " +
                                std::to_string(unitsPerLine_) + " left)");
          break;
        }
        unitsLeft_ -= count;
        dataLeft_ = (byte < 0x80 ? 1 : count) * unitBytes_;
        state_ = State::kRunData;
        ++i;
        break;
      }
      case State::kRunData: {
        const std::size_t take =
            static_cast<std::size_t>(std::min<uint64_t>(dataLeft_, bytes.size() - i));
        // A run's data may span several calls; dataLeft_ carries the rest over. It is never 0 on
        // entering this state, as a run has at least one pixel of at least one byte.
        dataLeft_ -= take;
        i += take;
        if (dataLeft_ == 0)
          EndRun();
        break;
      }
    }
  }
  offset_ += i;
  return i;
}

// Called when a run's data is used up or the rest of the line is white. A full line completes the
// record, which moves line_ on by all the lines it stands for; the last line of the page leads to
// the next header, where headerFill_ is already 0.
void RasterWalk::EndRun()
{
  if (unitsLeft_ != 0) {
    state_ = State::kRunControl;
    return;
  }
  line_ += recordLines_;
  state_ = line_ == height_ ? State::kHeader : State::kRecord;
}

void RasterWalk::CheckHeader()
{
  const uint8_t *h = header_;
  const std::string page = PageName();
  // Ten bytes are compared, so the NUL after the nine letters must be there too.
  if (std::memcmp(h, "PwgRaster", 10) != 0) {
    Fail(headerOffset_, page + ": the page header does not begin with \"PwgRaster\"");
    return;
  }
  width_ = Field(h, kWidth);
  height_ = Field(h, kHeight);
  const uint32_t bitsPerColor = Field(h, kBitsPerColor);
  const uint32_t bitsPerPixel = Field(h, kBitsPerPixel);
  const uint32_t bytesPerLine = Field(h, kBytesPerLine);
  const uint32_t colours = Field(h, kNumColors);
  const std::string at = page + " header, ";
  if (Field(h, kResolutionX) == 0 || Field(h, kResolutionY) == 0) {
    Fail(headerOffset_, at + "resolution " + std::to_string(Field(h, kResolutionX)) + " x " +
                            std::to_string(Field(h, kResolutionY)) + " dpi: both must be above 0");
    return;
  }
  if (width_ == 0 || height_ == 0) {
    Fail(headerOffset_, at + std::to_string(width_) + " x " + std::to_string(height_) +
                            " pixels: a page has at least one line of one pixel");
    return;
  }
  if (Field(h, kColorOrder) != 0) {
    Fail(headerOffset_, at + "colour order " + std::to_string(Field(h, kColorOrder)) +
                            ": PWG Raster pages are chunky (0)");
    return;
  }
  // The colour spaces of the format: 0 to 20, ICC 1 to 15 (32 to 46),
  // device 1 to 15 (48 to 62).
  const uint32_t space = Field(h, kColorSpace);
  if (space > 62 || (space > 20 && space < 32) || space == 47) {
    Fail(headerOffset_, at + "colour space " + std::to_string(space) + " is none of PWG Raster's");
    return;
  }
  const bool bitsOk = bitsPerColor == 1 || bitsPerColor == 2 || bitsPerColor == 4 ||
                      bitsPerColor == 8 || bitsPerColor == 16;
  // A pixel is 1, 2 or 4 bits, or whole bytes: runs count in whole bytes.
  const bool pixelOk = bitsPerPixel < 8 ? bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4
                                        : bitsPerPixel % 8 == 0;
  // The order of the tests keeps the product small: it is reached only with at most 16 bits and 15
  // colours, so it cannot overflow. 8 bits and 3 colours need 24 bits a pixel; 4 bits and 3
  // colours make 12, which agrees but is refused by pixelOk.
  if (!bitsOk || colours == 0 || colours > 15 || bitsPerPixel != bitsPerColor * colours || !pixelOk) {
    Fail(headerOffset_, at + std::to_string(bitsPerColor) + " bits a colour, " +
                            std::to_string(colours) + " colours and " +
                            std::to_string(bitsPerPixel) + " bits a pixel do not go together");
    return;
  }
  // Rounded up to whole bytes, in 64 bits because width times bits can exceed 32: 20 pixels of 1
  // bit take 3 bytes.
  const uint64_t lineBytes = (uint64_t{width_} * bitsPerPixel + 7) / 8;
  if (bytesPerLine != lineBytes) {
    Fail(headerOffset_, at + std::to_string(bytesPerLine) + " bytes a line, but " +
                            std::to_string(width_) + " pixels of " + std::to_string(bitsPerPixel) +
                            " bits make " + std::to_string(lineBytes));
    return;
  }
  // Cannot overflow: lineBytes has just been found equal to a 32-bit field, and the height is 32
  // bits as well. Keep this after that comparison.
  const uint64_t pageBytes = lineBytes * height_;
  if (lineBytes > kMaxRasterLineBytes || pageBytes > kMaxPageBytes) {
    Fail(headerOffset_, at + std::to_string(width_) + " x " + std::to_string(height_) +
                            " pixels of " + std::to_string(bitsPerPixel) + " bits (" +
                            std::to_string(pageBytes) +
                            " bytes): more than the inspector reads (a line of 1 MiB, a page of 1 GiB)");
    return;
  }
  unitBytes_ = (uint64_t{bitsPerPixel} + 7) / 8;  // as libcups counts a run's pixel
  // Divides evenly. At 24 bits, 100 pixels are 300 bytes in units of 3, so 100 units; below 8 bits
  // the unit is one byte holding several pixels, so 20 pixels of 1 bit are 3 units.
  unitsPerLine_ = lineBytes / unitBytes_;
}

std::optional<Problem> RasterWalk::Finish() const
{
  if (problem_)
    return problem_;
  switch (state_) {
    case State::kSync:
      if (headerFill_ == 0)
        return std::nullopt;  // empty: the caller decides
      return RasterProblem(offset_, "the raster stream ends inside its sync word");
    case State::kHeader:
      // Nothing of a next header has been seen, so the stream ends on a boundary.
      if (headerFill_ == 0)
        return std::nullopt;
      return RasterProblem(offset_, "the raster stream ends inside the header of " + PageName() +
                                        " (" + std::to_string(headerFill_) + " of " +
                                        std::to_string(kPageHeaderBytes) + " bytes)");
    default:
      // The three states within a page share this message; the line is the first one of the record
      // being read, or of the one due next.
      return RasterProblem(offset_, "the raster stream ends inside " + PageName() + ", at line " +
                                        std::to_string(line_ + 1) + " of " + std::to_string(height_));
  }
}
