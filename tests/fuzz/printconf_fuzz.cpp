//
// Fuzz target: kvprintconf's whole run in-process on arbitrary argument
// vectors, capability files and rc files, in a scratch model root.
//
// Input: three parts separated by the byte 0x1E: the arguments, one a line
// (the first is the program path; an empty part is an empty vector), the
// capability file kvFfunc, the rc file kvFrc. A missing part leaves its file
// out. An input with a "/" in an argument is skipped: the run's working
// folder is the model's folder, so every path it is given stays inside it.
// Properties: the exit status is one of the tool's codes; no file appears
// or disappears; a failing run and the usage text change nothing; a file
// that a run rewrote has mode 0666 and is in canonical form.
//
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "model_readers.h"
#include "run_printconf.h"

namespace {

constexpr char kPartSeparator = '\x1e';
constexpr std::size_t kMaxArguments = 64;

std::vector<std::string_view> Split(std::string_view text, char separator, std::size_t limit)
{
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < limit) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos)
      break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

struct ModelFile {
  std::string name;
  bool present = false;
  std::string contents;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  static const std::string inf = [] {
    std::string dir = kvfuzz::MakeScratchModel("F");
    FUZZ_CHECK(chdir(dir.c_str()) == 0);
    kvfuzz::SendStdoutToDevNull();
    return dir;
  }();

  const std::vector<std::string_view> parts =
      Split({reinterpret_cast<const char *>(data), size}, kPartSeparator, 3);
  std::vector<std::string> arguments;
  if (!parts[0].empty()) {
    for (const std::string_view argument : Split(parts[0], '\n', kMaxArguments + 1)) {
      if (argument.find('/') != std::string_view::npos)
        return 0;
      arguments.emplace_back(argument);
    }
  }
  ModelFile files[2] = {{"kvFfunc", false, {}}, {"kvFrc", false, {}}};
  kvfuzz::EmptyDir(inf);
  for (std::size_t i = 0; i < 2; ++i) {
    files[i].present = parts.size() > i + 1;
    if (files[i].present) {
      files[i].contents = parts[i + 1];
      kvfuzz::WriteFile(inf + "/" + files[i].name, files[i].contents);
    }
  }

  std::vector<char *> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Each run reads its model into a record of its own: nothing is reset.
  const int status = RunPrintConf(static_cast<int>(arguments.size()), argv.data());
  FUZZ_CHECK(status == 0 || status == ERR_OPEN_FILE || status == ERR_INVALID_OPTION ||
             status == ERR_INVALID_PRINTER_NAME || status == ERR_PROHIBITED_ITEM ||
             status == ERR_OUT_OF_RANGE);

  std::vector<std::string> expected;
  for (const ModelFile &file : files)
    if (file.present)
      expected.push_back(file.name);
  FUZZ_CHECK(kvfuzz::ListDir(inf) == expected);

  const bool mayWrite = status == 0 && arguments.size() > 1;
  for (const ModelFile &file : files) {
    if (!file.present)
      continue;
    const std::string path = inf + "/" + file.name;
    std::string now;
    FUZZ_CHECK(kvfuzz::ReadFile(path, now));
    if (now == file.contents)
      continue;
    FUZZ_CHECK(mayWrite);
    struct stat st = {};
    FUZZ_CHECK(stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0666);
    Param rows[KV_ROW_COUNT];
    RcInfo info = CompiledInSettings(rows);
    std::strcpy(info.szPrinterName, "F");
    FUZZ_CHECK(ReadRcFile(path.c_str(), info).ok());
    FUZZ_CHECK(kvfuzz::CanonicalRcText(info) == now);
  }
  return 0;
}
