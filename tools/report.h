//
// What a run of the inspector finds, job by job, and how it is said: the
// report's lines as they come, the frame of each job when it ends, the
// problems of the whole stream and the verdict; with --check only the
// verdict.
//
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "inspect.h"
#include "problem.h"

// The problems the verdict lists; more are only counted, so that a long
// stream of damaged jobs cannot make the inspector hold them all.
inline constexpr std::size_t kMaxListedProblems = 100;

class Report {
 public:
  Report(const InspectOptions &options, std::FILE *out, std::FILE *err);

  bool full() const { return !options_.check; }
  // With --check the run stops at the first problem.
  bool stopped() const { return options_.check && problemCount_ != 0; }

  // A line of the full report, printed at once.
  void Print(const std::string &text) const;

  // A job begins at `offset`. The first reads as a stream of one job does;
  // every later one gets a heading.
  void StartJob(uint64_t offset);
  // "job 2: " for the jobs after the first, empty for the first.
  std::string JobLabel() const;
  // A fact about the current job's frame, listed when the job ends.
  void Fact(uint64_t offset, const std::string &text);
  // The current job ends: its frame is printed, its pages counted.
  void EndJob(uint64_t pages, bool cancelled);

  void Add(const Problem &problem);
  void Add(const std::optional<Problem> &problem);

  // The inspector's own failure: not a fault of the stream.
  void Failure(const std::string &text);

  // The verdict; returns the exit status.
  int Finish() const;

 private:
  struct JobProblem {
    uint64_t job;
    Problem problem;
  };
  std::string Line(const JobProblem &p) const;
  std::string WellFormed() const;

  const InspectOptions &options_;
  std::FILE *out_;
  std::FILE *err_;
  uint64_t job_ = 0;  // the current job, from 1
  std::vector<std::string> facts_;
  std::vector<JobProblem> problems_;  // the first kMaxListedProblems
  uint64_t problemCount_ = 0;
  uint64_t pages_ = 0, cancelledJobs_ = 0;
  bool failed_ = false;
};
