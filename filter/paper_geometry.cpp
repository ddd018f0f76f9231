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

// The bytes a Scanner reads: a line held in memory, or a file read as a
// stream so that a huge or endless file costs no memory.
struct TextSource {
  std::string_view text;
  std::size_t pos = 0;
  int Peek() const { return pos < text.size() ? static_cast<unsigned char>(text[pos]) : EOF; }
  void Next() { ++pos; }
};

struct FileSource {
  std::FILE *file;
  int next;
  explicit FileSource(std::FILE *f) : file(f), next(std::getc(f)) {}
  int Peek() const { return next; }
  void Next() { next = std::getc(file); }
};

// Reads whitespace-separated items the way the formatted scanner does: a word
// is a run of non-blanks, a number an optional sign and at least one digit.
template <typename Source>
struct Scanner {
  Source source;

  void SkipSpace()
  {
    while (source.Peek() != EOF && IsSpace(static_cast<char>(source.Peek())))
      source.Next();
  }
  bool AtEnd() const { return source.Peek() == EOF; }

  // False when there is no word, or the word is longer than its limit (then
  // the rest of it is left unread).
  bool Word(std::size_t limit, std::string &word)
  {
    SkipSpace();
    word.clear();
    while (source.Peek() != EOF && !IsSpace(static_cast<char>(source.Peek()))) {
      if (word.size() == limit)
        return false;
      word += static_cast<char>(source.Peek());
      source.Next();
    }
    return !word.empty();
  }

  // Keeps the low 16 bits of the number, read as a signed value.
  bool Number(int16_t &value)
  {
    SkipSpace();
    bool negative = false;
    if (source.Peek() == '+' || source.Peek() == '-') {
      negative = source.Peek() == '-';
      source.Next();
    }
    if (source.Peek() < '0' || source.Peek() > '9')
      return false;
    uint32_t magnitude = 0;  // wraps: only the low bits matter
    while (source.Peek() >= '0' && source.Peek() <= '9') {
      magnitude = magnitude * 10u + static_cast<uint32_t>(source.Peek() - '0');
      source.Next();
    }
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
    Scanner<TextSource> scanner{TextSource{text}};
    std::string name;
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

  // Read as a stream, one bounded word at a time: a paper file of any size,
  // /dev/zero included, is read within these limits.
  Scanner<FileSource> scanner{FileSource(file.get())};
  std::string word;
  for (int i = 0; i < 4; ++i) {
    if (!scanner.Word(kHeaderWordMax, word))
      return ReportError(ERR_PAPERINF_FORMAT, key);
  }
  scanner.SkipSpace();
  while (!scanner.AtEnd()) {
    std::string name;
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
  // The end of the file, or a read error that looks like it.
  if (std::ferror(file.get()) != 0)
    return ReportError(ERR_PAPERINF_FORMAT, key);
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
