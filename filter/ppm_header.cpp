//
// The PPM (P6) page header that precedes every page's pixels on the input.
//
#include "ppm_header.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t kTokenBufferSize = 71;  // 70 bytes and the terminating zero
constexpr int kHeaderTokens = 4;              // magic, width, height, maximum value

bool IsPpmSpace(int c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Read byte by byte so that the pixels start exactly after the one whitespace
// byte that ends the fourth token. Exactly one whitespace byte separates two
// tokens. The numbers are not used: the page size comes from the paperinf file.
int ReadPpmHeader(std::FILE *input)
{
  char token[kTokenBufferSize] = {};
  std::size_t length = 0;
  int tokens = 0;
  bool anyByte = false;
  bool inComment = false;

  for (;;) {
    const int c = std::getc(input);
    if (c == EOF)
      return anyByte ? -1 : 1;
    anyByte = true;

    if (inComment) {
      if (c == '\r' || c == '\n')
        inComment = false;
      continue;
    }
    if (c == '#' && length == 0) {
      inComment = true;
      continue;
    }
    if (IsPpmSpace(c)) {
      if (length == 0)
        return -1;
      ++tokens;
      // Compared with its length: "P6" followed by a zero byte is another word.
      if (tokens == 1 && std::string_view(token, length) != "P6")
        return -1;
      if (tokens == kHeaderTokens)
        return 0;
      std::memset(token, 0, sizeof token);
      length = 0;
      continue;
    }
    // A longer token makes the header malformed rather than being cut.
    if (length == kTokenBufferSize - 1)
      return -1;
    token[length++] = static_cast<char>(c);
  }
}
