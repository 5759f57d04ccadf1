// Local time from the C library's zone rules; localtime_r, not localtime:
// several threads format times at once.

#include "core/LsLocalTime.h"

namespace Ls {

bool LocalTimeAt(std::time_t seconds, TLocalTime& local) {
    local = {};
    if (localtime_r(&seconds, &local.fields) == nullptr) {
        local = {};
        return false;
    }
    local.offsetSeconds = local.fields.tm_gmtoff;
    return true;
}

} // namespace Ls
