//
// Helpers shared by the fuzz targets.
//
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

// Provided by the sanitizer runtimes under this name; null in a build without them.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" void __sanitizer_report_error_summary(const char *summary) __attribute__((weak));

namespace kvfuzz {

namespace {

// Stays empty until mkdtemp has succeeded, so a failed attempt never leaves a path here for
// RemoveScratch to delete.
std::string g_scratch;

void RemoveScratch()
{
  // The error_code overload reports failure without a filesystem exception, which would otherwise
  // escape an exit handler and terminate the process.
  std::error_code ignored;
  if (!g_scratch.empty())
    std::filesystem::remove_all(g_scratch, ignored);
}

}  // namespace

const std::string &ScratchDir()
{
  if (g_scratch.empty()) {
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, hence a writable
    // string.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvfuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      Fail(__FILE__, __LINE__, "mkdtemp of the scratch folder");
    g_scratch = pattern;
    // Registered once, as later calls find g_scratch set. They also ignore a changed TMPDIR, so a
    // target may redirect it after its first call.
    std::atexit(RemoveScratch);
  }
  return g_scratch;
}

std::string MakeScratchModel(const std::string &model)
{
  const std::string root = ScratchDir() + "/models";
  std::string inf = root + "/" + model + "/inf";
  std::error_code error;
  std::filesystem::create_directories(inf, error);
  if (error)
    Fail(__FILE__, __LINE__, "creating the scratch model folder");
  setenv("KV_PRINTERS_DIR", root.c_str(), 1);
  return inf;
}

void WriteFile(const std::string &path, std::string_view contents)
{
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    Fail(__FILE__, __LINE__, "opening a scratch file");
  const bool ok = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
  // fclose comes first in the condition so that it runs even after a short write; it also reports
  // errors that surface only when buffered bytes are flushed.
  if (std::fclose(file) != 0 || !ok)
    Fail(__FILE__, __LINE__, "writing a scratch file");
}

bool ReadFile(const std::string &path, std::string &contents)
{
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return false;
  contents.clear();
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    contents.append(chunk, got);
  // fread returns 0 both at the end and on an error; ferror tells them apart. On an error,
  // contents keeps what was read so far.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

std::vector<std::string> ListDir(const std::string &path)
{
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets callers compare the result with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void EmptyDir(const std::string &path)
{
  // ListDir finishes its listing before the first unlink, so the folder does not change while
  // being iterated.
  for (const std::string &name : ListDir(path)) {
    std::string file = path;
    file.append("/").append(name);
    unlink(file.c_str());
  }
}

void SendStdoutToDevNull()
{
  // Text already buffered must reach the old destination before the descriptor is replaced.
  std::fflush(stdout);
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
    Fail(__FILE__, __LINE__, "redirecting standard output");
  close(fd);
}

std::string CanonicalRcText(const RcInfo &info)
{
  char *buffer = nullptr;
  std::size_t size = 0;
  std::FILE *stream = open_memstream(&buffer, &size);
  if (stream == nullptr)
    Fail(__FILE__, __LINE__, "open_memstream");
  const int written = WriteRcFile(stream, &info);
  // buffer and size are only valid after a flush or close, so the stream is closed before they are
  // read.
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  FUZZ_CHECK(written == 0);
  return text;
}

void SelectPageSize(uint8_t byte)
{
  // With 25 values, byte 0x45 gives 5 and selects value 5, while 0x1F gives 31 and stores -1.
  const int index = byte & 31;
  Param &row = g_rcInfo.pParams[ROW_PAGE_SIZE];
  row.nIndex = static_cast<int16_t>(index < row.nCount ? index : -1);
}

void Fail(const char *file, int line, const char *what)
{
  char message[512];
  std::snprintf(message, sizeof message, "fuzz check failed: %s:%d: %s", file, line, what);
  std::fprintf(stderr, "%s\n", message);
  // libFuzzer may have closed standard error (-close_fd_mask); the
  // sanitizer's report still reaches the log.
  if (__sanitizer_report_error_summary != nullptr)
    __sanitizer_report_error_summary(message);
  // abort skips atexit handlers, so the scratch folder remains after a failed check.
  std::abort();
}

}  // namespace kvfuzz
