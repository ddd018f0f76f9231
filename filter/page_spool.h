//
// The page spool: page files compressed one page behind into one gzip stream.
//
#pragma once

// Called by beginJob after the PJL header; failures go to the debug log only.
void openPageStream();
// Compresses page file n into the stream and removes it.
void spoolPageFile(int n);
// Compresses the last page file n, finishes and ends the stream, removes the file.
void finishPageStream(int n);
