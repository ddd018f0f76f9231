//
// Line helpers shared by the rc file, capability file and paper file readers.
//
#include "kvfiletool.h"

#include <cstring>
#include <optional>

// Turns a text stream into settings and finds their table rows. ReadSettingsLine pulls lines
// through ReadTextLine and RemoveBlanks until one has content; SplitParamLine or SplitSettingsLine
// then cuts it at the first "=" and looks up the key. The line stays in the caller's buffer, so
// each read overwrites the one before.
char *ReadTextLine(char *buffer, int size, std::FILE *stream)
{
  if (std::fgets(buffer, size, stream) == nullptr)
    return nullptr;
  // There is no newline when the line filled the buffer or the file ended without one; the rest of
  // a long line comes back as the next line.
  if (char *newline = std::strchr(buffer, '\n'))
    *newline = '\0';
  return buffer;
}

char *RemoveBlanks(char *line)
{
  char *out = line;
  for (const char *in = line; *in != '\0'; ++in) {
    if (*in != ' ' && *in != '\t')
      *out++ = *in;
  }
  *out = '\0';
  return line;
}

char *ReadSettingsLine(char (&line)[KV_LINE_BUFFER_SIZE], std::FILE *stream)
{
  while (ReadTextLine(line, sizeof line, stream) != nullptr) {
    RemoveBlanks(line);
    // Tested after the blanks are gone, so an indented "#" is still a comment.
    if (line[0] != '\0' && line[0] != '#')
      return line;
  }
  return nullptr;
}

namespace {

// Splits at the first "=": copies the value, cut to its buffer, and returns
// the key, or nullopt when the line has no "=".
std::optional<std::string_view> SplitAtEquals(const char *line,
                                              char (&valueBuffer)[KV_VALUE_BUFFER_SIZE])
{
  const char *equals = std::strchr(line, '=');
  if (equals == nullptr)
    return std::nullopt;
  const std::string_view value(equals + 1);
  const std::size_t length = value.size() < KV_VALUE_BUFFER_SIZE - 1 ? value.size()
                                                                      : KV_VALUE_BUFFER_SIZE - 1;
  std::memcpy(valueBuffer, value.data(), length);
  valueBuffer[length] = '\0';
  return std::string_view(line, static_cast<std::size_t>(equals - line));
}

}  // namespace

int SplitParamLine(const char *line, char (&valueBuffer)[KV_VALUE_BUFFER_SIZE])
{
  const std::optional<std::string_view> key = SplitAtEquals(line, valueBuffer);
  if (!key)
    return -2;
  // Searches the live g_rcInfo rows, where SplitSettingsLine asks the compiled-in table.
  for (int row = 0; row < g_rcInfo.nParamCount; ++row) {
    if (*key == g_rcInfo.pParams[row].pszKey)
      return row;
  }
  return -1;
}

int SplitSettingsLine(const char *line, char (&valueBuffer)[KV_VALUE_BUFFER_SIZE])
{
  const std::optional<std::string_view> key = SplitAtEquals(line, valueBuffer);
  return key ? RowOfKey(*key) : -2;
}
