#pragma once
// What the command files share: the record of a request being served and
// the small text rules of the plain output.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/control/LsAppModel.h"
#include "app/control/LsCommands.h"
#include "app/control/LsLinkJobs.h"
#include "core/LsText.h"
#include "crypto/LsCodec.h"

namespace Ls {

// One request being served: the lines still to send, and whether the
// answer is complete. The view's thread adds lines; the connection's
// thread sends them.
struct TCommandServer::TCall {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::string> Lines;
    bool Ended = false;
    bool Json = false;
    std::atomic<bool> Cancel{false}; // the asking start went away, or the program stops
};

namespace CommandText {

inline constexpr const char* StoppingText = "Larkspan is stopping.";
// Plain output: peer text in a cell is cut to this many characters.
inline constexpr std::size_t CellChars = 120;
inline constexpr std::size_t PathChars = 400;

inline std::string Safe(const std::string& text, std::size_t chars = CellChars) {
    return TerminalText(text, chars);
}

inline std::size_t CharCount(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// Rows as aligned columns, two blanks apart; the last column is not padded.
inline std::string Table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], CharCount(row[i]));
        }
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += i + 1 < row.size() ? PadText(row[i], widths[i]) + "  " : row[i];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    if (!out.empty()) out.pop_back();
    return out;
}

inline std::string DeviceKind(const TPhone& device) {
    return device.isComputer ? "computer" : "iPhone";
}

inline std::string CardStateWord(TCardState state) {
    switch (state) {
    case TCardState::Synced: return "synced";
    case TCardState::Syncing: return "syncing";
    case TCardState::Attention: return "attention";
    case TCardState::Paused: return "paused";
    case TCardState::Plain: break;
    }
    return "plain";
}

// Where the other side's deletions go.
inline std::string DeletePlace(const TPhone& device) {
    if (!device.isComputer) return "Recently Deleted on the iPhone";
    const std::string model = LowerCase(device.model);
    return (model == "mac" || model == "linux" ? "the Trash on " : "the Recycle Bin on ") +
           PhoneTitle(device);
}

// A folder typed in the asking terminal, as this process must read it.
inline std::string FromCwd(const std::string& cwd, const std::string& folder) {
    if (folder.empty()) return folder;
    std::filesystem::path path(folder);
    if (path.is_relative() && !cwd.empty()) path = std::filesystem::path(cwd) / path;
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

} // namespace CommandText

} // namespace Ls
