#include "sync/LsSyncRules.h"

#include <cstdio>
#include <ctime>

#include "core/LsLocalTime.h"
#include "sync/LsSyncTexts.h"

namespace Ls {

bool ComputerDue(bool remoteChanged, std::optional<std::int64_t> lastSync, std::int64_t now,
                 bool anyPairDirty, std::int64_t intervalMs) {
    if (remoteChanged || anyPairDirty || !lastSync) return true;
    return now - *lastSync >= intervalMs;
}

bool NeedsRescan(const TRescanFacts& facts, std::int64_t now, std::int64_t rescanMs,
                 std::int64_t networkRescanMs) {
    if (facts.dirty || !facts.watched || !facts.watcherRunning || !facts.lastScan) return true;
    return now - *facts.lastScan > (facts.network ? networkRescanMs : rescanMs);
}

std::vector<TEvent> TWarningMemory::Pass(const std::vector<TEvent>& collected) {
    std::vector<TEvent> show;
    std::set<std::string> texts;
    for (const TEvent& event : collected) {
        if (FShown.count(event.text) == 0) show.push_back(event);
        texts.insert(event.text);
    }
    FShown = std::move(texts);
    return show;
}

std::string SyncedAtText(std::int64_t nowMs) { return "Synced at " + ClockText(nowMs); }

std::string ReadyText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    TLocalTime localTime;
    if (!LocalTimeAt(t, localTime)) return {};
    const std::tm& local = localTime.fields;
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min);
    return text;
}

TRecoverOutcome RecoverOutcome(bool confirmed, bool folder, const std::string& title,
                               const std::string& error, std::int64_t readySeconds) {
    const std::string prefix = folder ? "Folder passcode reset on " : "Passcode reset on ";
    TRecoverOutcome out;
    if (confirmed && !error.empty()) {
        out.event.kind = EventWarning;
        out.event.icon = IconWarning;
        out.event.text =
            error == "noInternet"
                ? title + " needs the internet to check the time. Connect it and try again."
                : prefix + title + " did not go through: " + error + ".";
    } else if (confirmed) {
        out.event.text = prefix + title + " confirmed. A new passcode can be set there after " +
                         ReadyText(readySeconds) + ".";
    } else {
        out.event.text = prefix + title + " declined.";
    }
    out.state = confirmed && error.empty() ? "Passcode reset confirmed" : "Waiting...";
    return out;
}

} // namespace Ls
