#pragma once
// Pieces shared by the portable and the platform side of the listings; not
// part of the public header.

#include <string>

namespace Ls::ListingDetail {

// folder + "/" + name, without a doubled "/".
[[nodiscard]] std::string JoinPath(const std::string& folder, const std::string& name);
// Whether a folder has a subfolder that a listing shows.
[[nodiscard]] bool HasSubfolder(const std::string& folder);

} // namespace Ls::ListingDetail
