// The UI tests need one QApplication for the whole program, made before any
// test runs, on the offscreen platform unless the caller chose another.

#include <QApplication>
#include <gtest/gtest.h>

#include "support/LsTempDir.h"
#include "ui/LsPaint.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime folder; without one it warns on every start.
    const Ls::Test::TTempDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && !runtime.Path.empty()) {
        qputenv("XDG_RUNTIME_DIR", runtime.Path.c_str());
    }
    QApplication app(argc, argv);
    Ls::Ui::Init("light");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
