#include "core/LsMemory.h"

#include <malloc.h>

namespace Ls {

// NOTE: glibc returns freed memory only from the top of a heap by itself; the
// trim also hands back whole free pages inside every thread's heap, the peer
// server's included.
void ReturnFreedMemory() { (void)malloc_trim(0); }

// Setting the threshold at all stops glibc moving it; this is its own
// starting value.
void MapLargeBlocks() { (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

} // namespace Ls
