//
// The inspector's command line: options in any order, one input at most.
//
#include "command_line.h"

#include <charconv>
#include <string_view>

namespace {

// A resolution for the PNG files: 1 to 100000 dots per inch.
std::optional<uint32_t> ParseDpi(std::string_view text)
{
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or leading space for an unsigned type and reports overflow through
  // `ec`. It stops quietly at the first character that does not fit, so "75x" is caught by the
  // `end` check.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 100000)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(std::span<const char *const> args, std::string &error)
{
  CommandLine line;
  // Judged only after the loop, so --dpi may come before --png. If it is repeated, the last one
  // counts.
  std::optional<std::string> dpiText;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // "--png DIR" or "--png=DIR", the same for --dpi.
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')
        return std::string(arg.substr(name.size() + 1));
      if (arg != name)
        return std::nullopt;
      if (i + 1 == args.size()) {
        error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      // Moves the outer loop's index too, so the value is not read again as an argument. Whatever
      // follows is taken, even if it begins with "-".
      return std::string(args[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on, so a bad argument after --help is still an error.
      line.help = true;
    } else if (arg == "--check") {
      line.options.check = true;
    } else if (arg == "--show-pin") {
      line.options.showPin = true;
    } else if (std::optional<std::string> dir = value("--png")) {
      if (dir->empty()) {
        error = "--png needs a folder";
        return std::nullopt;
      }
      line.options.pngDir = std::move(*dir);
    } else if (std::optional<std::string> dpi = value("--dpi")) {
      dpiText = std::move(*dpi);
    } else if (!error.empty()) {
      // value() found its option without a value and has set `error`; without this branch that
      // message would be replaced by "unknown option". It relies on `error` being empty when the
      // function is called.
      return std::nullopt;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + std::string(arg);
      return std::nullopt;
    } else if (line.file) {
      error = "one input at a time";
      return std::nullopt;
    } else {
      // A lone "-" ends up here as well, since an option needs more than one character.
      line.file = std::string(arg);
    }
  }
  if (dpiText) {
    const std::optional<uint32_t> dpi = ParseDpi(*dpiText);
    if (!dpi) {
      error = "--dpi takes a whole number from 1 to 100000, not \"" + *dpiText + "\"";
      return std::nullopt;
    }
    if (!line.options.pngDir) {
      error = "--dpi goes with --png";
      return std::nullopt;
    }
    line.options.dpi = *dpi;
  }
  if (line.options.check && line.options.pngDir) {
    error = "--check gives only the verdict: no --png with it";
    return std::nullopt;
  }
  if (line.file && *line.file != "-")
    line.options.inputName = *line.file;
  return line;
}
