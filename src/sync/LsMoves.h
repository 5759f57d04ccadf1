#pragma once
// Rekeying after a move: an entry and everything below it follow the entry to
// its new path, in a listing or in the base, so later steps see the moved
// subtree where it now is.

#include <string>

#include "core/LsStore.h"
#include "sync/LsSyncTypes.h"

namespace Ls {

void MoveItems(TListing& listing, const std::string& oldKey, const std::string& newPath);
void MoveBase(TBase& base, const std::string& oldKey, const std::string& newDevicePath,
              const std::string& newLocalPath);

} // namespace Ls
