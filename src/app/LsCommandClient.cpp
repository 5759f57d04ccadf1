#include "app/LsCommandClient.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/LsApp.h"
#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"

namespace Ls {

namespace {

void Print(std::FILE* to, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// An error of this start itself, in the form the command asked for.
int Refuse(const TCommandRequest& request, const std::string& text, int code) {
    if (request.Json) {
        Print(stdout, JsonText(TJson{{"ok", false}, {"error", text}}));
    } else {
        Print(stderr, text);
    }
    return code;
}

} // namespace

std::optional<TCommandRequest> CommandOf(const TArguments& arguments, std::string& error) {
    std::optional<TCommandRequest> found;
    bool json = false;
    bool yes = false;
    for (const std::string& argument : arguments) {
        const std::string lower = LowerCase(argument);
        if (lower == "/json" || lower == "-json") {
            json = true;
            continue;
        }
        if (lower == "/yes" || lower == "-yes") {
            yes = true;
            continue;
        }
        for (const std::string& name : CommandNames()) {
            const std::string flag = "/" + name;
            if (lower != flag && !lower.starts_with(flag + "=")) continue;
            if (found) {
                error = "Give one command at a time (" + found->Op + " and " + name + ").";
                return std::nullopt;
            }
            found = TCommandRequest{name, argument.size() > flag.size()
                                              ? argument.substr(flag.size() + 1)
                                              : std::string()};
        }
    }
    if (!found && (json || yes)) {
        error = std::string(json ? "/json" : "/yes") + " goes with a command such as " +
                (json ? "/status." : "/unlink=DEVICE.");
        return std::nullopt;
    }
    if (found) {
        found->Json = json;
        found->Yes = yes;
    }
    return found;
}

std::optional<int> RunCommand(const TAppOptions& options, const TCommandRequest& command) {
    TCommandRequest request = command;
    std::error_code ignored;
    request.Cwd = std::filesystem::current_path(ignored).string();
    request.TestLink = options.TestLink;
    if (!request.TestLink.empty()) {
        request.TestLink = std::filesystem::absolute(request.TestLink, ignored).string();
    }
    std::optional<int> code;
    const auto result =
        TInstanceLock::Command(options.DataDir, CommandRequestText(request),
                               [&](const std::string& text) {
                                   const std::optional<TAnswerLine> line = ParseAnswerLine(text);
                                   if (!line) {
                                       return true; // a kind of line this start does not know
                                   }
                                   switch (line->Kind) {
                                   case TAnswerLine::TKind::Out: Print(stdout, line->Text); break;
                                   case TAnswerLine::TKind::Err: Print(stderr, line->Text); break;
                                   case TAnswerLine::TKind::End: code = line->Code; return false;
                                   case TAnswerLine::TKind::Alive: break;
                                   }
                                   return true;
                               });
    if (code) return code;
    if (result == TInstanceLock::TCommandResult::NoAccess) {
        return Refuse(request,
                      "Larkspan cannot be reached with the data folder " + options.DataDir +
                          ": it belongs to another user. Commands are taken from the user it "
                          "runs for.",
                      CommandNotRunning);
    }
    if (result == TInstanceLock::TCommandResult::NotRunning) {
        if (request.Op == "addphone" || request.Op == "addcomputer") return std::nullopt;
        return Refuse(request,
                      "Larkspan is not running with the data folder " + options.DataDir +
                          ". Start it first: larkspan /headless" +
                          (options.DataSwitch.empty() ? "" : " /data=" + options.DataDir),
                      CommandNotRunning);
    }
    // An instance that is starting or ending takes no commands.
    return Refuse(request,
                  "The running Larkspan did not answer: it is starting or ending. Try again in a "
                  "moment.",
                  CommandFailed);
}

} // namespace Ls
