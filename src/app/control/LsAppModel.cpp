#include "app/control/LsAppModel.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "app/control/LsControlConst.h"
#include "crypto/LsCodec.h"
#include "files/LsPaths.h"

namespace Ls {

namespace {

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

double Fraction(std::int64_t done, std::int64_t total, std::int64_t doneFiles, std::int64_t files) {
    if (total >= 1) return std::min(1.0, double(done) / double(total));
    return files > 0 ? double(doneFiles) / double(files) : 0.0;
}

// "“name”" of a bad name's last component.
std::string QuotedLeaf(const TBadName& name) { return "\u201C" + LeafName(name.path) + "\u201D"; }

std::string BadNamesMessage(const std::vector<TBadName>& names, bool computer,
                            const std::string& title) {
    const std::size_t n = names.size();
    // The folder must stay usable where it may be synced to: say who could
    // not use the name, not which system this one is.
    std::string text = std::to_string(n) + (n == 1 ? " name would not" : " names would not") +
                       " work on a Windows computer or a phone: " + QuotedLeaf(names[0]);
    if (n >= 2) text += ", " + QuotedLeaf(names[1]);
    if (n > 2) text += " and " + std::to_string(n - 2) + " more";
    text += computer ? ". Rename them on " + title : std::string(". Rename them on the iPhone");
    return text + " and they will sync.";
}

} // namespace

void AddEvent(std::deque<TEvent>& events, const TEvent& event) {
    events.push_front(event);
    while (events.size() > ActivityEvents) events.pop_back();
}

void ApplyProgress(TAppModel& model, const TPairProgress& progress) {
    if (progress.active) {
        model.Progress[progress.pairId] = progress;
    } else {
        model.Progress.erase(progress.pairId);
    }
}

bool ServerStatusCounts(const std::vector<TPair>& pairs, const std::string& deviceId) {
    return std::none_of(pairs.begin(), pairs.end(),
                        [&](const TPair& pair) { return pair.phone == deviceId; });
}

std::string StateWithoutTime(const std::string& text) {
    // " at hh:mm" at the end.
    constexpr std::size_t Tail = 9;
    if (text.size() < Tail) return text;
    const std::string_view tail = std::string_view(text).substr(text.size() - Tail);
    const auto digit = [&](std::size_t i) { return tail[i] >= '0' && tail[i] <= '9'; };
    const bool clock = tail.substr(0, 4) == " at " && digit(4) && digit(5) && tail[6] == ':' &&
                       digit(7) && digit(8);
    return clock ? text.substr(0, text.size() - Tail) : text;
}

std::string SizeLeftText(std::int64_t bytes) {
    constexpr std::int64_t MiB = 1048576;
    constexpr std::int64_t GiB = 1073741824;
    if (bytes < MiB) return std::to_string(std::max<std::int64_t>(1, bytes / 1024)) + " KB";
    if (bytes < GiB) return std::to_string(bytes / MiB) + " MB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bytes) / double(GiB)); // LC_NUMERIC
    return std::string(text) + " GB";
}

TDeviceState DeviceState(const TAppModel& model, const std::vector<TPair>& pairs,
                         const std::string& deviceId) {
    if (model.Paused.DevicePaused(deviceId)) {
        TDeviceState state;
        state.ShortText = "Paused";
        state.LongText = model.Paused.all
                             ? "Paused: syncing is paused for every device."
                             : "Paused: nothing syncs with it until you resume it.";
        return state;
    }
    std::int64_t done = 0, files = 0, doneBytes = 0, totalBytes = 0;
    for (const auto& [pairId, progress] : model.Progress) {
        if (progress.phoneId != deviceId || !progress.active) continue;
        done += progress.done;
        files += progress.files;
        doneBytes += progress.doneBytes;
        totalBytes += progress.totalBytes;
    }
    TDeviceState state;
    if (files > 0) {
        state.HasProgress = true;
        state.Progress = Fraction(doneBytes, totalBytes, done, files);
        const std::string k = std::to_string(std::min(files, done + 1));
        const std::string n = std::to_string(files);
        state.LongText = "Connected \u00B7 copying " + k + " of " + n + " files";
        if (doneBytes < totalBytes) {
            state.LongText += ", " + SizeLeftText(totalBytes - doneBytes) + " left";
        }
        state.ShortText = "Syncing " + k + " of " + n;
        return state;
    }
    if (const auto found = model.PhoneStates.find(deviceId); found != model.PhoneStates.end()) {
        state.ShortText = found->second;
    } else if (!ServerStatusCounts(pairs, deviceId)) {
        state.ShortText = "Waiting...";
    } else {
        state.ShortText = "Linked. Add a folder pair.";
    }
    state.LongText = state.ShortText;
    return state;
}

std::string PhoneFolderTitle(const TPair& pair, bool computer) {
    if (!pair.phoneTitle.empty()) return pair.phoneTitle;
    // A computer's folder is named by its path, as the add-pair window
    // stores it.
    if (computer) return pair.phonePath;
    std::string path = pair.phonePath;
    const std::string tabs = ".larkspan-tabs/";
    if (path.starts_with(tabs)) {
        const std::size_t slash = path.find('/', tabs.size());
        path = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    }
    if (path.empty()) return "Larkspan";
    std::string title;
    for (const char c : path) title += c == '/' ? std::string(" \u203A ") : std::string(1, c);
    return title;
}

TPairCard PairCard(const TAppModel& model, const TPhone& device, const TPair& pair) {
    TPairCard card;
    card.Local = WithoutTrailingSlash(pair.local);
    card.Title = LeafName(card.Local);
    if (card.Title.empty()) card.Title = card.Local;
    card.Remote = PhoneFolderTitle(pair, device.isComputer);
    const std::string title = PhoneTitle(device);
    const auto progress = model.Progress.find(pair.id);
    const auto state = model.PairStates.find(pair.id);
    if (model.Paused.PairPaused(pair)) {
        card.State = TCardState::Paused;
        card.StateText = "Paused";
    } else if (progress != model.Progress.end() && progress->second.active &&
               progress->second.files > 0) {
        const TPairProgress& p = progress->second;
        card.State = TCardState::Syncing;
        card.StateText = "Syncing " + std::to_string(std::min(p.files, p.done + 1)) + " of " +
                         std::to_string(p.files);
        card.Progress = Fraction(p.doneBytes, p.totalBytes, p.done, p.files);
        card.ProgressText = p.name;
    } else if (state == model.PairStates.end()) {
        card.StateText = "Not synced yet";
    } else if (const TPairState& s = state->second; !s.badNames.empty()) {
        card.State = TCardState::Attention;
        card.StateText = "Needs attention";
        card.Message = BadNamesMessage(s.badNames, device.isComputer, title);
        card.Action = device.isComputer ? "Rename on " + title : std::string("Rename on iPhone");
    } else if (s.pendingDeletes > 0) {
        card.State = TCardState::Attention;
        card.StateText = "Needs attention";
        card.Message = std::to_string(s.pendingDeletes) +
                       " files and folders were deleted on one side. Nothing is deleted on the "
                       "other side until you allow it.";
        card.Action = "Allow deletions";
    } else if (s.status.starts_with("Synced")) {
        card.State = TCardState::Synced;
        card.StateText = s.status;
    } else if (s.status.find("not found") != std::string::npos) {
        card.State = TCardState::Attention;
        card.StateText = "Needs attention";
        card.Message = s.status + ". Nothing is deleted on the other side.";
    } else {
        card.StateText = s.status;
    }
    return card;
}

std::string CleanLocalFolder(const std::string& typed) { return WithoutTrailingSlash(Trim(typed)); }

std::string NewPairProblem(const std::vector<TPair>& pairs, const TPhone& device,
                           const std::string& local, const std::string& remotePath,
                           bool localIsFolder) {
    const std::string folder = CleanLocalFolder(local);
    if (folder.empty() || !localIsFolder) return "Choose an existing folder on this computer.";
    const std::string title = PhoneTitle(device);
    for (const TPair& pair : pairs) {
        const std::string paired = WithoutTrailingSlash(pair.local);
        if (LowerCase(folder) == LowerCase(paired)) {
            // The same folder with another device is allowed.
            if (pair.phone == device.id) {
                return device.isComputer ? "This folder is already in a pair with " + title + "."
                                         : "This folder is already in a pair with this iPhone.";
            }
        } else if (PathInside(folder, paired, '/')) {
            return "This folder is inside a pair or contains one: " + pair.local;
        }
        if (pair.phone == device.id && PathInside(remotePath, pair.phonePath, '/')) {
            return (device.isComputer ? "This folder of " + title
                                      : std::string("This iPhone folder")) +
                   " is already in a pair with " + pair.local;
        }
    }
    return {};
}

bool UpdateSnoozed(const TUpdateModel& update, std::int64_t nowMs) {
    return update.State == TUpdateState::Offered && !update.Release.version.empty() &&
           update.Release.version == update.SnoozedVersion && update.SnoozedUntilMs > nowMs;
}

bool UpdateCardVisible(const TUpdateModel& update, std::int64_t nowMs) {
    return !update.Release.version.empty() && !UpdateSnoozed(update, nowMs);
}

bool UpdateTrayVisible(const TUpdateModel& update) {
    return !update.Release.version.empty() &&
           (update.State == TUpdateState::Offered || update.State == TUpdateState::Failed);
}

std::string ReleaseNotesText(const std::string& notes) {
    std::istringstream lines(notes);
    std::string line, text;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.starts_with("- ")) line = Trim(line.substr(2));
        if (line.empty()) continue;
        if (!text.empty()) text += ' ';
        text += line;
    }
    return text;
}

std::string UpdateFailedText(const std::string& error) {
    if (error.find("connection") != std::string::npos ||
        error.find("server answered") != std::string::npos) {
        return "Check your internet connection.";
    }
    return error;
}

std::string CustomNameFor(const TPhone& device, const std::string& answer) {
    const std::string name = Trim(answer);
    TPhone plain = device;
    plain.custom.clear();
    return name == PhoneTitle(plain) ? std::string() : name;
}

} // namespace Ls
