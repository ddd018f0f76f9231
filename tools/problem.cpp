//
// Where a problem is, and text from the stream shown safely.
//
#include "problem.h"

#include <cstdio>

std::string Location(const Problem &problem)
{
  return (problem.where == Problem::Where::kRaster ? "raster byte " : "byte ") +
         std::to_string(problem.offset);
}

// The cast to unsigned char matters where char is signed: bytes of 0x80 and up would turn
// negative, pass the test below 0x20 and break up UTF-8 text. The backslash is escaped too, as
// \x5C, so that a literal "\x1B" in the stream cannot be mistaken for an escaped ESC.
std::string Printable(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string HexBytes(std::span<const uint8_t> bytes, std::size_t count)
{
  if (bytes.empty())
    return "the end of the input";
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < count; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    // The separator goes before every byte but the first, so nothing trails.
    if (!out.empty())
      out += ' ';
    out += hex;
  }
  return out;
}
