//
// The PPM page header: one whitespace byte between tokens, comments, limits.
//
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ppm_header.h"

namespace {

// Runs header bytes through an in-memory stream and checks both the result and where reading
// stops. ReadPpmHeader returns 0 for a header, 1 when the input is already at its end and -1 for a
// malformed or cut one. It must take exactly one whitespace byte after the fourth token, because
// pixel data follows directly.
struct HeaderCase {
  const char *name;
  std::string bytes;  // the header; the reader must stop right before "X"
  int expected;
};

std::string Digits(std::size_t count)
{
  return std::string(count, '7');
}

TEST(PpmHeaderTest, AcceptsOnlyTheStrictForm)
{
  // Only the magic is compared; the other three tokens may hold anything up to 70 bytes, even
  // "7x". A comment ends at the first CR or LF, so after CR LF the LF counts as a second separator
  // and gives -1. The zero-byte row passes a length because a plain literal would end at that
  // byte.
  const HeaderCase cases[] = {
      {"three lines", "P6\n2 3\n255\nX", 0},
      {"single blanks", "P6 2 3 255 X", 0},
      {"comment line after P6", "P6\n# made by hand\n2 3\n255\nX", 0},
      {"comment at a token start", "P6 # note\n2 3 255\tX", 0},
      {"numbers other than the page size", "P6 9999 -1 7x X", 0},
      {"70-byte token", "P6 " + Digits(70) + " 3 255 X", 0},
      {"empty input", "", 1},
      {"71-byte token", "P6 " + Digits(71) + " 3 255 X", -1},
      {"carriage return before line feed", "P6\r\n2 3\r\n255\r\nX", -1},
      {"empty line between tokens", "P6\n\n2 3\n255\nX", -1},
      {"two blanks", "P6  2 3 255 X", -1},
      {"leading whitespace", " P6 2 3 255 X", -1},
      {"comment ended by CR then LF", "P6\n# c\r\n2 3 255 X", -1},
      {"other magic", "P5 2 3 255 X", -1},
      {"# inside the magic", "P6#x 2 3 255 X", -1},
      {"zero byte after the magic", std::string("P6\0 2 3 255 X", 14), -1},
      {"input ends inside the header", "P6 2 3", -1},
      {"input ends after the last token", "P6 2 3 255", -1},
      {"input ends in a comment", "P6\n# c", -1},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.name);
    // fmemopen refuses an empty buffer: an empty temporary file stands in.
    std::FILE *input = c.bytes.empty()
                           ? std::tmpfile()
                           : fmemopen(const_cast<char *>(c.bytes.data()), c.bytes.size(), "rb");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(ReadPpmHeader(input), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(std::getc(input), 'X') << "the pixels start after the fourth token's whitespace";
    }
    std::fclose(input);
  }
}

TEST(PpmHeaderTest, ReadsConsecutivePages)
{
  // Each page has 2 x 1 x 3 = 6 pixel bytes and the second header follows them without a
  // separator, so one byte too many or too few taken by the first read would spoil the second.
  std::string bytes = "P6\n2 1\n255\nabcdefP6 2 1 255 ghijkl";
  std::FILE *input = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_NE(input, nullptr);
  char pixels[6];
  ASSERT_EQ(ReadPpmHeader(input), 0);
  ASSERT_EQ(std::fread(pixels, 1, 6, input), 6u);
  EXPECT_EQ(std::string(pixels, 6), "abcdef");
  ASSERT_EQ(ReadPpmHeader(input), 0);
  ASSERT_EQ(std::fread(pixels, 1, 6, input), 6u);
  EXPECT_EQ(std::string(pixels, 6), "ghijkl");
  EXPECT_EQ(ReadPpmHeader(input), 1);
  std::fclose(input);
}

}  // namespace
