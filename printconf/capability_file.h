//
// The model's capability ("function list") file: which list values the model
// offers and which range each numeric setting may take.
//
#pragma once

#include "kvfiletool.h"

// Reads the capability file at `path` into the availability flags and the
// numeric ranges of pRcInfo's rows. Flags are only ever set, never cleared;
// malformed lines are skipped without a message.
// Returns 0, or ERR_OPEN_FILE (reported with the path) when the file cannot
// be opened for reading. The quiet reader is the library's ReadCapabilityFile
// (model_readers.h); this one prints its failure.
int LoadFuncFile(const char *path, RcInfo *pRcInfo);
