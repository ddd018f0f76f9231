//
// The page encoder in-process: line compression against a table of pixel
// sequences and a per-pixel reference, the gray conversion against the exact
// formula, and whole pages written into page file 1 by beginPage/writeBand.
//
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <random>

#include "band_buffer.h"
#include "job_loop.h"
#include "kvfiletool.h"
#include "line_encoder.h"
#include "page_spool.h"
#include "pwg_encoder.h"
#include "pwg_stream_helpers.h"
#include "test_support.h"

namespace {

using pwgtest::Bytes;

Bytes Encode(const Bytes &line, int pixelBytes)
{
  LineEncoder encoder{};
  encoder.lineBytes = static_cast<int32_t>(line.size());
  encoder.lineCount = 1;
  encoder.pixelBytes = pixelBytes;
  const int n = encodeLine(encoder, reinterpret_cast<const uint8_t *>(line.data()));
  Bytes out = n < 0 ? Bytes("<failed>") : Bytes(reinterpret_cast<char *>(encoder.workBuffer), n);
  std::free(encoder.workBuffer);
  return out;
}

Bytes Repeat(std::string_view piece, int times)
{
  Bytes out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

// n pixels of which no two neighbours are equal.
Bytes Distinct(int n, int pixelBytes)
{
  Bytes out;
  for (int i = 0; i < n; ++i)
    out += Bytes(pixelBytes, static_cast<char>(i % 2 == 0 ? 'a' : 'b' + (i % 7)));
  return out;
}

Bytes B(std::initializer_list<int> bytes)
{
  Bytes out;
  for (int b : bytes)
    out += static_cast<char>(b);
  return out;
}

struct LineCase {
  const char *name;
  Bytes pixels;  // gray: one byte a pixel
  Bytes record;  // repeat count 0, then the runs
};

TEST(EncodeLine, PixelSequencesGiveTheirRuns)
{
  const Bytes d129 = Distinct(129, 1), d130 = Distinct(130, 1);
  const LineCase cases[] = {
      {"a", "a", B({0, 0x00}) + "a"},
      {"ab", "ab", B({0, 0xFF}) + "ab"},
      {"abc", "abc", B({0, 0xFE}) + "abc"},
      {"aaa", "aaa", B({0, 0x02}) + "a"},
      {"aab", "aab", B({0, 0x01}) + "a" + B({0x00}) + "b"},
      {"abcc", "abcc", B({0, 0xFF}) + "ab" + B({0x01}) + "c"},
      {"abcd: last pixel joins the literal", "abcd", B({0, 0xFD}) + "abcd"},
      {"aabb", "aabb", B({0, 0x01}) + "a" + B({0x01}) + "b"},
      {"128 a", Repeat("a", 128), B({0, 0x7F}) + "a"},
      {"129 a", Repeat("a", 129), B({0, 0x7F}) + "a" + B({0x00}) + "a"},
      {"130 a", Repeat("a", 130), B({0, 0x7F}) + "a" + B({0x01}) + "a"},
      {"129 distinct", d129, B({0, 0x81}) + d129.substr(0, 128) + B({0x00}) + d129.substr(128)},
      {"130 distinct", d130, B({0, 0x81}) + d130.substr(0, 128) + B({0xFF}) + d130.substr(128)},
      {"empty line", "", B({0})},
      {"600 white gray", Repeat("\xFE", 600), Repeat(B({0x7F, 0xFE}), 4).insert(0, 1, '\0') + B({0x57, 0xFE})},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record, Encode(c.pixels, 1));
    const pwgtest::DecodedLine d = pwgtest::DecodeLine(c.record, 1, static_cast<int>(c.pixels.size()));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(c.pixels, d.pixels);
  }
}

TEST(EncodeLine, ColourPixelsAreThreeBytesCompared)
{
  // Pixels that share two of their three bytes are different pixels.
  const Bytes a = "\x10\x20\x30", b = "\x10\x20\x31", c = "\x11\x20\x30";
  EXPECT_EQ(B({0, 0xFE}) + a + b + c, Encode(a + b + c, 3));
  EXPECT_EQ(B({0, 0x02}) + a + B({0xFF}) + b + c, Encode(a + a + a + b + c, 3));
  const Bytes white600 = Repeat("\xFF\xFF\xFF", 600);
  EXPECT_EQ(B({0}) + Repeat(B({0x7F, 0xFF, 0xFF, 0xFF}), 4) + B({0x57, 0xFF, 0xFF, 0xFF}), Encode(white600, 3));
}

// Lines drawn from small alphabets have runs of every length and position;
// the word-at-a-time scans must agree with the per-pixel definition, never
// write 0x80 and stay within the worst-case length.
TEST(EncodeLine, RandomLinesMatchThePerPixelReference)
{
  std::mt19937 rng(20240605);
  for (int pixelBytes : {1, 3}) {
    for (int trial = 0; trial < 3000; ++trial) {
      const int width = 1 + static_cast<int>(rng() % (trial < 2000 ? 40 : 700));
      const int alphabet = 1 + static_cast<int>(rng() % 4);
      const int runBias = static_cast<int>(rng() % 200);
      Bytes line;
      Bytes pixel(pixelBytes, 'x');
      for (int i = 0; i < width; ++i) {
        if (i == 0 || static_cast<int>(rng() % 256) > runBias)
          for (char &ch : pixel)
            ch = static_cast<char>('a' + rng() % alphabet);
        line += pixel;
      }
      SCOPED_TRACE(testing::Message() << "pixelBytes " << pixelBytes << " trial " << trial);
      const Bytes encoded = Encode(line, pixelBytes);
      ASSERT_EQ(pwgtest::ReferenceEncodeLine(line, pixelBytes), encoded);
      const pwgtest::DecodedLine d = pwgtest::DecodeLine(encoded, pixelBytes, width);
      ASSERT_TRUE(d.ok);
      ASSERT_EQ(encoded.size(), d.used);
      ASSERT_EQ(line, d.pixels);
      const std::size_t bound = pixelBytes == 3 ? 3 * width + (width + 127) / 128 + 1 : (4 * width + 2) / 3 + 1;
      ASSERT_LE(encoded.size(), bound);
    }
  }
}

TEST(RgbToGray, GivesTheExactIntegerValue)
{
  // The coefficients are exactly the doubles nearest to 0.3, 0.59 and 0.11.
  EXPECT_EQ(0.3, std::ldexp(5404319552844595.0, -54));
  EXPECT_EQ(0.59, std::ldexp(5314247560297185.0, -53));
  EXPECT_EQ(0.11, std::ldexp(7926335344172073.0, -56));

  struct { int r, g, b, gray; } const cases[] = {
      {255, 255, 255, 254}, {128, 128, 128, 127}, {1, 1, 1, 0}, {0, 0, 0, 0}, {255, 0, 0, 76},
      {0, 255, 0, 150},     {0, 0, 255, 28},      {0, 0, 100, 11}, {1, 0, 70, 8},
  };
  for (const auto &c : cases) {
    const uint8_t rgb[3] = {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)};
    uint8_t gray = 0xAA;
    rgbToGray(&gray, rgb, 1);
    EXPECT_EQ(c.gray, gray) << c.r << "," << c.g << "," << c.b;
  }

  // Every one of the 2^24 colours, a plane of fixed red at a time.
  std::vector<uint8_t> rgb(256 * 256 * 3), gray(256 * 256);
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        uint8_t *p = &rgb[(g * 256 + b) * 3];
        p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(b);
      }
    rgbToGray(gray.data(), rgb.data(), 256 * 256);
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b)
        ASSERT_EQ(pwgtest::ExactGray(r, g, b), gray[g * 256 + b]) << r << "," << g << "," << b;
  }

  uint8_t untouched = 0x5A;
  rgbToGray(&untouched, rgb.data(), 0);
  rgbToGray(&untouched, rgb.data(), -3);
  EXPECT_EQ(0x5A, untouched);
}

// One page through beginPage and writeBand into page file 1 of this process.
class EncoderPage : public testing::Test {
 protected:
  void SetUp() override
  {
    RestoreCompiledInSettings();
    formatPagePath(path1_, 1);
    std::remove(path1_);
  }
  void TearDown() override
  {
    g_bandBuffer = nullptr;
    g_bandBufferSize = 0;
    closeUnfinishedPage();
    std::remove(path1_);
    RestoreCompiledInSettings();
  }

  static JobSettings Settings(int width, int height, int colorMode)
  {
    JobSettings s{};
    s.paperWidth = 595;
    s.paperHeight = 842;
    s.pixelWidth = static_cast<int16_t>(width);
    s.pixelHeight = static_cast<int16_t>(height);
    s.bytesPerLine = width * 3;
    s.colorModeCode = static_cast<int16_t>(colorMode);
    return s;
  }

  // Encodes `pixels` (height lines of width RGB pixels) as the job's first
  // page; returns the page file's contents.
  Bytes EncodePage(const JobSettings &s, Bytes pixels, PageState *stateOut = nullptr)
  {
    band_ = std::move(pixels);
    g_bandBuffer = reinterpret_cast<uint8_t *>(band_.data());
    g_bandBufferSize = band_.size();
    PageState state{};
    state.bandHeight = s.pixelHeight;
    EXPECT_EQ(0, beginPage(s, state));
    EXPECT_EQ(1, state.pageFileNumber);
    EXPECT_EQ(0, writeBand(s, state));
    EXPECT_EQ(0, endPage(s, state));
    if (stateOut != nullptr)
      *stateOut = state;
    return kvtest::ReadFile(path1_);
  }

  // The same page in bands of bandHeight lines, as the job loop writes it:
  // each band is read into the band buffer, over the band before, just
  // before it is encoded; what the last band leaves of the buffer holds
  // other bytes.
  Bytes EncodeInBands(const JobSettings &s, const Bytes &pixels, int bandHeight)
  {
    const std::size_t stride = static_cast<std::size_t>(s.bytesPerLine);
    band_.assign(stride * bandHeight, '\x5A');
    g_bandBuffer = reinterpret_cast<uint8_t *>(band_.data());
    g_bandBufferSize = band_.size();
    PageState state{};
    state.bandHeight = static_cast<int16_t>(bandHeight);
    for (int start = 0; start < s.pixelHeight; start += bandHeight) {
      const Bytes lines = pixels.substr(stride * start, stride * bandHeight);
      band_.replace(0, lines.size(), lines);
      if (start == 0) {
        EXPECT_EQ(0, beginPage(s, state));
      }
      state.bandStart = static_cast<int16_t>(start);
      EXPECT_EQ(0, writeBand(s, state)) << "band at line " << start;
    }
    EXPECT_EQ(0, endPage(s, state));
    return kvtest::ReadFile(path1_);
  }

  static Bytes Lines(const std::vector<Bytes> &lines)
  {
    Bytes out;
    for (const Bytes &l : lines)
      out += l;
    return out;
  }

  Bytes Header(const JobSettings &s) const
  {
    return pwgtest::ExpectedHeader({s.paperWidth, s.paperHeight, s.pixelWidth, s.pixelHeight, s.colorModeCode == 0});
  }

  char path1_[PAGE_PATH_SIZE] = {};
  Bytes band_;
};

TEST_F(EncoderPage, WhiteColourPageIsThreeRecordsOf21Bytes)
{
  const JobSettings s = Settings(600, 700, 1);
  const Bytes file = EncodePage(s, Bytes(600 * 700 * 3, '\xFF'));
  const Bytes runs = Repeat(B({0x7F, 0xFF, 0xFF, 0xFF}), 4) + B({0x57, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ("RaS2" + Header(s) + B({255}) + runs + B({255}) + runs + B({187}) + runs, file);
}

TEST_F(EncoderPage, WhiteMonoPageIsGray254In11ByteRecords)
{
  const JobSettings s = Settings(600, 700, 0);
  const Bytes file = EncodePage(s, Bytes(600 * 700 * 3, '\xFF'));
  const Bytes runs = Repeat(B({0x7F, 0xFE}), 4) + B({0x57, 0xFE});
  EXPECT_EQ("RaS2" + Header(s) + B({255}) + runs + B({255}) + runs + B({187}) + runs, file);
}

// Each row names the PWG field, so a failure says which one differs.
TEST_F(EncoderPage, HeaderFieldsForMonoAndColour)
{
  struct Field { const char *name; int offset; int32_t mono, colour; };
  const Field fields[] = {
      {"HWResolution cross-feed", 276, 600, 600}, {"HWResolution feed", 280, 600, 600},
      {"PageSize width", 352, 300, 300},         {"PageSize height", 356, -2, -2},
      {"Width", 372, 5, 5},                       {"Height", 376, 2, 2},
      {"BitsPerColor", 384, 8, 8},                {"BitsPerPixel", 388, 8, 24},
      {"BytesPerLine", 392, 5, 15},               {"ColorOrder", 396, 0, 0},
      {"ColorSpace", 400, 18, 19},                {"NumColors", 420, 1, 3},
      {"TotalPageCount", 452, 0, 0},              {"CrossFeedTransform", 456, 0, 0},
      {"FeedTransform", 460, 0, 0},
  };
  for (int colorMode : {0, 1, 2}) {
    JobSettings s = Settings(5, 2, colorMode);
    s.paperWidth = 300;
    s.paperHeight = -2;  // widened with its sign
    std::remove(path1_);
    const Bytes file = EncodePage(s, Bytes(5 * 2 * 3, '\x40'));
    ASSERT_GE(file.size(), 4u + 1796u);
    const Bytes header = file.substr(4, 1796);
    EXPECT_EQ(Header(s), header) << "colour mode " << colorMode;
    EXPECT_EQ(Bytes("PwgRaster\0", 10), header.substr(0, 10));
    EXPECT_EQ(Bytes("auto\0", 5), header.substr(128, 5));
    for (const Field &f : fields) {
      SCOPED_TRACE(testing::Message() << f.name << " at " << f.offset << ", colour mode " << colorMode);
      const auto *p = reinterpret_cast<const uint8_t *>(header.data() + f.offset);
      const auto value = static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
      EXPECT_EQ(colorMode == 0 ? f.mono : f.colour, value);
    }
  }
}

TEST_F(EncoderPage, AutoColourEqualsFullColour)
{
  Bytes pixels;
  for (int i = 0; i < 7 * 5; ++i)
    pixels += B({i * 7 % 256, i % 3 * 100, 255 - i});
  const Bytes full = EncodePage(Settings(7, 5, 1), pixels);
  std::remove(path1_);
  EXPECT_EQ(full, EncodePage(Settings(7, 5, 2), pixels));
}

TEST_F(EncoderPage, RecordMergingAndItsLimits)
{
  struct PageCase {
    const char *name;
    int width, colorMode;
    std::vector<Bytes> lines;
  };
  const Bytes red = B({255, 0, 0}), green129 = B({0, 129, 1}), white = B({255, 255, 255});
  std::vector<Bytes> many(257, red + white + red);
  std::vector<Bytes> longRun(600, white + white);
  for (int i : {0, 255, 256, 300, 511, 512, 599})
    longRun[i] = red + white;
  PageCase cases[] = {
      {"257 identical lines", 3, 1, many},
      {"Mono: red and (0,129,1) are both gray 76", 2, 0, {red + red, green129 + green129, red + red}},
      {"Mono: different gray", 2, 0, {red + red, white + white}},
      {"pixelWidth 1", 1, 1, {red, red, white, red}},
      {"pixelWidth 1 Mono", 1, 0, {red, green129, white}},
      {"runs broken at 255 and 256", 2, 1, longRun},
      {"one line", 2, 1, {red + white}},
  };
  for (const PageCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path1_);
    const JobSettings s = Settings(c.width, static_cast<int>(c.lines.size()), c.colorMode);
    const Bytes file = EncodePage(s, Lines(c.lines));
    std::vector<Bytes> encoded = c.lines;
    if (c.colorMode == 0)
      for (Bytes &l : encoded)
        l = pwgtest::GrayLine(l);
    EXPECT_EQ("RaS2" + Header(s) + pwgtest::ReferenceRecords(encoded, c.colorMode == 0 ? 1 : 3), file);
  }

  // The worked cases, spelled out.
  std::remove(path1_);
  EXPECT_EQ(B({255, 0xFE}) + red + white + red + B({0, 0xFE}) + red + white + red,
            EncodePage(Settings(3, 257, 1), Lines(many)).substr(4 + 1796));
  std::remove(path1_);
  EXPECT_EQ(B({2, 0x01, 76}),
            EncodePage(Settings(2, 3, 0), Lines({red + red, green129 + green129, red + red})).substr(4 + 1796));
  std::remove(path1_);
  EXPECT_EQ(B({1, 0x00}) + red + B({0, 0x00}) + white + B({0, 0x00}) + red,
            EncodePage(Settings(1, 4, 1), Lines({red, red, white, red})).substr(4 + 1796));
}

// A page written in bands has the bytes of the page written whole: what a
// band ends with carries over its border into the next band, in every band
// height: a run of 300 equal lines (records of 256 and 44) over the borders
// at 128, 256 and 384, Mono lines of equal gray but different colour over
// the border at 512, two different noise lines on either side of 128 and a
// run to the page's last line.
TEST_F(EncoderPage, BandsEncodeLikeTheWholePage)
{
  const Bytes red = B({255, 0, 0}), green129 = B({0, 129, 1}), white = B({255, 255, 255});
  const int width = 3, height = 700;
  std::vector<Bytes> lines(height, white + white + white);
  for (int y = 100; y < 400; ++y)
    lines[y] = red + white + red;
  for (int y = 509; y < 516; ++y)  // red and (0,129,1) are both gray 76
    lines[y] = y % 2 == 0 ? red + red + red : green129 + green129 + green129;
  std::mt19937 rng(21);
  for (int y : {127, 128, 640}) {
    lines[y].clear();
    for (int i = 0; i < width * 3; ++i)
      lines[y] += static_cast<char>(rng());
  }
  for (int y = 641; y < height; ++y)
    lines[y] = lines[640];
  const Bytes pixels = Lines(lines);

  for (int colorMode : {1, 0}) {
    const JobSettings s = Settings(width, height, colorMode);
    std::vector<Bytes> encoded = lines;
    if (colorMode == 0)
      for (Bytes &l : encoded)
        l = pwgtest::GrayLine(l);
    const Bytes expected = "RaS2" + Header(s) + pwgtest::ReferenceRecords(encoded, colorMode == 0 ? 1 : 3);
    std::remove(path1_);
    ASSERT_EQ(expected, EncodePage(s, pixels)) << "colour mode " << colorMode;
    for (int bandHeight : {1, 2, 127, 128, 129, 256, 699, 700}) {
      SCOPED_TRACE(testing::Message() << "colour mode " << colorMode << ", bands of " << bandHeight);
      std::remove(path1_);
      EXPECT_EQ(expected, EncodeInBands(s, pixels, bandHeight));
    }
  }
}

// Wider than any fixed buffer would allow: a Mono page of 8000 pixels, and
// colour lines whose encoding is longer than 32400 bytes.
TEST_F(EncoderPage, WidePagesAreEncodedWhole)
{
  std::mt19937 rng(7);
  for (const auto &[width, colorMode] : {std::pair{8000, 0}, std::pair{12000, 1}, std::pair{32767, 1}}) {
    SCOPED_TRACE(testing::Message() << "width " << width << " mode " << colorMode);
    std::vector<Bytes> lines(3);
    for (Bytes &l : lines)
      for (int i = 0; i < width * 3; ++i)
        l += static_cast<char>(rng());
    lines[2] = lines[1];
    std::remove(path1_);
    const JobSettings s = Settings(width, 3, colorMode);
    const Bytes file = EncodePage(s, Lines(lines));
    std::vector<Bytes> encoded = lines;
    if (colorMode == 0)
      for (Bytes &l : encoded)
        l = pwgtest::GrayLine(l);
    const Bytes records = pwgtest::ReferenceRecords(encoded, colorMode == 0 ? 1 : 3);
    if (colorMode != 0) {
      EXPECT_GT(records.size(), 2 * 32400u);
    }
    EXPECT_EQ("RaS2" + Header(s) + records, file);
  }
}

TEST_F(EncoderPage, SkipBlankLeavesOnlyTheSyncWord)
{
  ASSERT_EQ(0, SetListParam(ROW_SKIP_BLANK, "ON", &g_rcInfo, 0));
  PageState state{};
  EXPECT_EQ("RaS2", EncodePage(Settings(600, 700, 1), Bytes(600 * 700 * 3, '\xFF'), &state));
  EXPECT_NE(0, state.flags & PAGE_FLAG_BLANK);

  // Only white is blank; the very last byte counts.
  Bytes almost(6 * 4 * 3, '\xFF');
  almost.back() = '\xFE';
  std::remove(path1_);
  const JobSettings small = Settings(6, 4, 1);
  const Bytes file = EncodePage(small, almost, &state);
  EXPECT_EQ(0, state.flags & PAGE_FLAG_BLANK);
  EXPECT_EQ("RaS2" + Header(small), file.substr(0, 4 + 1796));

  // Read afresh at every test: switched off, the white page is printed.
  ASSERT_EQ(0, SetListParam(ROW_SKIP_BLANK, "OFF", &g_rcInfo, 0));
  std::remove(path1_);
  EXPECT_GT(EncodePage(Settings(600, 700, 1), Bytes(600 * 700 * 3, '\xFF'), &state).size(), 4u + 1796u);
  EXPECT_EQ(0, state.flags & PAGE_FLAG_BLANK);
}

TEST_F(EncoderPage, BlankTestOnTinyAndMissingBuffers)
{
  ASSERT_EQ(0, SetListParam(ROW_SKIP_BLANK, "ON", &g_rcInfo, 0));
  PageState state{};
  state.flags = PAGE_FLAG_BLANK;
  uint8_t white[3] = {0xFF, 0xFF, 0xFF};
  g_bandBuffer = white;
  g_bandBufferSize = sizeof white;
  EXPECT_EQ(0, isBlankPage(Settings(1, 1, 1), state));  // fewer than 4 bytes
  EXPECT_EQ(0, state.flags & PAGE_FLAG_BLANK);
  g_bandBuffer = nullptr;
  g_bandBufferSize = 0;
  EXPECT_EQ(0, isBlankPage(Settings(600, 700, 1), state));
}

// A page file name taken by something that cannot be removed: the page fails
// with a message naming the file, and no page file of ours is made.
TEST_F(EncoderPage, PageFileThatCannotBeCreatedFailsThePage)
{
  ASSERT_EQ(0, mkdir(path1_, 0700));
  Bytes band(4 * 3, '\x10');
  g_bandBuffer = reinterpret_cast<uint8_t *>(band.data());
  g_bandBufferSize = band.size();
  PageState state{};
  testing::internal::CaptureStderr();
  const int rc = beginPage(Settings(4, 1, 1), state);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(0, rc & 0xFFFF);
  EXPECT_EQ(0u, err.find("ERROR: "));
  EXPECT_NE(std::string::npos, err.find(path1_));
  EXPECT_NE(0, writeBand(Settings(4, 1, 1), state));
  EXPECT_EQ(0, rmdir(path1_));
}

// A write that fails part way (the file size limit) drops the page: the
// page file is cut back to the sync word, never left holding half a page.
TEST_F(EncoderPage, FailedWriteCutsThePageBack)
{
  std::mt19937 rng(3);
  Bytes noise(300 * 200 * 3, '\0');
  for (char &c : noise)
    c = static_cast<char>(rng());
  const JobSettings s = Settings(300, 200, 1);
  g_bandBuffer = reinterpret_cast<uint8_t *>(noise.data());
  g_bandBufferSize = noise.size();

  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit oldLimit{};
  getrlimit(RLIMIT_FSIZE, &oldLimit);
  rlimit small = oldLimit;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));

  PageState state{};
  testing::internal::CaptureStderr();
  const int begun = beginPage(s, state);
  const int written = writeBand(s, state);
  const std::string err = testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &oldLimit);
  sigaction(SIGXFSZ, &saved, nullptr);

  EXPECT_EQ(0, begun);
  EXPECT_NE(0, written & 0xFFFF);
  EXPECT_NE(std::string::npos, err.find(path1_)) << err;
  EXPECT_EQ("RaS2", kvtest::ReadFile(path1_));
}

TEST_F(EncoderPage, BandBufferShorterThanThePageFailsThePage)
{
  Bytes band(5 * 3, '\x20');
  const JobSettings s = Settings(5, 2, 1);  // needs two lines, has one
  g_bandBuffer = reinterpret_cast<uint8_t *>(band.data());
  g_bandBufferSize = band.size();
  PageState state{};
  ASSERT_EQ(0, beginPage(s, state));
  testing::internal::CaptureStderr();
  EXPECT_NE(0, writeBand(s, state));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ("RaS2", kvtest::ReadFile(path1_));
}

}  // namespace
