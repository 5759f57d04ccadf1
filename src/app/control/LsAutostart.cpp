/*
 * Manages starting at login through a desktop entry and detects a systemd user service that does
 * the same job. AutostartFile picks the path that AutostartOn tests and ApplyAutostart writes or
 * removes; the file's presence is the whole setting, and its content is not read back.
 * ServiceFolders feeds ServiceEnabled, while RunsAsService asks about the current process.
 */
#include "app/control/LsAutostart.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/LsFileIo.h"
#include "core/LsStore.h"

namespace Ls {

namespace {

constexpr const char* ServiceUnitName = "larkspan.service";

// One argument of an Exec line: in double quotes, with the characters the
// rules reserve inside quotes escaped; then the backslashes of the result
// escaped once more, as every string value of a desktop entry is; "%" is
// doubled so it is no field code.
std::string ExecArgument(const std::string& argument) {
    // Two passes are needed because the file is unescaped twice, first as a string value and then
    // as a quoted argument. A "$" thus ends up behind two backslashes, and a single backslash in
    // the path becomes four.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '%') {
            value += "%%";
        } else if (c == '\n') {
            value += "\\n";
        } else {
            value += c;
        }
    }
    return value;
}

} // namespace

std::string AutostartFile(const std::string& home, const std::string& xdgConfigHome) {
    // A relative value is ignored, as the XDG rules ask. With no home either, the result is empty,
    // which ApplyAutostart reports as an error.
    if (!xdgConfigHome.empty() && xdgConfigHome[0] == '/') {
        return xdgConfigHome + "/autostart/larkspan.desktop";
    }
    if (home.empty()) return {};
    return home + "/.config/autostart/larkspan.desktop";
}

std::string AutostartEntry(const std::string& programPath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Larkspan\n"
           "Comment=Keeps folders in sync with your phone and computers\n"
           "Exec=" +
           ExecArgument(programPath) +
           " /autostart\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::vector<std::string> ServiceFolders(const std::string& home, const std::string& xdgConfigHome) {
    std::vector<std::string> folders;
    if (!xdgConfigHome.empty() && xdgConfigHome[0] == '/') {
        folders.push_back(xdgConfigHome + "/systemd/user");
    } else if (!home.empty()) {
        folders.push_back(home + "/.config/systemd/user");
    }
    folders.push_back("/etc/systemd/user");
    return folders;
}

bool ServiceEnabled(const std::vector<std::string>& folders) {
    std::error_code error;
    for (const std::string& folder : folders) {
        // The link itself counts, wherever it points.
        if (std::filesystem::is_symlink(folder + "/default.target.wants/" + ServiceUnitName,
                                        error) ||
            std::filesystem::exists(folder + "/default.target.wants/" + ServiceUnitName, error)) {
            return true;
        }
    }
    return false;
}

bool RunsAsService() {
    std::string groups;
    if (!ReadFileBytes("/proc/self/cgroup", groups, 64 * 1024)) return false;
    // The slash before and the line break after make the unit the last part of a cgroup path, so
    // "my-larkspan.service" or a group below the unit does not match.
    return groups.find("/" + std::string(ServiceUnitName) + "\n") != std::string::npos;
}

bool AutostartOn(const std::string& file) {
    std::error_code error;
    return !file.empty() && std::filesystem::is_regular_file(file, error);
}

bool ApplyAutostart(const std::string& file, const std::string& programPath, bool on,
                    std::string& error) {
    if (file.empty()) {
        error = "no home folder";
        return false;
    }
    std::error_code code;
    if (!on) {
        // Removing a file that is not there sets no error, so switching off twice succeeds.
        std::filesystem::remove(file, code);
        if (code) error = code.message();
        return !code;
    }
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), code);
    if (code) {
        error = code.message();
        return false;
    }
    return AtomicWrite(file, AutostartEntry(programPath), 0644, error);
}

} // namespace Ls
