//
// Shared by the inspector's tests: printer streams from the real rasterfilter
// (a temporary model root with a small paperinf file), the inspector run as a
// process, its peak memory, and PNG files read back with libpng.
//
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace inspecttest {

using Bytes = std::string;

inline const Bytes kUel = "\x1b%-12345X";
inline const Bytes kEnterLanguage = "@PJL ENTER LANGUAGE=PWGRASTER\n";

// One page of RGB pixels, `width` x `height`.
struct Page {
  int width = 0, height = 0;
  Bytes rgb;
};

// A page made pixel by pixel.
inline Page MakePage(int width, int height, const std::function<void(int, int, uint8_t *)> &pixel)
{
  Page page{width, height, Bytes(static_cast<std::size_t>(width) * height * 3, '\0')};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixel(x, y, reinterpret_cast<uint8_t *>(&page.rgb[(static_cast<std::size_t>(y) * width + x) * 3]));
  return page;
}

// Gradients, noise and white lines: runs of every kind.
inline Page PatternPage(int width, int height, unsigned seed)
{
  return MakePage(width, height, [seed](int x, int y, uint8_t *p) {
    const unsigned noise = (static_cast<unsigned>(x) * 2654435761U) ^ (static_cast<unsigned>(y) * 40503U) ^ seed;
    p[0] = p[1] = p[2] = 255;
    if (y % 5 == 1) {
      p[0] = static_cast<uint8_t>(x * 7), p[1] = static_cast<uint8_t>(y * 11), p[2] = static_cast<uint8_t>(seed);
    } else if (y % 5 == 3 && x > 10) {
      p[0] = static_cast<uint8_t>(noise), p[1] = static_cast<uint8_t>(noise >> 8), p[2] = static_cast<uint8_t>(noise >> 16);
    } else if (y % 5 == 4) {
      p[0] = p[1] = p[2] = static_cast<uint8_t>(x < 20 ? 0 : 200);
    }
  });
}

inline Page WhitePage(int width, int height)
{
  return {width, height, Bytes(static_cast<std::size_t>(width) * height * 3, '\xFF')};
}

// A PNG file as libpng reads it: its pixels, 1 or 3 bytes each.
struct Picture {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int channels = 0;
  Bytes pixels;
};

inline Picture ReadPng(const std::string &path)
{
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
    return picture;
  picture.channels = (image.format & PNG_FORMAT_FLAG_COLOR) != 0 ? 3 : 1;
  image.format = picture.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  picture.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return picture;
  }
  picture.width = image.width;
  picture.height = image.height;
  picture.ok = true;
  return picture;
}

// A model root with the sample model, a paperinf file giving A4 the page
// size of the test, and an rc file with some settings changed.
class InspectorTest : public testing::Test {
 protected:
  void SetUp() override
  {
    kvtest::InstallSampleModel(root_.path());
    SetPageSize(37, 23);
    WriteRc("");
  }

  void SetPageSize(int width, int height)
  {
    kvtest::WriteFile(paperinf_, "PAPERINF test 600 DPI\nA4: " + std::to_string(width) + " " +
                                     std::to_string(height) + "\n");
  }

  // The sample settings with some lines replaced ("Key=Value\n" each).
  void WriteRc(const std::string &changes)
  {
    Bytes rc = kvtest::ReadFile(kvtest::SampleModelDir() + "/inf/kvSamplerc");
    for (std::size_t at = 0; at < changes.size();) {
      const std::size_t end = changes.find('\n', at);
      const Bytes line = changes.substr(at, end - at);
      Bytes needle = "\n";
      needle.append(line, 0, line.find('=') + 1);
      const std::size_t key = rc.find(needle);
      EXPECT_NE(Bytes::npos, key) << line;
      rc.replace(key + 1, rc.find('\n', key + 1) - key - 1, line);
      at = end + 1;
    }
    kvtest::WriteFile(rc_, rc);
  }

  // The printer stream of a job; `env` sets TITLE, OWNER, PASSWORD or OUTPUTTRAY.
  Bytes PrintJob(const std::vector<Page> &pages, const std::vector<kvtest::EnvChange> &env = {})
  {
    Bytes input;
    for (const Page &p : pages)
      input += "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n" + p.rgb;
    std::vector<kvtest::EnvChange> all = {{"KV_PRINTERS_DIR", root_.path()}, {"TMPDIR", root_.path()},
                                          {"TITLE", std::nullopt},           {"OWNER", std::nullopt},
                                          {"PASSWORD", std::nullopt},        {"OUTPUTTRAY", std::nullopt}};
    all.insert(all.end(), env.begin(), env.end());
    const kvtest::ProcessResult result =
        kvtest::RunProcess({RASTERFILTER_BIN, "-pi", paperinf_, "-rc", rc_}, input, all);
    EXPECT_EQ(0, result.exitCode) << result.err;
    return result.out;
  }

  // The inspector with `args`, the stream on its standard input.
  static kvtest::ProcessResult Inspect(std::vector<std::string> args, const Bytes &stream)
  {
    args.insert(args.begin(), KVINSPECT_BIN);
    return kvtest::RunProcess(args, stream);
  }

  kvtest::TempDir root_;
  std::string paperinf_ = root_ / "paperinf";
  std::string rc_ = root_ / "kvSamplerc";
};

#if !defined(__SANITIZE_ADDRESS__)
// ru_maxrss of the inspector alone, run on a file with its report thrown
// away; -1 unless it ends with `status`. A forked child starts from what its
// parent holds now (posix_spawn's child would share the parent's peak), so
// the test's pages are freed first.
inline long MaxResidentKb(const std::vector<std::string> &args, const std::string &input, int status = 0)
{
  std::vector<char *> argv;
  for (const std::string &arg : args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in >= 0 && out >= 0 && dup2(in, 0) == 0 && dup2(out, 1) == 1)
      execv(argv[0], argv.data());
    _exit(127);
  }
  int waitStatus = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &waitStatus, 0, &usage) != pid || !WIFEXITED(waitStatus) ||
      WEXITSTATUS(waitStatus) != status)
    return -1;
  return usage.ru_maxrss;
}
#endif

// The lines of a report that begin with `prefix`.
inline std::vector<std::string> LinesStartingWith(const std::string &text, const std::string &prefix)
{
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0)
      lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace inspecttest
