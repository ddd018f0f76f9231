//
// Paper geometry: the raster size of the selected page size from the paperinf
// file, its paper size in points from the model's PaperDimension file.
//
#include "paper_geometry.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kHeaderWordMax = 63;   // paperinf header words
constexpr std::size_t kEntryNameMax = 1024;  // paperinf entry names
constexpr std::size_t kModelNameMax = 255;   // ImagingArea / PaperDimension entry names
constexpr std::size_t kModelPathMax = 255;   // the model file paths

bool IsSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads whitespace-separated items the way the formatted scanner does: a word
// is a run of non-blanks, a number an optional sign and at least one digit.
struct Scanner {
  std::string_view text;
  std::size_t pos = 0;

  void SkipSpace()
  {
    while (pos < text.size() && IsSpace(text[pos]))
      ++pos;
  }
  bool AtEnd() const { return pos >= text.size(); }

  // False when there is no word, or the word is longer than its limit.
  bool Word(std::size_t limit, std::string_view &word)
  {
    SkipSpace();
    const std::size_t start = pos;
    while (pos < text.size() && !IsSpace(text[pos]))
      ++pos;
    word = text.substr(start, pos - start);
    return !word.empty() && word.size() <= limit;
  }

  // Keeps the low 16 bits of the number, read as a signed value.
  bool Number(int16_t &value)
  {
    SkipSpace();
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
      negative = text[pos++] == '-';
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
      return false;
    uint32_t magnitude = 0;  // wraps: only the low bits matter
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
      magnitude = magnitude * 10u + static_cast<uint32_t>(text[pos++] - '0');
    const uint32_t bits = negative ? 0u - magnitude : magnitude;
    value = static_cast<int16_t>(static_cast<uint16_t>(bits));
    return true;
  }
};

// An entry name belongs to the key when it starts with the key and a colon.
bool NameMatches(std::string_view name, std::string_view key)
{
  return name.size() > key.size() && name.substr(0, key.size()) == key && name[key.size()] == ':';
}

bool ReadWholeFile(std::FILE *file, std::string &contents)
{
  char chunk[8192];
  std::size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    contents.append(chunk, count);
  return std::ferror(file) == 0;
}

enum class LineResult { kMatched, kMalformed, kAbsent };

// Finds the first line of a model file that starts with "<key>:" and reads
// its name and `count` numbers into `numbers`.
LineResult ReadModelEntry(std::FILE *file, std::string_view key, int16_t *numbers, int count)
{
  char line[KV_LINE_BUFFER_SIZE];
  while (ReadTextLine(line, sizeof line, file) != nullptr) {
    const std::string_view text(line);
    if (text.size() <= key.size() || text.substr(0, key.size()) != key || text[key.size()] != ':')
      continue;
    Scanner scanner{text};
    std::string_view name;
    if (!scanner.Word(kModelNameMax, name))
      return LineResult::kMalformed;
    for (int i = 0; i < count; ++i) {
      if (!scanner.Number(numbers[i]))
        return LineResult::kMalformed;
    }
    return LineResult::kMatched;
  }
  return LineResult::kAbsent;
}

FilePtr OpenModelFile(const std::string &path)
{
  if (path.size() > kModelPathMax)
    return nullptr;
  return FilePtr(std::fopen(path.c_str(), "r"));
}

}  // namespace

int ReadPaperInf(const char *path, JobSettings &settings)
{
  const char *key = GetParamValueByName("PageSize", &g_rcInfo);
  const std::string_view keyView(key != nullptr ? key : "");

  FilePtr file(std::fopen(path, "r"));
  if (!file)
    return ReportError(ERR_OPEN_FILE, path);
  std::string contents;
  if (!ReadWholeFile(file.get(), contents))
    return ReportError(ERR_PAPERINF_FORMAT, key);
  file.reset();

  Scanner scanner{contents};
  std::string_view word;
  for (int i = 0; i < 4; ++i) {
    if (!scanner.Word(kHeaderWordMax, word))
      return ReportError(ERR_PAPERINF_FORMAT, key);
  }
  scanner.SkipSpace();
  while (!scanner.AtEnd()) {
    std::string_view name;
    int16_t width = 0;
    int16_t height = 0;
    if (!scanner.Word(kEntryNameMax, name) || !scanner.Number(width) || !scanner.Number(height))
      return ReportError(ERR_PAPERINF_FORMAT, key);
    if (NameMatches(name, keyView)) {
      // The job loop and the encoder need at least one pixel and one line.
      if (width <= 0 || height <= 0)
        return ReportError(ERR_PAPERINF_FORMAT, key);
      settings.pixelWidth = width;
      settings.pixelHeight = height;
      return 0;
    }
    scanner.SkipSpace();
  }
  return ReportError(ERR_PAPER_NOT_FOUND, key);
}

int ReadPaperGeometry(JobSettings &settings, RcInfo &rcInfo)
{
  const char *key = GetParamValueByName("PageSize", &rcInfo);
  const std::string_view keyView(key != nullptr ? key : "");
  const std::string imagingPath = ModelFilePath(rcInfo.szPrinterName, "ImagingArea");
  const std::string dimensionPath = ModelFilePath(rcInfo.szPrinterName, "PaperDimension");

  // The imageable area must be well formed where present; its numbers are not used.
  FilePtr imaging = OpenModelFile(imagingPath);
  if (!imaging)
    return ReportError(ERR_OPEN_FILE, imagingPath.c_str());
  int16_t area[4];
  const LineResult imagingEntry = ReadModelEntry(imaging.get(), keyView, area, 4);
  if (imagingEntry == LineResult::kMalformed)
    return ERR_IMAGING_AREA_FORMAT;
  imaging.reset();

  FilePtr dimension = OpenModelFile(dimensionPath);
  if (!dimension)
    return ReportError(ERR_OPEN_FILE, dimensionPath.c_str());
  int16_t size[2];
  switch (ReadModelEntry(dimension.get(), keyView, size, 2)) {
  case LineResult::kMalformed:
    return ReportError(ERR_PAPER_DIMENSION_FORMAT, key);
  case LineResult::kMatched:
    settings.paperWidth = size[0];
    settings.paperHeight = size[1];
    return 0;
  case LineResult::kAbsent:
    break;
  }
  if (imagingEntry == LineResult::kAbsent)
    return ReportError(ERR_PAPER_NOT_FOUND, key);
  return 0;
}
