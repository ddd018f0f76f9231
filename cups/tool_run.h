//
// The settings tool as a program the CUPS filter runs once per job option.
//
#pragma once

#include <string>
#include <vector>

// How a program ended: its exit status, or the signal that ended it.
struct ProgramEnd {
  bool started = false;  // false: it could not be started (message written)
  int exitStatus = -1;   // exit status when it exited, else -1
  int signal = 0;        // signal that ended it, else 0
  bool Succeeded() const { return exitStatus == 0; }
};

// A short run of a tool with its standard input on /dev/null and its
// standard output and error collected (never onto the printer stream).
struct ToolRun {
  ProgramEnd end;
  std::string output;  // standard output and error, in the order written
};
// argv[0] is the name the tool sees; `path` is the file started.
ToolRun RunTool(const std::string &path, const std::vector<std::string> &argv);
