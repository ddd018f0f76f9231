//
// Page spool and gzip stream (placeholder).
//
#include "page_spool.h"

void openPageStream() {}
void spoolPageFile(int) {}
void finishPageStream(int) {}
