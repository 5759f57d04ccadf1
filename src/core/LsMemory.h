#pragma once
// How this process hands memory back to the system, behind one seam per
// platform (LsMemory_linux.cpp here).

namespace Ls {

// Gives the pages of memory freed so far back to the system. A run's large
// buffers, freed, would otherwise stay with the process and add to what the
// next large structure takes: the heap keeps freed memory for reuse, and
// reuses it only in part.
void ReturnFreedMemory();
// Makes every large block (a folder's listing, a "tree" answer and its
// frames) a mapping of its own, given back to the system when freed. By
// default glibc raises that threshold to the largest block freed so far, and
// from then on carves such blocks out of a heap, where they stay once freed
// and overlap the next run's listings and base. Called once, at the start of
// the program, before any thread.
void MapLargeBlocks();

} // namespace Ls
