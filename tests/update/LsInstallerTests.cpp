// The installer start: only verified files, detached, with the designed
// parameters as separate arguments.

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "LsUpdateFixture.h"
#include "core/LsApp.h"

namespace Ls::Test {
namespace {

// A program started without a data folder of its own.
const Ls::TInstallerContext NoData{"Larkspan_SingleInstance", ""};

// A stand-in installer: writes each argument on a line, then its parent and
// session, into <folder>/received.
std::string RecorderScript(const std::string& folder) {
    // The lines go to a temporary file that is renamed at the end, so whoever sees "received" sees
    // it whole. The arguments are saved before "set --" replaces them with the fields of
    // /proc/<pid>/stat, where field 4 is the parent and field 6 the session. The folder stands
    // inside single quotes and must not contain one.
    return "#!/bin/sh\n"
           "out='" +
           folder +
           "/received'\n"
           "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
           "read -r stat < /proc/$$/stat\n"
           "set -- $stat\n"
           "printf 'ppid=%s\\nsid=%s\\n' \"$4\" \"$6\" >> \"$out.tmp\"\n"
           "mv \"$out.tmp\" \"$out\"\n";
}

// Existence is enough to wait for, because the script renames a finished file into place. If
// nothing appears within 10 seconds the list is empty, and the callers' checks on the line count
// fail.
std::vector<std::string> WaitForLines(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

class InstallerTest : public UpdateTest {
protected:
    // RunInstaller starts only what DownloadUpdate has verified, so the script has to travel
    // through the test server first. EXPECT is used because ASSERT can't return from a function
    // that has a result; on failure the path is empty.
    std::string DownloadRecorder(const std::string& version = "5.0") {
        const Ls::TRelease release = Publish(RecorderScript(FTemp), version);
        const std::atomic<bool> cancel{false};
        std::string error;
        const std::string path = Ls::DownloadUpdate(release, {}, cancel, error);
        EXPECT_FALSE(path.empty()) << error;
        return path;
    }

    // The same folder is given to RecorderScript, so this is the file the script leaves behind.
    [[nodiscard]] std::string Received() const { return FTemp + "/received"; }
};

TEST_F(InstallerTest, StartsDetachedWithSilentParametersAndMutex) {
    const std::string path = DownloadRecorder();
    std::string error;
    ASSERT_TRUE(Ls::RunInstaller(path, NoData, error)) << error;

    const std::vector<std::string> lines = WaitForLines(Received());
    // Five arguments, then the parent line and the session line.
    ASSERT_EQ(lines.size(), 7u);
    const std::vector<std::string> arguments(lines.begin(), lines.begin() + 5);
    EXPECT_EQ(arguments, (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                   "/SP-", "/MUTEX=Larkspan_SingleInstance"}));
    // The script records its own parent and session, so detachment is checked from the installer's
    // side.
    EXPECT_NE(lines[5], "ppid=" + std::to_string(getpid())) << "not a child of ours";
    EXPECT_NE(lines[6], "sid=" + std::to_string(getsid(0))) << "a session of its own";
}

TEST_F(InstallerTest, DataSwitchTravelsAsOneArgumentWithoutShell) {
    // Blanks, quotes and shell syntax reach the installer untouched.
    const std::string data = FTemp + "/My Data \"x\" 'y' ;$(touch " + FTemp + "/pwned)";
    // The mutex name is derived from the data folder, so it must differ from the default name used
    // when there is none.
    const Ls::TInstallerContext context{Ls::InstanceMutex(data), data};
    const std::string path = DownloadRecorder();
    std::string error;
    ASSERT_TRUE(Ls::RunInstaller(path, context, error)) << error;

    const std::vector<std::string> lines = WaitForLines(Received());
    // One line more than without a data folder: /DATA= adds a single argument although its value
    // holds blanks and quotes.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[4], "/MUTEX=" + context.instanceName);
    EXPECT_NE(context.instanceName, "Larkspan_SingleInstance");
    EXPECT_EQ(lines[5], "/DATA=" + data);
    // A shell that expanded the text would have run the touch command and created this file.
    EXPECT_FALSE(std::filesystem::exists(FTemp + "/pwned"));
}

TEST_F(InstallerTest, OnlyAnUnchangedVerifiedInstallerStarts) {
    std::string error;
    // Never verified: a file the download did not prove.
    const std::string stray = FTemp + "/stray.run";
    // The same script that starts when downloaded. The unnamed stream closes at the end of the
    // statement, so the file is fully written before the call.
    std::ofstream(stray) << RecorderScript(FTemp);
    // Execute permission is given so that the refusal can't be put down to a file that isn't
    // runnable.
    std::filesystem::permissions(stray, std::filesystem::perms::owner_all);
    EXPECT_FALSE(Ls::RunInstaller(stray, NoData, error));
    EXPECT_EQ(error, "The downloaded file was damaged.");

    // Verified, then changed on disk.
    const std::string path = DownloadRecorder();
    // The digest matched at download time, so this passes only if the content is checked again at
    // the start.
    std::ofstream(path, std::ios::app) << "echo extra\n";
    EXPECT_FALSE(Ls::RunInstaller(path, NoData, error));
    EXPECT_EQ(error, "The downloaded file was damaged.");

    // Verified, then gone.
    std::filesystem::remove(path);
    EXPECT_FALSE(Ls::RunInstaller(path, NoData, error));
    EXPECT_FALSE(error.empty());

    // An installer started by mistake would run detached and write its file a little later; the
    // pause gives it time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(Received())) << "nothing was started";
}

TEST_F(InstallerTest, InstallerThatCannotStartReportsTheSystemText) {
    // Intact as downloaded, but not a program the system can start.
    const Ls::TRelease release = Publish("neither ELF nor script\n", "6.0");
    const std::atomic<bool> cancel{false};
    std::string error;
    const std::string path = Ls::DownloadUpdate(release, {}, cancel, error);
    ASSERT_FALSE(path.empty()) << error;
    EXPECT_FALSE(Ls::RunInstaller(path, NoData, error));
    // The system's text for ENOEXEC: a failed start has to come back to the caller even though the
    // installer runs detached.
    EXPECT_EQ(error, "Exec format error");
}

} // namespace
} // namespace Ls::Test
