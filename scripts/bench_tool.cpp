//
// Measurements for scripts/bench.sh (not part of the driver):
//   bench_tool run INPUT OUTPUT PROGRAM ARGS...  the filter fed through a pipe, as the spooler does;
//                                                prints "<wall seconds> <peak RSS bytes>"
//   bench_tool read INPUT PAGEBYTES              reading INPUT through a pipe into one reused page buffer
//   bench_tool deflate STREAM [CHUNK]            deflating STREAM alone with the filter's zlib settings,
//                                                in pieces of CHUNK bytes (default 1 MiB)
//   bench_tool extract JOB STREAM                the PWG Raster stream inflated out of a printer stream
//   bench_tool photo OUTPUT WIDTH HEIGHT         a photograph-like PPM page: smooth colour fields with grain
//
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

int readFloor(const char *path, std::size_t pageBytes)
{
  int in[2];
  if (pipe(in) != 0)
    die("pipe");
  std::vector<unsigned char> page(pageBytes);
  const double start = now();
  const pid_t feeder = startFeeder(path, in[1], in[0]);
  close(in[1]);
  std::size_t used = 0;
  ssize_t n;
  while ((n = read(in[0], page.data() + used, page.size() - used)) > 0) {
    used += static_cast<std::size_t>(n);
    if (used == page.size())
      used = 0;
  }
  waitpid(feeder, nullptr, 0);
  std::printf("%.4f\n", now() - start);
  return 0;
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

}  // namespace

int main(int argc, char **argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "run" && argc >= 5)
    return run(argc, argv);
  if (mode == "read" && argc == 4)
    return readFloor(argv[2], numberArgument(argv[3], "PAGEBYTES", SIZE_MAX));
  if (mode == "deflate" && (argc == 3 || argc == 4))
    return deflateFloor(argv[2], argc == 4 ? numberArgument(argv[3], "CHUNK", UINT_MAX) : std::size_t{1} << 20);
  if (mode == "extract" && argc == 4)
    return extract(argv[2], argv[3]);
  if (mode == "photo" && argc == 5)
    return photo(argv[2], static_cast<int>(numberArgument(argv[3], "WIDTH", INT_MAX / 3)),
                 static_cast<int>(numberArgument(argv[4], "HEIGHT", INT_MAX)));
  std::fprintf(stderr, "usage: see the head of bench_tool.cpp\n");
  return 2;
}
