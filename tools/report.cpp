//
// The report and the verdict.
//
#include "report.h"

namespace {

std::string Count(uint64_t count, const char *one, const char *many)
{
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// The options are held by reference, so they must outlive the report.
Report::Report(const InspectOptions &options, std::FILE *out, std::FILE *err)
    : options_(options), out_(out), err_(err)
{
}

void Report::Print(const std::string &text) const
{
  if (full())
    std::fprintf(out_, "%s\n", text.c_str());
}

void Report::StartJob(uint64_t offset)
{
  ++job_;
  if (job_ > 1)
    Print("== job " + std::to_string(job_) + ", from byte " + std::to_string(offset));
}

std::string Report::JobLabel() const
{
  return job_ > 1 ? "job " + std::to_string(job_) + ": " : std::string();
}

// Held back until EndJob(), so that the frame is listed as one block after the lines printed while
// the job was read.
void Report::Fact(uint64_t offset, const std::string &text)
{
  facts_.push_back("  byte " + std::to_string(offset) + ": " + text);
}

void Report::EndJob(uint64_t pages, bool cancelled)
{
  Print("== frame");
  for (const std::string &fact : facts_)
    Print(fact);
  // Cleared and counted even with --check, when Print() writes nothing; otherwise one job's facts
  // would be listed again under the next.
  facts_.clear();
  pages_ += pages;
  if (cancelled)
    ++cancelledJobs_;
}

// The problem is stored with the number of the job now running, so StartJob() has to come first.
// Past the limit only the count grows, and stopped() and the exit status rely on that count, not
// on the list.
void Report::Add(const Problem &problem)
{
  if (problems_.size() < kMaxListedProblems)
    problems_.push_back({job_, problem});
  ++problemCount_;
}

void Report::Add(const std::optional<Problem> &problem)
{
  if (problem)
    Add(*problem);
}

// Goes to the error stream at once and leaves problemCount_ alone, so it does not make stopped()
// true.
void Report::Failure(const std::string &text)
{
  std::fprintf(err_, "kvinspect: %s\n", text.c_str());
  failed_ = true;
}

std::string Report::Line(const JobProblem &p) const
{
  // Uses the job stored with the problem, not JobLabel(): by the time of the verdict job_ is the
  // last job.
  const std::string label = p.job > 1 ? "job " + std::to_string(p.job) + ": " : "";
  return label + Location(p.problem) + ": " + p.problem.text;
}

// A stream of one job is told as it always was; of several, with the count
// of jobs and the pages of them all.
std::string Report::WellFormed() const
{
  // Two jobs with five pages, one of them cancelled, give "well-formed, 2 jobs, 5 pages, 1 job
  // cancelled".
  if (job_ <= 1)
    return "well-formed, " + Count(pages_, "page", "pages") + (cancelledJobs_ != 0 ? ", cancelled" : "");
  return "well-formed, " + Count(job_, "job", "jobs") + ", " + Count(pages_, "page", "pages") +
         (cancelledJobs_ != 0 ? ", " + Count(cancelledJobs_, "job", "jobs") + " cancelled" : "");
}

int Report::Finish() const
{
  const char *name = options_.inputName.c_str();
  if (options_.check) {
    if (problems_.empty())
      std::fprintf(out_, "%s: %s\n", name, WellFormed().c_str());
    else
      std::fprintf(out_, "%s: %s\n", name, Line(problems_.front()).c_str());
  } else if (problems_.empty()) {
    std::fprintf(out_, "== verdict: %s\n", WellFormed().c_str());
  } else {
    std::string verdict = Count(problemCount_, "problem", "problems");
    if (job_ > 1)
      verdict += " in " + Count(job_, "job", "jobs");
    std::fprintf(out_, "== verdict: %s\n", verdict.c_str());
    for (const JobProblem &p : problems_)
      std::fprintf(out_, "  %s\n", Line(p).c_str());
    // With 130 problems, 100 are listed and this line tells of 30 more.
    if (problemCount_ > problems_.size())
      std::fprintf(out_, "  and %llu more, not listed\n",
                   static_cast<unsigned long long>(problemCount_ - problems_.size()));
  }
  // A problem in the stream outranks the inspector's own failure when both occurred.
  if (problemCount_ != 0)
    return kExitProblem;
  return failed_ ? kExitCannotInspect : kExitWellFormed;
}
