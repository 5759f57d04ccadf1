#include "core/LsApp.h"

namespace Ls {

std::string AppVersion()
{
#ifdef LS_VERSION
    return LS_VERSION[0] ? LS_VERSION : "0.0.0";
#else
    return "0.0.0";
#endif
}

} // namespace Ls
