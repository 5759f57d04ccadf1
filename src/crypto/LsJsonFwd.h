#pragma once
// The JSON value type, declared only: for headers that pass JSON values
// along. Code that reads or writes JSON includes crypto/LsJson.h.

#include <nlohmann/json_fwd.hpp>

namespace Ls {

using TJson = nlohmann::ordered_json;

} // namespace Ls
