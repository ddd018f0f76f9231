//
// Streams of several jobs, as the printer gets them on one connection when
// cupsd runs the filter once for every document of a job: real filter
// outputs one after another. Each job reads as it does alone, at its offsets
// in the whole stream; a damaged one is named with its job and offset.
//
#include <filesystem>

#include "inspector_fixture.h"

namespace {

using inspecttest::Bytes;
using inspecttest::kEnterLanguage;
using inspecttest::kUel;
using inspecttest::PatternPage;

std::vector<std::string> Lines(const std::string &text)
{
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string Joined(const std::vector<std::string> &lines)
{
  std::string text;
  for (const std::string &line : lines)
    text += line + "\n";
  return text;
}

// The number after the first `prefix` in `line`, moved on by `shift`.
std::string Shifted(std::string line, const std::string &prefix, uint64_t shift)
{
  const std::size_t at = line.find(prefix);
  if (at == std::string::npos)
    return line;
  const std::size_t digits = at + prefix.size();
  const std::size_t count = line.find_first_not_of("0123456789", digits) - digits;  // npos - digits: to the end
  return line.replace(digits, count, std::to_string(std::stoull(line.substr(digits, count)) + shift));
}

// The report of a job alone as it reads inside a stream from `offset` on:
// its stream offsets moved, its frame ended by the next job or the input,
// no verdict.
std::vector<std::string> AsPartOfStream(const std::string &report, uint64_t offset, bool last)
{
  std::vector<std::string> lines = Lines(report);
  EXPECT_EQ(0u, lines.back().rfind("== verdict: well-formed", 0)) << report;
  lines.pop_back();
  for (std::string &line : lines) {
    if (line.rfind("  byte ", 0) == 0)
      line = Shifted(line, "  byte ", offset);
    else if (line.rfind("== PJL job header: ", 0) == 0)
      line = Shifted(Shifted(line, "bytes ", offset), " to ", offset);
  }
  if (!last) {
    const std::string end = ": end of the input";
    EXPECT_EQ(end, lines.back().substr(lines.back().size() - end.size()));
    lines.back().replace(lines.back().size() - end.size(), end.size(), ": UEL: the next job begins");
  }
  return lines;
}

// Three documents of one print job: colour with a name, mono held with a
// PIN (a blank page in it), and one cancelled before its data left.
class InspectorJobs : public inspecttest::InspectorTest {
 protected:
  void SetUp() override
  {
    InspectorTest::SetUp();
    WriteRc("KVMonoColor=FullColor\n");
    jobs_.push_back(PrintJob({PatternPage(37, 23, 1), PatternPage(37, 23, 2)}, {{"TITLE", "Report"}}));
    WriteRc("KVMonoColor=Mono\n");
    jobs_.push_back(PrintJob({PatternPage(37, 23, 3), inspecttest::WhitePage(37, 23)},
                             {{"TITLE", "Second"}, {"PASSWORD", "4711"}}));
    WriteRc("KVMonoColor=FullColor\n");
    Bytes third = PrintJob({PatternPage(37, 23, 4)});
    const std::size_t enter = third.find(kEnterLanguage);
    ASSERT_NE(Bytes::npos, enter);
    third.insert(enter + kEnterLanguage.size(), Bytes(5768, '\0'));
    jobs_.push_back(third);
    ASSERT_EQ(secondTrailer_, jobs_[1].substr(jobs_[1].size() - secondTrailer_.size()));
  }

  Bytes All() const { return jobs_[0] + jobs_[1] + jobs_[2]; }

  const Bytes secondTrailer_ = kUel + "@PJL EOJ NAME=\"Second\"\n" + kUel + "\n";
  std::vector<Bytes> jobs_;
};

TEST_F(InspectorJobs, EachJobReadsAsItDoesAloneAtItsOffsetsInTheStream)
{
  const Bytes stream = All();
  std::vector<std::string> expected;
  uint64_t offset = 0;
  for (std::size_t k = 0; k < jobs_.size(); ++k) {
    const kvtest::ProcessResult alone = Inspect({}, jobs_[k]);
    ASSERT_EQ(0, alone.exitCode) << alone.out;
    if (k > 0)
      expected.push_back("== job " + std::to_string(k + 1) + ", from byte " + std::to_string(offset));
    const std::vector<std::string> part = AsPartOfStream(alone.out, offset, k + 1 == jobs_.size());
    expected.insert(expected.end(), part.begin(), part.end());
    offset += jobs_[k].size();
  }
  expected.push_back("== verdict: well-formed, 3 jobs, 5 pages, 1 job cancelled");

  const kvtest::ProcessResult report = Inspect({}, stream);
  EXPECT_EQ(0, report.exitCode);
  EXPECT_EQ("", report.err);
  EXPECT_EQ(Joined(expected), report.out);
  const kvtest::ProcessResult check = Inspect({"--check"}, stream);
  EXPECT_EQ(0, check.exitCode);
  EXPECT_EQ("standard input: well-formed, 3 jobs, 5 pages, 1 job cancelled\n", check.out);
  const kvtest::ProcessResult two = Inspect({"--check"}, jobs_[0] + jobs_[1]);
  EXPECT_EQ("standard input: well-formed, 2 jobs, 4 pages\n", two.out);
}

// The PNG files are numbered in stream order: the stream's page 4 is the
// second job's page 2, pixel for pixel.
TEST_F(InspectorJobs, PngFilesAreNumberedAcrossTheStream)
{
  const kvtest::TempDir pictures;
  const kvtest::ProcessResult report = Inspect({"--png", pictures.path()}, All());
  ASSERT_EQ(0, report.exitCode) << report.out << report.err;
  std::size_t page = 0;
  for (std::size_t k = 0; k < jobs_.size(); ++k) {
    const kvtest::TempDir alone;
    ASSERT_EQ(0, Inspect({"--png", alone.path()}, jobs_[k]).exitCode);
    for (std::size_t n = 1; kvtest::FileExists(alone / ("page-00" + std::to_string(n) + ".png")); ++n) {
      const std::string name = "page-00" + std::to_string(++page) + ".png";
      SCOPED_TRACE(name);
      const inspecttest::Picture inStream = inspecttest::ReadPng(pictures / name);
      ASSERT_TRUE(inStream.ok);
      EXPECT_TRUE(inspecttest::ReadPng(alone / ("page-00" + std::to_string(n) + ".png")).pixels == inStream.pixels);
      EXPECT_NE(std::string::npos, report.out.find("\n    PNG " + (pictures / name) + ", 37 x 23 pixels\n"));
    }
  }
  EXPECT_EQ(5u, page);
  const auto files = std::distance(std::filesystem::directory_iterator(pictures.path()),
                                   std::filesystem::directory_iterator());
  EXPECT_EQ(5, files);
}

struct JobDamage {
  std::string name;
  Bytes stream;
  std::string problem;  // the first, after "standard input: "
  std::string verdict;  // the report's, after "== verdict: "
};

TEST_F(InspectorJobs, ADamagedJobIsNamedWithItsJobAndItsOffsetInTheStream)
{
  const Bytes &first = jobs_[0], &second = jobs_[1], &third = jobs_[2];
  const std::size_t one = first.size(), two = one + second.size();
  const std::size_t head = second.find(kEnterLanguage) + kEnterLanguage.size();
  const std::size_t member = second.size() - head - secondTrailer_.size();
  Bytes crc = second;
  crc[head + member - 6] = static_cast<char>(crc[head + member - 6] ^ 1);
  Bytes renamed = first;
  renamed.replace(renamed.rfind("NAME=\"Report\""), 13, "NAME=\"Other\"");

  const std::vector<JobDamage> cases = {
      {"the second member cut short where the input ends", first + second.substr(0, head + member / 2),
       "job 2: byte " + std::to_string(one + head + member / 2) + ": the input ends inside the gzip member, after " +
           std::to_string(member / 2) + " bytes of it",
       "1 problem in 2 jobs"},
      {"the second job without its trailer, the third after it",
       first + second.substr(0, second.size() - secondTrailer_.size()) + third,
       "job 2: byte " + std::to_string(two - secondTrailer_.size()) + ": no PJL trailer: the next job begins here",
       "1 problem in 3 jobs"},
      {"garbage between the second and the third job", first + second + "JUNK" + third,
       "job 2: byte " + std::to_string(two) + ": 4 bytes after the PJL trailer that are not a job, up to the next job at byte " +
           std::to_string(two + 4),
       "1 problem in 3 jobs"},
      {"garbage after the last job", first + second + "JUNK",
       "job 2: byte " + std::to_string(two) + ": 4 bytes after the PJL trailer, which ends the job",
       "1 problem in 2 jobs"},
      {"a UEL with no job after the last job", first + second + kUel,
       "job 2: byte " + std::to_string(two) + ": 9 bytes after the PJL trailer, which ends the job",
       "1 problem in 2 jobs"},
      {"a second job whose header is not PJL", first + kUel + "@PJL \nHELLO\n" + second.substr(kUel.size() + 6),
       "job 2: byte " + std::to_string(one + 15) + ": PJL job header: line 2 is not a PJL command: \"HELLO\"",
       "1 problem in 2 jobs"},
      // Where a broken member ends is not known: the third job is not looked for.
      {"the second member's CRC-32 flipped", first + crc + third,
       "job 2: byte " + std::to_string(one + head + member - 8) + ": gzip member: the CRC-32 does not match the inflated data",
       "1 problem in 2 jobs"},
      // The first job's problems read as they do in a stream of one job.
      {"the first job's trailer names another job", renamed + second,
       "byte " + std::to_string(first.rfind("NAME=\"Report\"") - 9) +
           ": PJL trailer: EOJ NAME=\"Other\" is not the job's name \"Report\"",
       "1 problem in 2 jobs"},
  };
  for (const JobDamage &c : cases) {
    SCOPED_TRACE(c.name);
    const kvtest::ProcessResult check = Inspect({"--check"}, c.stream);
    EXPECT_EQ(1, check.exitCode) << check.err;
    EXPECT_EQ("standard input: " + c.problem + "\n", check.out);
    EXPECT_EQ("", check.err);
    const kvtest::ProcessResult report = Inspect({}, c.stream);
    EXPECT_EQ(1, report.exitCode);
    EXPECT_TRUE(report.out.ends_with("\n== verdict: " + c.verdict + "\n  " + c.problem + "\n")) << report.out;
  }
}

// Every job with a problem is read to its end and the next one after it;
// the verdict lists the first hundred problems and counts the rest, so that
// a stream of any length holds the inspector to the same memory. A job's
// header is measured from its own UEL, however far into the stream.
TEST_F(InspectorJobs, AStreamOfManyJobsKeepsItsMemory)
{
  Bytes good;
  while (good.size() <= 2 * 1024 * 1024)
    good += jobs_[0];
  const kvtest::ProcessResult check = Inspect({"--check"}, good);
  EXPECT_EQ("standard input: well-formed, " + std::to_string(good.size() / jobs_[0].size()) + " jobs, " +
                std::to_string(2 * good.size() / jobs_[0].size()) + " pages\n",
            check.out);

  Bytes renamed = jobs_[0];
  renamed.replace(renamed.rfind("NAME=\"Report\""), 13, "NAME=\"Other\"");
  const std::string problem = ": PJL trailer: EOJ NAME=\"Other\" is not the job's name \"Report\"";
  Bytes stream;
  for (int k = 0; k < 120; ++k)
    stream += renamed;
  const kvtest::ProcessResult report = Inspect({}, stream);
  EXPECT_EQ(1, report.exitCode);
  const std::size_t verdict = report.out.find("\n== verdict: 120 problems in 120 jobs\n");
  ASSERT_NE(std::string::npos, verdict) << report.out.substr(report.out.size() - 2000);
  const std::vector<std::string> listed = Lines(report.out.substr(verdict + 1));
  ASSERT_EQ(102u, listed.size());
  EXPECT_EQ("  job 100: byte " + std::to_string(99 * renamed.size() + renamed.rfind("NAME=") - 9) + problem, listed[100]);
  EXPECT_EQ("  and 20 more, not listed", listed[101]);

#if !defined(__SANITIZE_ADDRESS__)
  const std::string one = root_ / "one.prn", many = root_ / "many.prn";
  kvtest::WriteFile(one, renamed);
  {
    Bytes big;
    for (int k = 0; k < 20000; ++k)
      big += renamed;
    kvtest::WriteFile(many, big);
  }
  const long oneKb = inspecttest::MaxResidentKb({KVINSPECT_BIN, "-"}, one, 1);
  const long manyKb = inspecttest::MaxResidentKb({KVINSPECT_BIN, "-"}, many, 1);
  ASSERT_GT(oneKb, 0);
  ASSERT_GT(manyKb, 0);
  EXPECT_LT(manyKb - oneKb, 1024) << "20000 jobs (" << 20000 * renamed.size() << " bytes) against one";
#endif
}

}  // namespace
