//
// The model's capability file reader that reports its failure (the reader
// itself is the library's ReadCapabilityFile).
//
#include "capability_file.h"

#include "model_readers.h"

int LoadFuncFile(const char *path, RcInfo *pRcInfo)
{
  return ReportReadError(ReadCapabilityFile(path, *pRcInfo));
}
