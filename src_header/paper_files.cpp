//
// The paper files: the raster size of a page size from the paperinf file,
// the entries of the model's ImagingArea and PaperDimension files, and the
// paper size the filter takes from them.
//
#include <cstdio>
#include <string>
#include <string_view>

#include "kvfiletool.h"
#include "model_readers.h"

namespace {

constexpr std::size_t kHeaderWordMax = 63;   // paperinf header words
constexpr std::size_t kEntryNameMax = 1024;  // paperinf entry names
constexpr std::size_t kModelNameMax = 255;   // ImagingArea / PaperDimension entry names
constexpr std::size_t kModelPathMax = 255;   // the model paper file paths, as the filter takes them
constexpr int64_t kValueLimit = int64_t{1} << 40;

bool IsSpace(int c)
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
    while (source.Peek() != EOF && IsSpace(source.Peek()))
      source.Next();
  }
  bool AtEnd() const { return source.Peek() == EOF; }

  // False when there is no word, or the word is longer than its limit (then
  // the rest of it is left unread).
  bool Word(std::size_t limit, std::string &word)
  {
    SkipSpace();
    word.clear();
    while (source.Peek() != EOF && !IsSpace(source.Peek())) {
      if (word.size() == limit)
        return false;
      word += static_cast<char>(source.Peek());
      source.Next();
    }
    return !word.empty();
  }

  // The number's low 16 bits, read as a signed value, and its value, held
  // at 2^40 beyond that.
  bool Number(PaperFileNumber &number)
  {
    SkipSpace();
    bool negative = false;
    if (source.Peek() == '+' || source.Peek() == '-') {
      negative = source.Peek() == '-';
      source.Next();
    }
    if (source.Peek() < '0' || source.Peek() > '9')
      return false;
    uint32_t bits = 0;  // wraps: only the low bits matter
    int64_t magnitude = 0;
    while (source.Peek() >= '0' && source.Peek() <= '9') {
      const int digit = source.Peek() - '0';
      bits = bits * 10u + static_cast<uint32_t>(digit);
      magnitude = magnitude >= kValueLimit ? kValueLimit : magnitude * 10 + digit;
      source.Next();
    }
    if (magnitude > kValueLimit)
      magnitude = kValueLimit;
    number.bits16 = static_cast<int16_t>(static_cast<uint16_t>(negative ? 0u - bits : bits));
    number.value = negative ? -magnitude : magnitude;
    return true;
  }
};

// An entry name belongs to the key when it starts with the key and a colon.
bool NameMatches(std::string_view name, std::string_view key)
{
  return name.size() > key.size() && name.substr(0, key.size()) == key && name[key.size()] == ':';
}

// A line that starts with a word: the word and every number after it.
bool ParseEntryLine(std::string_view line, PaperFileEntry &entry)
{
  if (line.empty() || IsSpace(static_cast<unsigned char>(line.front())))
    return false;
  Scanner<TextSource> scanner{TextSource{line}};
  scanner.Word(line.size(), entry.name);
  entry.numbers.clear();
  PaperFileNumber number{};
  while (scanner.Number(number))
    entry.numbers.push_back(number);
  return true;
}

// Calls `visit` with each entry line of an open model paper file until it
// returns false or the file ends.
template <typename Visit>
void ForEachEntryLine(std::FILE *file, Visit visit)
{
  char line[KV_LINE_BUFFER_SIZE];
  PaperFileEntry entry;
  while (ReadTextLine(line, sizeof line, file) != nullptr) {
    if (ParseEntryLine(line, entry) && !visit(entry))
      return;
  }
}

}  // namespace

PaperInfRead ReadPaperInfEntry(const char *path, std::string_view pageSizeKey)
{
  FilePtr file(std::fopen(path, "r"));
  if (!file)
    return {{ERR_OPEN_FILE, path}, {}};
  const auto malformed = [&] { return PaperInfRead{{ERR_PAPERINF_FORMAT, std::string(pageSizeKey)}, {}}; };

  // Read as a stream, one bounded word at a time: a paper file of any size,
  // /dev/zero included, is read within these limits.
  Scanner<FileSource> scanner{FileSource(file.get())};
  std::string word;
  for (int i = 0; i < 4; ++i) {
    if (!scanner.Word(kHeaderWordMax, word))
      return malformed();
  }
  scanner.SkipSpace();
  while (!scanner.AtEnd()) {
    std::string name;
    PaperFileNumber width{};
    PaperFileNumber height{};
    if (!scanner.Word(kEntryNameMax, name) || !scanner.Number(width) || !scanner.Number(height))
      return malformed();
    if (NameMatches(name, pageSizeKey)) {
      // The job loop and the encoder need at least one pixel and one line.
      if (width.bits16 <= 0 || height.bits16 <= 0)
        return malformed();
      return {{}, {width.bits16, height.bits16}};
    }
    scanner.SkipSpace();
  }
  // The end of the file, or a read error that looks like it.
  if (std::ferror(file.get()) != 0)
    return malformed();
  return {{ERR_PAPER_NOT_FOUND, std::string(pageSizeKey)}, {}};
}

PaperEntryMatch MatchPaperEntry(const PaperFileEntry &entry, std::string_view key, std::size_t count)
{
  if (!NameMatches(entry.name, key))
    return PaperEntryMatch::kOtherKey;
  if (entry.name.size() > kModelNameMax || entry.numbers.size() < count)
    return PaperEntryMatch::kMalformed;
  return PaperEntryMatch::kFound;
}

PaperEntryRead FindPaperFileEntry(const char *path, std::string_view key, std::size_t count)
{
  PaperEntryRead read;
  FilePtr file(std::fopen(path, "r"));
  if (!file) {
    read.status = {ERR_OPEN_FILE, path};
    return read;
  }
  ForEachEntryLine(file.get(), [&](const PaperFileEntry &entry) {
    read.match = MatchPaperEntry(entry, key, count);
    if (read.match == PaperEntryMatch::kOtherKey)
      return true;
    read.entry = entry;
    return false;
  });
  return read;
}

PaperFileRead ReadPaperFile(const char *path)
{
  PaperFileRead read;
  FilePtr file(std::fopen(path, "r"));
  if (!file) {
    read.status = {ERR_OPEN_FILE, path};
    return read;
  }
  ForEachEntryLine(file.get(), [&](const PaperFileEntry &entry) {
    read.entries.push_back(entry);
    return true;
  });
  read.readError = std::ferror(file.get()) != 0;
  return read;
}

PaperSizeRead ReadPaperSize(std::string_view model, std::string_view pageSizeKey)
{
  // The filter's path buffers hold 255 characters: a longer path is a file
  // it cannot open.
  const auto find = [&](std::string_view fileName, std::size_t count) {
    const std::string path = ModelFilePath(model, fileName);
    if (path.size() > kModelPathMax) {
      PaperEntryRead read;
      read.status = {ERR_OPEN_FILE, path};
      return read;
    }
    return FindPaperFileEntry(path.c_str(), pageSizeKey, count);
  };
  const std::string key(pageSizeKey);

  // The imageable area must be well formed where present; its numbers are not used.
  const PaperEntryRead imaging = find(kImagingAreaFile, 4);
  if (!imaging.status.ok())
    return {imaging.status};
  if (imaging.match == PaperEntryMatch::kMalformed)
    return {{ERR_IMAGING_AREA_FORMAT, std::nullopt}};

  const PaperEntryRead dimension = find(kPaperDimensionFile, 2);
  if (!dimension.status.ok())
    return {dimension.status};
  switch (dimension.match) {
    case PaperEntryMatch::kMalformed:
      return {{ERR_PAPER_DIMENSION_FORMAT, key}};
    case PaperEntryMatch::kFound:
      return {{}, dimension.entry.numbers[0].bits16, dimension.entry.numbers[1].bits16};
    case PaperEntryMatch::kOtherKey:
      break;
  }
  if (imaging.match == PaperEntryMatch::kOtherKey)
    return {{ERR_PAPER_NOT_FOUND, key}};
  return {};
}
