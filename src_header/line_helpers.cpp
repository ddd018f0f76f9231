//
// Line helpers shared by the rc file, capability file and paper file readers.
//
#include "kvfiletool.h"

#include <cstdlib>
#include <cstring>

char *ReadTextLine(char *buffer, int size, std::FILE *stream)
{
  if (std::fgets(buffer, size, stream) == nullptr)
    return nullptr;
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
    if (line[0] != '\0' && line[0] != '#')
      return line;
  }
  return nullptr;
}

int SplitParamLine(const char *line, char (&valueBuffer)[KV_VALUE_BUFFER_SIZE])
{
  const char *equals = std::strchr(line, '=');
  if (equals == nullptr)
    return -2;
  const std::string_view key(line, static_cast<std::size_t>(equals - line));
  const std::string_view value(equals + 1);
  const std::size_t length = value.size() < KV_VALUE_BUFFER_SIZE - 1 ? value.size()
                                                                      : KV_VALUE_BUFFER_SIZE - 1;
  std::memcpy(valueBuffer, value.data(), length);
  valueBuffer[length] = '\0';
  for (int row = 0; row < g_rcInfo.nParamCount; ++row) {
    if (key == g_rcInfo.pParams[row].pszKey)
      return row;
  }
  return -1;
}

std::string ModelRoot()
{
  const char *root = std::getenv("KV_PRINTERS_DIR");
  return root != nullptr && *root != '\0' ? std::string(root) : std::string("/opt/korvane/Printers");
}

std::string ModelFilePath(std::string_view model, std::string_view file)
{
  std::string path = ModelRoot();
  path += '/';
  path += model;
  path += "/inf/";
  path += file;
  return path;
}
