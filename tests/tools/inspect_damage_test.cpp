//
// Damaged printer streams, made by cutting and flipping bytes of the real
// filter's output (and of its PWG Raster stream, compressed again): each
// gets its verdict and the message naming the first problem and its offset.
//
#include <zlib.h>

#include <filesystem>

#include "inspector_fixture.h"
#include "pwg_stream_helpers.h"

namespace {

using inspecttest::Bytes;
using inspecttest::kEnterLanguage;
using inspecttest::kUel;

// Packs the data as one gzip member. The raster cases go through it so that the member's CRC-32
// and length fit the altered raster bytes, and the problem the inspector reports lies in the
// raster and not in the gzip layer. Empty input still gives a complete member, which the cases
// with no raster data need.
Bytes Gzip(const Bytes &data)
{
  // Zeroing the struct leaves its allocator pointers null, which tells zlib to use its own
  // allocation functions.
  z_stream z{};
  // 15 is the largest window; the added 16 makes zlib write a gzip header and trailer (CRC-32 and
  // length) instead of its own format.
  EXPECT_EQ(Z_OK, deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY));
  // deflateBound has to come after deflateInit2, since the bound depends on the settings made
  // there. A buffer of that size lets one deflate call with Z_FINISH take everything, so no loop
  // is needed.
  Bytes out(deflateBound(&z, data.size()), '\0');
  // zlib declares the input pointer without const but only reads through it, so the const_cast
  // changes nothing in data.
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END means that the gzip trailer is written too; Z_OK here would mean an incomplete
  // member.
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  // The buffer had the worst-case size. Left uncut, the zeros behind the member would count as
  // stream bytes and shift what follows.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Overwrites four bytes in place, most significant first, and does not grow the string: at + 3
// must lie inside it. 1000000 is 0x000F4240 and becomes 00 0F 42 40.
void PutBE32(Bytes &bytes, std::size_t at, uint32_t value)
{
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Takes its argument by value, so the caller's bytes stay intact for the next case. XOR with 1
// changes the byte whatever it held, so the damage cannot vanish by chance.
Bytes Flip(Bytes bytes, std::size_t at)
{
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// A two-page colour job named "Report", in its parts.
class InspectorDamage : public inspecttest::InspectorTest {
 protected:
  // Cuts one real job into head_, member_ and trailer_, which joined in this order give the job
  // again. A failed ASSERT here keeps the test body from running on parts that were cut wrongly.
  void SetUp() override
  {
    InspectorTest::SetUp();
    WriteRc("KVMonoColor=FullColor\n");
    // The pages differ in their last argument. The title matters: the header and the EOJ line of
    // the trailer both carry "Report", and trailer_ spells it out.
    const Bytes stream = PrintJob({inspecttest::PatternPage(37, 23, 1), inspecttest::PatternPage(37, 23, 2)},
                                  {{"TITLE", "Report"}});
    // head_ runs through the end of the ENTER LANGUAGE line, so its size is the stream offset of
    // the first compressed byte.
    const std::size_t enter = stream.find(kEnterLanguage);
    ASSERT_NE(Bytes::npos, enter);
    head_ = stream.substr(0, enter + kEnterLanguage.size());
    // member_ is found by subtracting the sizes of the other two parts, so the trailer must match
    // to the byte before that is done.
    ASSERT_EQ(trailer_, stream.substr(stream.size() - trailer_.size()));
    member_ = stream.substr(head_.size(), stream.size() - head_.size() - trailer_.size());
    // The inflated raster begins with the 4-byte sync word, then the 1796-byte header of page 1.
    // Its line data therefore starts at 1800.
    raster_ = pwgtest::Gunzip(member_).data;
    ASSERT_EQ("RaS2", raster_.substr(0, 4));
    // The search starts at 1800, behind the header of page 1, which begins with the same word and
    // would be found first otherwise.
    page2_ = raster_.find("PwgRaster", 4 + 1796);
    ASSERT_NE(Bytes::npos, page2_);
  }

  // The job with its raster stream replaced, compressed again.
  Bytes WithRaster(const Bytes &raster) const { return head_ + Gzip(raster) + trailer_; }
  // The page header field at `offset` of page 1 set to `value`.
  Bytes WithField(std::size_t offset, uint32_t value) const
  {
    // Works on a copy, as raster_ serves many cases. The 4 added to offset skips the sync word, so
    // callers give offsets within the page header: 372 lands on raster byte 376.
    Bytes raster = raster_;
    PutBE32(raster, 4 + offset, value);
    return WithRaster(raster);
  }

  // The UEL has 9 bytes, so the EOJ line begins 9 bytes into the trailer; the cases that expect h
  // + m + 9 rely on this.
  const Bytes trailer_ = kUel + "@PJL EOJ NAME=\"Report\"\n" + kUel + "\n";
  // The cancel marker counts only at its exact length: the cases with 5767 and 100 zero bytes are
  // expected to fail.
  const Bytes marker_ = Bytes(5768, '\0');
  Bytes head_, member_, raster_;
  std::size_t page2_ = 0;  // raster offset of page 2's header
};

// One stream and what both inspector modes must say about it. A status of 0 goes with a
// "well-formed" verdict, 1 with the offset and text of the first problem.
struct DamageCase {
  std::string name;
  Bytes stream;
  int status;
  std::string verdict;  // after "standard input: "
};

// Runs each stream twice, as a bare verdict and as a full report. Offsets after "byte" count in
// the compressed stream as sent, those after "raster byte" in the inflated data.
TEST_F(InspectorDamage, EveryDamagedStreamGetsItsVerdictAndFirstProblem)
{
  // Expected offsets are computed from these sizes because the compressed length is not fixed. The
  // last 8 bytes of a member are the CRC-32 and the length, 4 each: a flip at m - 6 is reported at
  // the start of the CRC-32, m - 8, and one at m - 2 at the start of the length, m - 4.
  const std::size_t h = head_.size(), m = member_.size(), r = raster_.size();
  const std::string end = std::to_string(h + m);  // the first byte after the member
  Bytes pwgHeaderGarbage = raster_;
  pwgHeaderGarbage.replace(4, 1796, Bytes(1796, 'G'));
  Bytes overrun = raster_, repeat = raster_;
  // Page 1, line 1 is white: one record of one line, a run of 37 white pixels.
  ASSERT_EQ(Bytes("\x00\x24\xFF\xFF\xFF", 5), raster_.substr(1800, 5));
  // Both count bytes hold one less than the count. 0x24 is 36 and means 37 pixels; 0x30 is 48, so
  // the run becomes 49 pixels in a line of 37. In the other copy 0xFF is 255 and means 256 lines
  // on a page of 23.
  overrun[1801] = '\x30';
  repeat[1800] = '\xFF';

  // Each case should break one rule only, so that the first problem is certain. Replacements often
  // keep the length: "@PJL \nHELLO\n" stands in for the first 6 bytes after the UEL, and HELLO is
  // named at 9 + 6 = 15. The header cases set fields of page 1, whose lines are 37 pixels of 24
  // bits, 111 bytes.
  const std::vector<DamageCase> cases = {
      {"intact", head_ + member_ + trailer_, 0, "well-formed, 2 pages"},
      {"cancelled before any compressed byte left", head_ + marker_ + member_ + trailer_, 0,
       "well-formed, 2 pages, cancelled"},
      {"cancelled after compressed bytes left", head_ + member_ + marker_ + trailer_, 0,
       "well-formed, 2 pages, cancelled"},
      {"every page blank and skipped", WithRaster("RaS2"), 0, "well-formed, 0 pages"},
      {"cancelled before the first page", head_ + Gzip("") + marker_ + trailer_, 0,
       "well-formed, 0 pages, cancelled"},

      {"empty input", "", 1, "byte 0: the input is empty"},
      {"garbage instead of the PJL header", Bytes(20, 'G') + head_.substr(20) + member_ + trailer_, 1,
       "byte 0: not a PJL job: the stream does not begin with the UEL (ESC %-12345X)"},
      {"cut inside the PJL header", head_.substr(0, h - 10), 1,
       "byte " + std::to_string(h - 10) + ": the input ends inside the PJL job header, before @PJL ENTER LANGUAGE=PWGRASTER"},
      {"a header line that is not PJL", kUel + "@PJL \nHELLO\n" + head_.substr(kUel.size() + 6) + member_ + trailer_, 1,
       "byte 15: PJL job header: line 2 is not a PJL command: \"HELLO\""},
      {"another printer language", head_.substr(0, h - 10) + "PCLXL\n" + member_ + trailer_, 1,
       "byte " + std::to_string(h - 30) + ": PJL job header: ENTER LANGUAGE=PCLXL: the printer stream switches to PWGRASTER"},
      {"cancel marker one byte short", head_ + Bytes(5767, '\0') + member_ + trailer_, 1,
       "byte " + std::to_string(h) + ": 5767 zero bytes after the ENTER LANGUAGE line: the cancel marker is 5768"},
      {"no gzip member", head_ + trailer_, 1,
       "byte " + std::to_string(h) + ": no gzip member: the trailer follows the job header, the printer gets no page"},
      {"garbage instead of the gzip header", head_ + Bytes(10, 'G') + member_.substr(10) + trailer_, 1,
       "byte " + std::to_string(h) + ": expected the gzip member (1F 8B), found 47 47 47 47 47 47 47 47"},
      {"member cut in the middle", head_ + member_.substr(0, m / 2), 1,
       "byte " + std::to_string(h + m / 2) + ": the input ends inside the gzip member, after " +
           std::to_string(m / 2) + " bytes of it"},
      {"member cut inside its CRC-32", head_ + member_.substr(0, m - 6), 1,
       "byte " + std::to_string(h + m - 6) + ": the input ends inside the gzip member, after " +
           std::to_string(m - 6) + " bytes of it"},
      {"flipped CRC-32 byte", head_ + Flip(member_, m - 6) + trailer_, 1,
       "byte " + std::to_string(h + m - 8) + ": gzip member: the CRC-32 does not match the inflated data"},
      {"flipped length byte", head_ + Flip(member_, m - 2) + trailer_, 1,
       "byte " + std::to_string(h + m - 4) + ": gzip member: the length does not match the " +
           std::to_string(r) + " inflated bytes"},
      {"garbage after the member", head_ + member_ + "JUNK" + trailer_, 1,
       "byte " + end + ": after the gzip member: expected the PJL trailer (UEL), found 4A 55 4E 4B 1B 25 2D 31"},
      {"a second member", head_ + member_ + member_ + trailer_, 1, "byte " + end + ": a second gzip member: the printer reads one"},
      {"no trailer", head_ + member_, 1, "byte " + end + ": the input ends after the gzip member: no PJL trailer"},
      {"trailer cut inside its UEL", head_ + member_ + trailer_.substr(0, 5), 1,
       "byte " + std::to_string(h + m + 5) + ": the input ends inside the PJL trailer"},
      {"trailer cut before its last line feed", head_ + member_ + trailer_.substr(0, trailer_.size() - 1), 1,
       "byte " + std::to_string(h + m + trailer_.size() - 1) + ": the input ends inside the PJL trailer"},
      {"trailer of another job", head_ + member_ + kUel + "@PJL EOJ NAME=\"Other\"\n" + kUel + "\n", 1,
       "byte " + std::to_string(h + m + 9) + ": PJL trailer: EOJ NAME=\"Other\" is not the job's name \"Report\""},
      {"trailer without its EOJ line", head_ + member_ + kUel + kUel + "\n", 1,
       "byte " + std::to_string(h + m + 9) + ": PJL trailer: no EOJ line, though the header names the job \"Report\""},
      {"bytes after the trailer", head_ + member_ + trailer_ + "extra", 1,
       "byte " + std::to_string(h + m + trailer_.size()) + ": 5 bytes after the PJL trailer, which ends the job"},
      {"cancel marker after the trailer", head_ + member_ + trailer_ + marker_, 1,
       "byte " + std::to_string(h + m + trailer_.size()) + ": 5768 bytes after the PJL trailer, which ends the job"},
      {"cancel marker inside the trailer", head_ + member_ + kUel + marker_ + trailer_.substr(9), 1,
       "byte " + std::to_string(h + m + 9) + ": PJL trailer: expected @PJL EOJ NAME= or the UEL, found 00 00 00 00 00 00 00 00"},
      {"two cancel markers", head_ + marker_ + member_ + marker_ + trailer_, 1,
       "byte " + std::to_string(h + 5768 + m) + ": a second cancel marker: the job has one after the ENTER LANGUAGE line"},
      {"a cancel marker cut short", head_ + member_ + Bytes(100, '\0') + trailer_, 1,
       "byte " + end + ": 100 zero bytes after the gzip member: the cancel marker is 5768"},

      {"sync word of another raster format", WithRaster("RaS3" + raster_.substr(4)), 1,
       "raster byte 0: not PWG Raster: the sync word is 52 61 53 33, the printer expects RaS2"},
      {"empty raster stream", WithRaster(""), 1, "raster byte 0: the raster stream is empty: no sync word, no page"},
      {"garbage instead of the page header", WithRaster(pwgHeaderGarbage), 1,
       "raster byte 4: page 1: the page header does not begin with \"PwgRaster\""},
      {"impossible width", WithField(372, 0x7FFFFFFF), 1,
       "raster byte 4: page 1 header, 111 bytes a line, but 2147483647 pixels of 24 bits make 6442450941"},
      {"a line wider than the inspector reads", head_ + Gzip([&] {
         // Width and bytes a line change together, 1000000 x 3 = 3000000. With the width alone the
         // mismatch between them would be reported, as in "impossible width". The page of 69000000
         // bytes is under 1 GiB, so it is the line limit of 1 MiB that is passed.
         Bytes raster = raster_;
         PutBE32(raster, 4 + 372, 1000000);
         PutBE32(raster, 4 + 392, 3000000);
         return raster;
       }()) + trailer_,
       1,
       "raster byte 4: page 1 header, 1000000 x 23 pixels of 24 bits (69000000 bytes): more than the inspector "
       "reads (a line of 1 MiB, a page of 1 GiB)"},
      {"a page taller than the inspector reads", WithField(376, 4000000000U), 1,
       "raster byte 4: page 1 header, 37 x 4000000000 pixels of 24 bits (444000000000 bytes): more than the "
       "inspector reads (a line of 1 MiB, a page of 1 GiB)"},
      {"no lines", WithField(376, 0), 1, "raster byte 4: page 1 header, 37 x 0 pixels: a page has at least one line of one pixel"},
      {"zero resolution", WithField(276, 0), 1, "raster byte 4: page 1 header, resolution 0 x 600 dpi: both must be above 0"},
      {"an unknown colour space", WithField(400, 524429), 1,
       "raster byte 4: page 1 header, colour space 524429 is none of PWG Raster's"},
      {"a colour with 3 bits", WithField(384, 3), 1,
       "raster byte 4: page 1 header, 3 bits a colour, 3 colours and 24 bits a pixel do not go together"},
      {"a run past the end of its line", WithRaster(overrun), 1,
       "raster byte 1801: page 1, line 1: a run of 49 pixels passes the end of the line (37 of 37 left)"},
      {"pixels of 12 bits", head_ + Gzip([&] {
         // The line length is adjusted as well: 37 pixels of 12 bits are 444 bits, 55.5 bytes,
         // rounded up to 56. The sizes agree, which leaves the combination of bits and colours as
         // the only fault.
         Bytes raster = raster_;
         PutBE32(raster, 4 + 384, 4);
         PutBE32(raster, 4 + 388, 12);
         PutBE32(raster, 4 + 392, 56);
         return raster;
       }()) + trailer_,
       1, "raster byte 4: page 1 header, 4 bits a colour, 3 colours and 12 bits a pixel do not go together"},
      {"a record repeated past the last line", WithRaster(repeat), 1,
       "raster byte 1800: page 1, line 1: a record of 256 lines, but only 23 are left on the page"},
      {"raster cut inside the last line", WithRaster(raster_.substr(0, r - 1)), 1,
       "raster byte " + std::to_string(r - 1) + ": the raster stream ends inside page 2, at line 23 of 23"},
      {"raster cut inside a page header", WithRaster(raster_.substr(0, page2_ + 1000)), 1,
       "raster byte " + std::to_string(page2_ + 1000) + ": the raster stream ends inside the header of page 2 (1000 of 1796 bytes)"},
      {"bytes after the last page", WithRaster(raster_ + "XYZ"), 1,
       "raster byte " + std::to_string(r + 3) + ": the raster stream ends inside the header of page 3 (3 of 1796 bytes)"},
  };
  for (const DamageCase &c : cases) {
    // Many cases share these assertions; the trace puts the case's name into a failure message.
    SCOPED_TRACE(c.name);
    const kvtest::ProcessResult check = Inspect({"--check"}, c.stream);
    // The status is 1 for a damaged stream. Status 2 is kept for usage errors, unreadable input
    // and work not done, as the later tests show.
    EXPECT_EQ(c.status, check.exitCode) << check.err;
    // Comparing the whole output also proves that --check prints one line and stops at the first
    // problem.
    EXPECT_EQ("standard input: " + c.verdict + "\n", check.out);
    EXPECT_EQ("", check.err);
    // The report names the same problem first and ends with the same status.
    const kvtest::ProcessResult report = Inspect({}, c.stream);
    EXPECT_EQ(c.status, report.exitCode);
    // The singular "problem" before the line feed matters: a report that counted "2 problems"
    // would not contain this text, so each damaged stream must yield exactly one problem.
    const std::string shown = c.status == 0 ? "== verdict: " + c.verdict + "\n" : "problem\n  " + c.verdict + "\n";
    EXPECT_NE(std::string::npos, report.out.find(shown)) << report.out;
  }
}

// A page that is not whole gets no PNG file; the pages before it keep theirs.
TEST_F(InspectorDamage, ABrokenPageLeavesNoPngFile)
{
  // A folder of its own, so a picture found in it can only come from this run.
  const kvtest::TempDir pictures;
  const kvtest::ProcessResult report =
      Inspect({"--png", pictures.path()}, WithRaster(raster_.substr(0, raster_.size() - 1)));
  EXPECT_EQ(1, report.exitCode);
  EXPECT_NE(std::string::npos, report.out.find("\n  page 2: 37 x 23 pixels, 595 x 842 points, 600 x 600 dpi, "
                                               "sRGB 8-bit, cut off after 22 of 23 lines\n"))
      << report.out;
  EXPECT_TRUE(inspecttest::ReadPng(pictures / "page-001.png").ok);
  EXPECT_FALSE(kvtest::FileExists(pictures / "page-002.png"));
}

// A page of a kind PNG files are not written of (CMY here, in the second
// job of the stream) is named with its job and gets no file; the stream is
// still well-formed, but the inspector did not do all that was asked.
TEST_F(InspectorDamage, APageWithNoPngKindIsNamedWithItsJob)
{
  const kvtest::TempDir pictures;
  const kvtest::ProcessResult report =
      Inspect({"--png", pictures.path()}, head_ + member_ + trailer_ + WithField(400, 4));
  // Status 2 although the verdict is well-formed: a script that asked for pictures can tell that
  // one is missing.
  EXPECT_EQ(2, report.exitCode);
  EXPECT_EQ("kvinspect: job 2: page 1: no PNG file for CMY 8-bit pages (only 8-bit gray and RGB)\n", report.err);
  EXPECT_NE(std::string::npos, report.out.find("\n== verdict: well-formed, 2 jobs, 4 pages\n")) << report.out;
  // Files are numbered over the whole stream. The first job takes 1 and 2, so the refused page is
  // 3; its number is left out and not given to the next page.
  EXPECT_FALSE(kvtest::FileExists(pictures / "page-003.png"));
  EXPECT_TRUE(inspecttest::ReadPng(pictures / "page-004.png").ok) << "the stream's page 4: the second job's page 2";
}

// After a raster problem the member is still inflated to its end: a CRC-32
// that does not match as well says the data was damaged on its way, and is
// named first.
TEST_F(InspectorDamage, TheReportChecksTheMemberAfterARasterProblem)
{
  Bytes raster = raster_;
  // Makes the first record claim 256 lines, as in the repeat case above. Compressing afterwards
  // gives a member whose checksum fits this raster, until the next step breaks it.
  raster[1800] = '\xFF';
  Bytes member = Gzip(raster);
  // The sixth byte from the end lies in the CRC-32, which begins 8 bytes before the end; the
  // report names that start.
  member[member.size() - 6] = static_cast<char>(member[member.size() - 6] ^ 1);
  const kvtest::ProcessResult report = Inspect({}, head_ + member + trailer_);
  EXPECT_EQ(1, report.exitCode);
  EXPECT_NE(std::string::npos,
            report.out.find("== verdict: 2 problems\n"
                            "  byte " + std::to_string(head_.size() + member.size() - 8) +
                            ": gzip member: the CRC-32 does not match the inflated data\n"
                            "  raster byte 1800: page 1, line 1: a record of 256 lines, but only 23 are left on the page\n"))
      << report.out;
  // With --check only the first problem is printed, so this shows that the checksum takes
  // precedence over the raster problem in this mode too.
  const kvtest::ProcessResult check = Inspect({"--check"}, head_ + member + trailer_);
  EXPECT_EQ("standard input: byte " + std::to_string(head_.size() + member.size() - 8) +
                ": gzip member: the CRC-32 does not match the inflated data\n",
            check.out);
}

// The message is the part between the "kvinspect: " prefix and the usage line that follows it.
struct UsageCase {
  std::vector<std::string> args;
  std::string message;
};

// Standard input is empty in these runs. Had the inspector gone on to read it, the result would be
// status 1 for an empty stream, so status 2 shows that it stopped at the arguments.
TEST_F(InspectorDamage, UsageErrorsExitWithStatusTwoAndTheUsageLine)
{
  const std::string usage = "usage: kvinspect [--check] [--png DIR [--dpi N]] [--show-pin] [FILE | -]\n";
  // Options are tried in both spellings, "--png DIR" and "--png=DIR". The two bad numbers fail
  // differently: 0 is below the range, 75x begins with a valid number but has a letter after it.
  const std::vector<UsageCase> cases = {
      {{"--dpi", "75"}, "--dpi goes with --png"},
      {{"--png", root_ / "p", "--dpi", "0"}, "--dpi takes a whole number from 1 to 100000, not \"0\""},
      {{"--png=" + (root_ / "p"), "--dpi=75x"}, "--dpi takes a whole number from 1 to 100000, not \"75x\""},
      {{"--check", "--png", root_ / "p"}, "--check gives only the verdict: no --png with it"},
      {{"--png"}, "--png needs a value"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"a.prn", "b.prn"}, "one input at a time"},
  };
  for (const UsageCase &c : cases) {
    SCOPED_TRACE(c.message);
    const kvtest::ProcessResult result = Inspect(c.args, "");
    EXPECT_EQ(2, result.exitCode);
    EXPECT_EQ("kvinspect: " + c.message + "\n" + usage, result.err);
    EXPECT_EQ("", result.out);
  }
  // Several of the refused calls named this folder; arguments must be checked before anything is
  // created.
  EXPECT_FALSE(kvtest::FileExists(root_ / "p"));
  const kvtest::ProcessResult missing = Inspect({root_ / "none.prn"}, "");
  EXPECT_EQ(2, missing.exitCode);
  // A file that cannot be opened gives status 2 as well, but without the usage line, since the
  // command itself was correct.
  EXPECT_EQ("kvinspect: cannot open " + (root_ / "none.prn") + ": No such file or directory\n", missing.err);
  const kvtest::ProcessResult help = Inspect({"--help"}, "");
  EXPECT_EQ(0, help.exitCode);
  // Help that was asked for goes to standard output with status 0, while the same text after an
  // error goes to standard error.
  EXPECT_EQ(usage, help.out);
}

}  // namespace
