//
// Fuzz target: the PPM page header reader, called as the job loop calls it,
// header after header, on arbitrary bytes.
//
// Properties: the result is 0, 1 or -1; 1 only at the very end of the input;
// a header that reads consumed at least the eight bytes of the shortest one,
// starts (after comment lines) with "P6" and a whitespace byte, and ends on a
// whitespace byte.
//
#include <cstdio>
#include <string_view>

#include "fuzz_support.h"
#include "ppm_header.h"

namespace {

bool IsPpmSpace(uint8_t c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  std::FILE *input = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  FUZZ_CHECK(input != nullptr);
  std::size_t start = 0;
  for (;;) {
    const int result = ReadPpmHeader(input);
    const long position = std::ftell(input);
    FUZZ_CHECK(position >= 0 && static_cast<std::size_t>(position) <= size);
    const auto end = static_cast<std::size_t>(position);
    if (result == 1)
      FUZZ_CHECK(start == size && end == size);
    if (result != 0) {
      FUZZ_CHECK(result == 1 || result == -1);
      break;
    }
    FUZZ_CHECK(end - start >= 8);
    std::size_t p = start;
    while (p < end && data[p] == '#') {
      while (p < end && data[p] != '\n' && data[p] != '\r')
        ++p;
      ++p;
    }
    std::size_t q = p;
    while (q < end && !IsPpmSpace(data[q]))
      ++q;
    FUZZ_CHECK(q < end);
    const std::string_view magic(reinterpret_cast<const char *>(data) + p, q - p);
    FUZZ_CHECK(magic == "P6");
    FUZZ_CHECK(IsPpmSpace(data[end - 1]));
    start = end;
  }
  std::fclose(input);
  return 0;
}
