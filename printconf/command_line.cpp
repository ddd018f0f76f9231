//
// The settings tool's command line.
//
#include "command_line.h"

namespace {

constexpr std::string_view kToolPrefix = "kvprintconf_";
constexpr std::string_view kRcFileSwitch = "-rcfile";

// Setter results -1, -2 and -3 as error codes.
int MapSetterResult(int result)
{
  switch (result) {
    case -2:
      return ERR_PROHIBITED_ITEM;
    case -3:
      return ERR_OUT_OF_RANGE;
    default:
      return ERR_INVALID_OPTION;
  }
}

// Reports a failing pair as "<switch> <value>", exactly as typed. A subject
// that would not fit the message buffer is left out rather than cut, so the
// message never shows a pair that was not typed.
int ReportPair(int code, std::string_view sw, std::string_view value)
{
  std::string subject;
  subject.reserve(sw.size() + 1 + value.size());
  subject.append(sw).append(" ").append(value);
  if (subject.size() > KV_PATH_MAX)
    return ReportError(code, nullptr);
  return ReportError(code, subject.c_str());
}

}  // namespace

std::optional<std::string_view> ModelNameFromProgramPath(std::string_view programPath)
{
  const std::size_t at = programPath.find(kToolPrefix);
  if (at == std::string_view::npos)
    return std::nullopt;
  return programPath.substr(at + kToolPrefix.size());
}

std::string FuncFilePath(std::string_view name)
{
  return ModelCapabilityFilePath(name);
}

std::string DefaultRcFilePath(std::string_view name)
{
  return ModelRcFilePath(name);
}

std::optional<std::string_view> FindRcFileArgument(std::span<const char *const> args)
{
  std::optional<std::string_view> path;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == kRcFileSwitch)
      path = args[i + 1];
  }
  return path;
}

int ApplyCommandParameters(std::span<const char *const> args, RcInfo *pRcInfo)
{
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const char *sw = args[i];
    const char *value = args[i + 1];
    if (sw == kRcFileSwitch)
      continue;  // its path was taken before the rc file was read
    const int row = GetParamIndexBySwitch(sw);
    if (row < 0)
      return ReportPair(ERR_INVALID_OPTION, sw, value);
    const int result = IsRcListRow(row) ? SetListParam(row, value, pRcInfo, 1)
                                        : SetNumericalParam(row, value, pRcInfo, 1);
    if (result != 0)
      return ReportPair(MapSetterResult(result), sw, value);
  }
  return 0;
}
