#include "app/window/LsWindowRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QMetaObject>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include "app/LsControlOptions.h"
#include "app/LsOptions.h"
#include "app/control/LsAutostart.h"
#include "app/window/LsDesktop.h"
#include "app/window/MainUnit.h"
#include "core/LsApp.h"

namespace Ls {

namespace {

// Takes one pending SIGINT or SIGTERM; false when none is there.
bool TakeSignal(int fd) {
    if (fd >= 0) {
        signalfd_siginfo info{};
        return read(fd, &info, sizeof info) == ssize_t(sizeof info);
    }
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    const timespec none{0, 0};
    return sigtimedwait(&mask, nullptr, &none) > 0;
}

} // namespace

void TShowRelay::Fire() {
    std::lock_guard guard(FLock);
    if (FTarget) {
        FTarget();
    } else {
        FPending = true;
    }
}

void TShowRelay::Attach(std::function<void()> target) {
    std::lock_guard guard(FLock);
    FTarget = std::move(target);
    if (FTarget && FPending) {
        FPending = false;
        FTarget();
    }
}

TControlOptions WindowControlOptions(const TAppOptions& app) {
    return ControlOptionsFor(app, true);
}

namespace {

// A failure that escapes the window is shown, as plain text; the run ends.
void ShowFailure(const QString& text) { MessageBox(nullptr, QStringLiteral("Larkspan"), text); }

void Run(const TAppOptions& options, int stopFd, TShowRelay& show, TInstanceLock& instance);

} // namespace

int RunWindow(const TAppOptions& options, int argc, char** argv, int stopFd, TShowRelay& show,
              TInstanceLock& instance) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Larkspan"));
    QGuiApplication::setDesktopFileName(QStringLiteral("larkspan"));
    // Closing the window hides it; only Exit and the end of the session end the run.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        Run(options, stopFd, show, instance);
    } catch (const std::exception& failure) {
        show.Attach(nullptr);
        ShowFailure(QString::fromUtf8(failure.what()));
    } catch (...) {
        show.Attach(nullptr);
        ShowFailure(QString());
    }
    return 0;
}

namespace {

void Run(const TAppOptions& options, int stopFd, TShowRelay& show, TInstanceLock& instance) {
    TWindowOptions windowOptions;
    windowOptions.Instance = &instance;
    windowOptions.Control = WindowControlOptions(options);
    windowOptions.ThemeSwitch = options.Theme;
    windowOptions.TestLink = options.TestLink;
    windowOptions.TestUpdate = options.TestUpdate;
    TMainForm form(std::move(windowOptions));
    form.OnEnded = [] {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    };

    // The session ends: the run ends without asking.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager&) { form.EndSession(); });
    // SIGTERM or SIGINT: the same.
    if (stopFd >= 0) {
        auto* notifier = new QSocketNotifier(stopFd, QSocketNotifier::Read, &form);
        QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form, stopFd] {
            if (TakeSignal(stopFd)) form.EndSession();
        });
    } else {
        auto* poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, &form, [&form] {
            if (TakeSignal(-1)) form.EndSession();
        });
        poll->start(200);
    }

    form.Start();
    // Started at login: in the tray only (or minimised where there is no tray).
    if (!options.Autostart) {
        form.ShowWindow();
    } else if (!form.TrayShown()) {
        form.showMinimized();
    }
    show.Attach([&form] {
        QMetaObject::invokeMethod(
            &form, [&form] { form.ShowWindow(); }, Qt::QueuedConnection);
    });
    if (!form.Ended()) QApplication::exec();
    show.Attach(nullptr);
}

} // namespace

} // namespace Ls
