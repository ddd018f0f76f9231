//
// Fuzz target: the line encoder as a property, for any line and width.
//
// Input: bit 0 of byte 0 chooses colour (3 bytes a pixel) or Mono (1 byte);
// the other bytes are the line, cut to whole pixels.
// Properties: the encoded line fits the work buffer, equals the per-pixel
// reference encoding, and the test suite's decoder gives the line back
// exactly, using every byte, with a repeat count of 0.
//
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_support.h"
#include "line_encoder.h"
#include "pwg_stream_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  if (size == 0)
    return 0;
  const int pixelBytes = (data[0] & 1) != 0 ? 3 : 1;
  const int width = static_cast<int>((size - 1) / pixelBytes);
  const std::size_t lineBytes = static_cast<std::size_t>(width) * pixelBytes;

  // Exactly the line's size on the heap: a read past it is caught.
  const std::unique_ptr<uint8_t[]> line(new uint8_t[lineBytes]);
  std::memcpy(line.get(), data + 1, lineBytes);

  LineEncoder encoder{};
  encoder.lineBytes = static_cast<int32_t>(lineBytes);
  encoder.lineCount = 1;
  encoder.pixelBytes = pixelBytes;
  const int length = encodeLine(encoder, line.get());
  FUZZ_CHECK(length >= 1 && encoder.workBuffer != nullptr);
  FUZZ_CHECK(static_cast<uint32_t>(length) <= encoder.workCapacity);
  FUZZ_CHECK(encoder.workCapacity == encodeBufferSize(encoder.lineBytes));

  const std::string_view lineText(reinterpret_cast<const char *>(line.get()), lineBytes);
  const std::string_view encoded(reinterpret_cast<const char *>(encoder.workBuffer),
                                 static_cast<std::size_t>(length));
  FUZZ_CHECK(encoded == pwgtest::ReferenceEncodeLine(lineText, pixelBytes));
  const pwgtest::DecodedLine decoded = pwgtest::DecodeLine(encoded, pixelBytes, width);
  FUZZ_CHECK(decoded.ok && decoded.used == encoded.size());
  FUZZ_CHECK(decoded.repeat == 0 && decoded.pixels == lineText);

  std::free(encoder.workBuffer);
  return 0;
}
