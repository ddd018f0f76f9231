//
// Replacing the rc file with the current settings.
//
#pragma once

#include <string>

#include "kvfiletool.h"

// Writes the settings in the canonical rc format to a new file in the rc
// file's directory, flushes it to disk, gives it mode 0666 and renames it over
// the rc file, so a reader sees the old file or the new one, never a missing
// or partial one. Returns 0, or ERR_OPEN_FILE (reported with the rc path)
// when creating, writing, closing or renaming fails; the temporary file is
// then removed and the rc file left as it was.
int RewriteRcFile(const std::string &rcPath, const RcInfo *pRcInfo);
