//
// Measurements for scripts/bench.sh (not part of the driver):
//   bench_tool run INPUT OUTPUT PROGRAM ARGS...  the filter fed through a pipe, as the spooler does;
//                                                prints "<wall seconds> <peak RSS bytes>"
//   bench_tool sink PAGEBYTES                    reading standard input into one reused page buffer
//   bench_tool deflate STREAM [CHUNK]            deflating STREAM alone with the filter's zlib settings,
//                                                in pieces of CHUNK bytes (default 1 MiB)
//   bench_tool extract JOB STREAM                the PWG Raster stream inflated out of a printer stream
//   bench_tool photo OUTPUT WIDTH HEIGHT         a photograph-like PPM page: smooth colour fields with grain
//   bench_tool cupswrite colour|mono             the same job done the plain libcups way, for comparison:
//                                                PPM pages on standard input, line by line through stdio,
//                                                cupsRasterWritePixels into a PWG Raster stream, deflated
//                                                with the filter's zlib settings onto standard output
//
// `run` hands a program the spooler's default pipe: the filter and the read
// floor widen it, the libcups writer keeps it, as a plain libcups filter would.
//
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "band_buffer.h"

namespace {

double now()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void die(const char *what)
{
  std::perror(what);
  std::exit(2);
}

[[noreturn]] void dieZlib(const char *what, int rc)
{
  std::fprintf(stderr, "%s failed: zlib error %d\n", what, rc);
  std::exit(2);
}

// A whole decimal number from 1 to `max`; anything else ends the tool with a
// message instead of measuring with a wrong size.
unsigned long long numberArgument(const char *text, const char *what, unsigned long long max)
{
  char *end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value == 0 || value > max) {
    std::fprintf(stderr, "bench_tool: %s must be a number from 1 to %llu, not \"%s\"\n", what, max, text);
    std::exit(2);
  }
  return value;
}

std::vector<unsigned char> readFile(const char *path)
{
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr)
    die(path);
  std::vector<unsigned char> data;
  unsigned char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    data.insert(data.end(), chunk, chunk + n);
  std::fclose(f);
  return data;
}

void widenPipe(int fd)
{
#ifdef F_SETPIPE_SZ
  static_cast<void>(fcntl(fd, F_SETPIPE_SZ, 1 << 20));
#else
  (void)fd;
#endif
}

// A child that copies the file into the pipe's write end, like the spooler.
pid_t startFeeder(const char *path, int pipeWrite, int pipeRead)
{
  const pid_t pid = fork();
  if (pid < 0)
    die("fork");
  if (pid == 0) {
    close(pipeRead);
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
      _exit(2);
    static char buffer[1 << 20];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(pipeWrite, buffer + done, n - done);
        if (w <= 0)
          _exit(3);
        done += w;
      }
    _exit(0);
  }
  return pid;
}

int run(int argc, char **argv)
{
  int in[2];
  if (pipe(in) != 0)
    die("pipe");
  const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0)
    die(argv[3]);
  const double start = now();
  const pid_t feeder = startFeeder(argv[2], in[1], in[0]);
  const pid_t filter = fork();
  if (filter < 0)
    die("fork");
  if (filter == 0) {
    dup2(in[0], 0);
    dup2(out, 1);
    close(in[0]);
    close(in[1]);
    execv(argv[4], argv + 4);
    _exit(127);
  }
  close(in[0]);
  close(in[1]);
  close(out);
  int status = 0;
  rusage usage{};
  wait4(filter, &status, 0, &usage);
  waitpid(feeder, nullptr, 0);
  const double wall = now() - start;
  (void)argc;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "filter failed, status %d\n", status);
    return 1;
  }
  std::printf("%.4f %ld\n", wall, usage.ru_maxrss * 1024L);
  return 0;
}

// The read floor, run as `bench_tool run INPUT /dev/null bench_tool sink
// PAGEBYTES` so it has the filter's own process layout: standard input
// widened to 1 MiB where the kernel allows, as the filter widens it, and read
// into the filter's own page buffer (huge pages where the kernel gives them).
int sink(std::size_t pageBytes)
{
  widenPipe(0);
  // The filter's own page buffer (one line of the page's size).
  if (pageBytes > INT32_MAX || AllocBandBuffer(static_cast<int32_t>(pageBytes), 1) != 0)
    return 1;
  std::size_t used = 0;
  ssize_t n;
  while ((n = read(0, g_bandBuffer + used, pageBytes - used)) > 0) {
    used += static_cast<std::size_t>(n);
    if (used == pageBytes)
      used = 0;
  }
  FreeBandBuffer();
  return n == 0 ? 0 : 1;
}

int deflateFloor(const char *path, std::size_t chunk)
{
  std::vector<unsigned char> data = readFile(path);
  std::vector<unsigned char> output(chunk);
  const double start = now();
  z_stream z{};
  if (const int rc = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
      rc != Z_OK)
    dieZlib("deflateInit2", rc);
  // Input and output in pieces of `chunk` bytes.
  std::size_t at = 0, total = 0;
  int rc = Z_OK;
  z.next_out = output.data();
  z.avail_out = static_cast<uInt>(output.size());
  while (rc == Z_OK) {
    if (z.avail_in == 0) {
      const std::size_t n = std::min(chunk, data.size() - at);
      z.next_in = data.data() + at;
      z.avail_in = static_cast<uInt>(n);
      at += n;
    }
    rc = deflate(&z, at == data.size() ? Z_FINISH : Z_NO_FLUSH);
    if (z.avail_out == 0 || rc == Z_STREAM_END) {
      total += output.size() - z.avail_out;
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
    }
  }
  deflateEnd(&z);
  std::printf("%.4f %zu\n", now() - start, total);
  return 0;
}

int extract(const char *jobPath, const char *streamPath)
{
  const std::vector<unsigned char> job = readFile(jobPath);
  const std::string marker = "@PJL ENTER LANGUAGE=PWGRASTER\n";
  const auto *begin = job.data();
  const void *found = memmem(begin, job.size(), marker.data(), marker.size());
  if (found == nullptr)
    die("no ENTER LANGUAGE line");
  const std::size_t at = static_cast<const unsigned char *>(found) - begin + marker.size();
  z_stream z{};
  if (const int rc = inflateInit2(&z, 31); rc != Z_OK)
    dieZlib("inflateInit2", rc);
  z.next_in = const_cast<unsigned char *>(begin + at);
  z.avail_in = static_cast<uInt>(job.size() - at);
  std::FILE *out = std::fopen(streamPath, "wb");
  if (out == nullptr)
    die(streamPath);
  std::vector<unsigned char> chunk(1 << 20);
  int rc;
  do {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    std::fwrite(chunk.data(), 1, chunk.size() - z.avail_out, out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  std::fclose(out);
  return rc == Z_STREAM_END ? 0 : 1;
}

// Smooth colour fields (sky, skin, foliage are like this) under a fine grain
// of a few levels, so neighbouring pixels rarely match exactly, as in a scan
// or a camera picture.
int photo(const char *path, int width, int height)
{
  std::FILE *out = std::fopen(path, "wb");
  if (out == nullptr)
    die(path);
  std::fprintf(out, "P6\n%d %d\n255\n", width, height);
  std::vector<unsigned char> line(static_cast<std::size_t>(width) * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = x / 900.0, v = y / 700.0;
      const double base[3] = {128 + 90 * std::sin(u + 0.7 * v) * std::cos(0.5 * v),
                              120 + 80 * std::sin(0.8 * u - v + 1.3),
                              110 + 100 * std::cos(1.3 * u + 0.4 * v) * std::sin(0.9 * v + 0.2)};
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const int grain = static_cast<int>((seed >> 24) % 9) - 4;
        line[x * 3 + c] = static_cast<unsigned char>(std::fmin(255.0, std::fmax(0.0, base[c] + grain)));
      }
    }
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fclose(out);
  return 0;
}

// Deflates everything libcups writes, gzip-wrapped, onto standard output.
struct GzipOutput {
  z_stream z{};
  std::vector<unsigned char> out = std::vector<unsigned char>(1 << 16);

  GzipOutput()
  {
    if (const int rc = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY); rc != Z_OK)
      dieZlib("deflateInit2", rc);
  }
  void push(const unsigned char *data, std::size_t size, int flush)
  {
    z.next_in = const_cast<unsigned char *>(data);
    z.avail_in = static_cast<uInt>(size);
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR)
        dieZlib("deflate", rc);
      const std::size_t n = out.size() - z.avail_out;
      if (n > 0 && std::fwrite(out.data(), 1, n, stdout) != n)
        die("write");
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  static ssize_t write(void *context, unsigned char *data, size_t size)
  {
    static_cast<GzipOutput *>(context)->push(data, size, Z_NO_FLUSH);
    return static_cast<ssize_t>(size);
  }
};

// One number of a PPM header, after white space and "#" comment lines.
bool ppmNumber(std::FILE *in, unsigned &value)
{
  int c = std::fgetc(in);
  while (c == '#' || std::isspace(c) != 0) {
    if (c == '#')
      while (c != '\n' && c != EOF)
        c = std::fgetc(in);
    c = std::fgetc(in);
  }
  if (c < '0' || c > '9')
    return false;
  value = 0;
  for (; c >= '0' && c <= '9'; c = std::fgetc(in))
    value = value * 10 + static_cast<unsigned>(c - '0');
  return true;  // the one white-space byte after the number is consumed
}

// One PPM header ("P6 W H 255"); false at the end.
bool readPpmHeader(std::FILE *in, unsigned &width, unsigned &height)
{
  unsigned maxval = 0;
  const int p = std::fgetc(in);
  const int six = std::fgetc(in);
  if (p != 'P' || six != '6')
    return false;
  return ppmNumber(in, width) && ppmNumber(in, height) && ppmNumber(in, maxval) && maxval == 255 &&
         width > 0 && height > 0;
}

int cupsWrite(bool mono)
{
  GzipOutput gzip;
  cups_raster_t *raster = cupsRasterOpenIO(GzipOutput::write, &gzip, CUPS_RASTER_WRITE_PWG);
  if (raster == nullptr)
    die("cupsRasterOpenIO");
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgb, line;
  while (readPpmHeader(stdin, width, height)) {
    cups_page_header2_t h;
    cupsRasterInitPWGHeader(&h, pwgMediaForPWG("iso_a4_210x297mm"), mono ? "sgray_8" : "srgb_8", 600, 600,
                            "one-sided", nullptr);
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBytesPerLine = width * (mono ? 1 : 3);
    if (!cupsRasterWriteHeader2(raster, &h))
      die("cupsRasterWriteHeader2");
    rgb.resize(std::size_t{width} * 3);
    line.resize(h.cupsBytesPerLine);
    for (unsigned y = 0; y < height; ++y) {
      if (std::fread(rgb.data(), 1, rgb.size(), stdin) != rgb.size())
        std::memset(rgb.data(), 0xFF, rgb.size());
      if (mono)
        for (std::size_t x = 0; x < width; ++x)
          line[x] = static_cast<unsigned char>((rgb[x * 3] * 77 + rgb[x * 3 + 1] * 150 + rgb[x * 3 + 2] * 29) >> 8);
      const unsigned char *pixels = mono ? line.data() : rgb.data();
      if (cupsRasterWritePixels(raster, const_cast<unsigned char *>(pixels), h.cupsBytesPerLine) !=
          h.cupsBytesPerLine)
        die("cupsRasterWritePixels");
    }
  }
  cupsRasterClose(raster);
  gzip.push(nullptr, 0, Z_FINISH);
  deflateEnd(&gzip.z);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "run" && argc >= 5)
    return run(argc, argv);
  if (mode == "sink" && argc == 3)
    return sink(numberArgument(argv[2], "PAGEBYTES", SIZE_MAX));
  if (mode == "deflate" && (argc == 3 || argc == 4))
    return deflateFloor(argv[2], argc == 4 ? numberArgument(argv[3], "CHUNK", UINT_MAX) : std::size_t{1} << 20);
  if (mode == "extract" && argc == 4)
    return extract(argv[2], argv[3]);
  if (mode == "photo" && argc == 5)
    return photo(argv[2], static_cast<int>(numberArgument(argv[3], "WIDTH", INT_MAX / 3)),
                 static_cast<int>(numberArgument(argv[4], "HEIGHT", INT_MAX)));
  if (mode == "cupswrite" && argc == 3)
    return cupsWrite(std::strcmp(argv[2], "mono") == 0);
  std::fprintf(stderr, "usage: see the head of bench_tool.cpp\n");
  return 2;
}
