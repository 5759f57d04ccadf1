// One QApplication for the whole test program, on the offscreen platform
// unless the caller chose another; the Trash, the runtime and the cache folder
// in a temporary folder of their own, so deletions the tests allow and
// downloaded installers stay there.

#include <QApplication>
#include <gtest/gtest.h>

#include "support/LsTempDir.h"
#include "ui/LsPaint.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const Ls::Test::TTempDir home;
    const std::string runtime = home / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    qputenv("XDG_RUNTIME_DIR", runtime.c_str());
    qputenv("XDG_DATA_HOME", (home / "share").c_str());
    qputenv("TMPDIR", (home / "tmp").c_str());
    qputenv("XDG_CACHE_HOME", (home / "cache").c_str());
    std::filesystem::create_directories(home / "tmp");
    // No desktop portal: the theme is light unless a test says otherwise.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Ls::Ui::Init("light");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
