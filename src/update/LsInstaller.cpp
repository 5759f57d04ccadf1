// The installer's start with its silent command line.

#include <vector>

#include "update/LsUpdate.h"
#include "update/LsUpdateConst.h"
#include "update/LsUpdateInternal.h"

namespace Ls {
namespace {

namespace C = UpdateConst;
using namespace UpdateDetail;

// One argument per parameter: the installer gets them as they are, without
// any quoting or shell in between.
std::vector<std::string> InstallerArguments(const std::string& path,
                                            const TInstallerContext& context) {
    std::vector<std::string> arguments{path};
    for (const std::string_view fixed : C::InstallerFixedArguments) arguments.emplace_back(fixed);
    arguments.push_back(std::string(C::MutexArgument) + context.instanceName);
    if (!context.dataSwitch.empty()) {
        arguments.push_back(std::string(C::DataArgument) + context.dataSwitch);
    }
    return arguments;
}

} // namespace

bool RunInstaller(const std::string& path, const TInstallerContext& context, std::string& error) {
    // Only what was proved intact runs, and only as long as it still is.
    const std::optional<std::string> expected = VerifiedDigest(path);
    if (!expected) {
        error = C::ErrDamaged;
        return false;
    }
    std::string actual;
    if (!HashFile(path, actual, error)) return false;
    if (actual != *expected) {
        error = C::ErrDamaged;
        return false;
    }
    return StartDetached(InstallerArguments(path, context), error);
}

} // namespace Ls
