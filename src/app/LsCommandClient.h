#pragma once
// A start of the program that carries a command (/status, /addpair=...):
// it sends the command to the running instance of its data folder, prints
// the answer and ends with the answer's exit code.

#include <optional>
#include <string>

#include "app/LsOptions.h"
#include "app/control/LsCommands.h"

namespace Ls {

// The command a command line carries, or nullopt; error is set when the
// line names more than one.
[[nodiscard]] std::optional<TCommandRequest> CommandOf(const TArguments& arguments,
                                                       std::string& error);

// Sends the command and prints the answer; the exit code. nullopt when no
// instance runs and the command starts one instead (/addphone,
// /addcomputer: the program then runs and links as it did before).
[[nodiscard]] std::optional<int> RunCommand(const TAppOptions& options,
                                            const TCommandRequest& request);

} // namespace Ls
