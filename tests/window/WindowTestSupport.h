#pragma once
// What the window tests share: a main window over a temporary data folder,
// with the desktop's boxes replaced by recorders whose answers the test
// sets, and bounded waits that keep the event loop running.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window/MainUnit.h"
#include "ui/LsPaint.h"
#include "control/ControlTestSupport.h"

namespace Ls::Test {

// Runs the event loop until pred holds; false after ms.
inline bool Until(const std::function<bool()>& pred, int ms = Long) {
    return QTest::qWaitFor(pred, ms);
}

inline std::string Utf8(const QString& text) { return text.toStdString(); }

// Pixels of a rendered window, against the palette's colours.
inline QColor Pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

inline bool Near(const QColor& a, Ui::TColor b, int slack = 6) {
    const QColor c = Ui::Rgb(b);
    return std::abs(a.red() - c.red()) <= slack && std::abs(a.green() - c.green()) <= slack &&
           std::abs(a.blue() - c.blue()) <= slack;
}

// Whether some pixel of the rectangle is near the colour (text is anti-aliased).
inline bool Has(const QImage& image, const QRect& rect, Ui::TColor colour, int slack = 40) {
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (Near(Pixel(image, x, y), colour, slack)) return true;
        }
    }
    return false;
}

// A main window over a data folder in a temporary folder.
class TRig {
public:
    explicit TRig(const std::string& name = "data") : Name(name) {}
    ~TRig() { Form.reset(); }

    [[nodiscard]] std::string DataDir() const { return Dir / Name; }

    // The options before the window is made; tests change them first.
    TWindowOptions& Options() {
        if (!FOptionsMade) {
            FOptionsMade = true;
            FOptions.Control = Test::Options(Dir, Name);
            FOptions.Control.Timing.StopSyncWaitMs = 3000;
            FOptions.Control.Timing.DestroySyncWaitMs = 2000;
            FOptions.Control.Timing.StopStepMs = 20;
            FOptions.ThemeSwitch = "light";
            FOptions.Seams.TrayAvailable = [this] { return Tray; };
            FOptions.Seams.Confirm = [this](const QString& title, const QString& text) {
                Asked.push_back(Utf8(title) + ": " + Utf8(text));
                return Answer;
            };
            FOptions.Seams.Input = [this](const QString& title, const QString& prompt,
                                          QString& value) {
                Asked.push_back(Utf8(title) + ": " + Utf8(prompt) + " [" + Utf8(value) + "]");
                value = InputAnswer;
                return Answer;
            };
            FOptions.Seams.OpenFolder = [this](const QString& path) {
                Opened.push_back(Utf8(path));
            };
            FOptions.Seams.OpenUrl = [this](const QString& address) {
                Opened.push_back(Utf8(address));
            };
            // The process must outlive a test whose sync thread does not end.
            FOptions.ControlSeams.HardExit = [this] { ++HardExits; };
        }
        return FOptions;
    }

    TMainForm& Make() {
        Form = std::make_unique<TMainForm>(Options());
        Form->OnEnded = [this] { ++Endings; };
        return *Form;
    }

    TTempDir Dir;
    std::string Name;
    bool Tray = true;
    bool Answer = true;
    QString InputAnswer;
    std::vector<std::string> Asked;
    std::vector<std::string> Opened;
    int HardExits = 0;
    int Endings = 0;
    std::unique_ptr<TMainForm> Form;

private:
    bool FOptionsMade = false;
    TWindowOptions FOptions;
};

// A dbus-daemon of the test's own (a private session bus), ended when the
// object goes.
class TPrivateBus {
public:
    TPrivateBus() {
        FDaemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (FDaemon.waitForStarted(5000) && Until([&] { return FDaemon.canReadLine(); }, 5000)) {
            Address = FDaemon.readLine().trimmed().toStdString();
        }
    }
    ~TPrivateBus() { Stop(FDaemon); }
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;

    static void Stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(5000);
    }

    std::string Address; // empty when the daemon did not start

private:
    QProcess FDaemon;
};

// Starts a fake desktop service on the bus; true once it printed "ready".
inline bool StartFake(QProcess& fake, const char* program, const QStringList& arguments) {
    fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake.start(QString::fromLocal8Bit(program), arguments);
    return fake.waitForStarted(5000) && Until([&] { return fake.canReadLine(); }, 5000) &&
           fake.readLine().trimmed() == "ready";
}

// A device record for seeding a store.
inline TPhone Device(const std::string& id, const std::string& name, bool computer = false) {
    TPhone device;
    device.id = id;
    device.name = name;
    device.key = TBytes(32, 7);
    device.isComputer = computer;
    return device;
}

} // namespace Ls::Test
