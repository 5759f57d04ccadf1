// The theme from the desktop: a private session bus (a dbus-daemon of the
// test's own) with a fake settings portal on it, read and followed through
// the real QtDBus path.

#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/LsPaint.h"
#include "ui/LsTheme.h"

namespace Ls::Test {
namespace {

using namespace Ls::Ui;

// Waits for one complete line and returns it without its line end. On a timeout or when the
// process has ended it returns false and leaves line untouched. Buffered output is looked at
// first, so a line written just before the process ended is still delivered.
bool ReadLine(QProcess& process, QByteArray& line, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine()) {
        if (timer.elapsed() > timeoutMs || process.state() == QProcess::NotRunning) return false;
        // Waiting in slices of 100 ms lets the loop check the time limit and the process state in
        // between.
        process.waitForReadyRead(100);
    }
    line = process.readLine().trimmed();
    return true;
}

// Also fits a process that failed to start, since its state is NotRunning. The wait after kill
// matters because a QProcess should not be destroyed while its process is still running.
void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(5000);
}

// One bus daemon serves the whole suite, while each test opens its own connection and starts a
// portal only if it needs one. Commands and replies travel over the portal's standard input and
// output, one line each, so a test knows when the portal has acted.
class PortalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Daemon = new QProcess;
        // With --nofork the daemon stays the direct child, so Stop reaches it. It prints the bus
        // address to descriptor 1, its standard output, where ReadLine picks it up.
        Daemon->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        QByteArray address;
        // If the daemon is not installed or stays silent, Address remains empty and SetUp fails
        // each test with a clear message.
        if (Daemon->waitForStarted(5000) && ReadLine(*Daemon, address)) {
            Address = QString::fromUtf8(address);
        }
    }
    static void TearDownTestSuite() {
        Stop(*Daemon);
        delete Daemon;
        Daemon = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(Address.isEmpty()) << "no private session bus";
        ReadTheme("light");
        // QtDBus keeps connections by name for the whole process, so a fresh number keeps one test
        // from getting another's connection.
        Name = QStringLiteral("lstest%1").arg(++Count);
        Bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(Address, Name));
        ASSERT_TRUE(Bus->isConnected());
    }
    void TearDown() override {
        // A test that never started a portal has a null pointer here.
        if (Portal) Stop(*Portal);
        // The test's own reference goes first, as QtDBus closes a connection only once no
        // reference to it is left.
        Bus.reset();
        QDBusConnection::disconnectFromBus(Name);
        ReadTheme("light");
    }

    // Starts the fake portal answering value ("none": no such setting).
    void StartPortal(const char* value) {
        Portal = std::make_unique<QProcess>();
        // The portal's error output goes straight to the test's, which keeps the reply channel
        // free for protocol lines.
        Portal->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Portal->start(QStringLiteral(LS_FAKE_PORTAL), {Address, QString::fromLatin1(value)});
        QByteArray line;
        ASSERT_TRUE(ReadLine(*Portal, line));
        ASSERT_EQ(line, "ready");
    }

    // Sends a command to the portal and waits until it has emitted.
    void Tell(const char* command) {
        Portal->write(command);
        Portal->write("\n");
        QByteArray line;
        ASSERT_TRUE(ReadLine(*Portal, line));
        ASSERT_EQ(line, "done");
    }

    static QProcess* Daemon;
    static QString Address;
    static int Count;
    QString Name;
    std::unique_ptr<QDBusConnection> Bus;
    std::unique_ptr<QProcess> Portal;
};

QProcess* PortalTest::Daemon = nullptr;
QString PortalTest::Address;
int PortalTest::Count = 0;

// Runs the event loop until the condition holds or 5 s pass.
template <class F>
bool WaitFor(F condition) {
    // qWait runs the event loop, without which D-Bus signals would not reach their receivers in
    // this thread.
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000) QTest::qWait(20);
    return condition();
}

TEST_F(PortalTest, ColorSchemeOneIsDarkAnythingElseLight) {
    struct TRow {
        const char* value;
        int scheme;
        bool dark;
    };
    const TRow rows[] = {
        {"1", 1, true},
        {"2", 2, false},
        {"0", 0, false},
        {"none", -1, false}, // the portal has no such setting
    };
    for (const TRow& row : rows) {
        StartPortal(row.value);
        EXPECT_EQ(PortalColorScheme(*Bus), row.scheme) << row.value;
        // Starting from light makes the result of the next call equal to the dark flag: only a
        // move to dark is a change.
        ReadTheme("light");
        EXPECT_EQ(ReadTheme("", *Bus), row.dark) << "changed: " << row.value;
        EXPECT_EQ(IsDark(), row.dark) << row.value;
        EXPECT_FALSE(ReadTheme("", *Bus)) << "unchanged the second time";
        // Ending the process releases its name on the bus, so the portal of the next row can take
        // it.
        Stop(*Portal);
    }
}

TEST_F(PortalTest, NoPortalOnTheBusIsLight) {
    // Starting from dark makes the fall back to light visible as a change.
    ReadTheme("dark");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PortalColorScheme(*Bus), -1);
    EXPECT_TRUE(ReadTheme("", *Bus));
    EXPECT_FALSE(IsDark());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "an absent service answers at once";
    // A connection name that was never opened gives an invalid connection, which counts as no
    // answer.
    EXPECT_EQ(PortalColorScheme(QDBusConnection(QStringLiteral("not connected"))), -1);
}

TEST_F(PortalTest, SwitchDecidesWithoutAskingTheDesktop) {
    // The portal would answer dark, so the rows that end up light show that the switch alone
    // decides.
    StartPortal("1");
    const std::pair<const char*, bool> rows[] = {
        {"dark", true},   {"Dark", true},  {"DARK", true},
        {"light", false}, {"blue", false}, {"darker", false},
    };
    for (const auto& [value, dark] : rows) {
        // The opposite theme is set first so that each row must report a change. The rows show
        // that case is ignored, but that "darker" is not taken for dark.
        ReadTheme(dark ? "light" : "dark");
        EXPECT_TRUE(ReadTheme(value, *Bus)) << value;
        EXPECT_EQ(IsDark(), dark) << value;
    }
}

TEST_F(PortalTest, WatchFollowsTheDesktopWhileRunning) {
    StartPortal("2");
    ReadTheme("", *Bus);
    TThemeWatch watch("", *Bus);
    ASSERT_TRUE(watch.Watching());
    int changes = 0;
    watch.OnChange = [&changes] { ++changes; };

    Tell("set 1");
    ASSERT_TRUE(WaitFor([&] { return changes == 1; }));
    EXPECT_TRUE(IsDark());
    // Neither this nor the repeated value may raise the count, so the second change has to come
    // from "set 2".
    Tell("other"); // another setting changed
    Tell("set 1"); // the same value again
    Tell("set 2");
    ASSERT_TRUE(WaitFor([&] { return changes == 2; }));
    EXPECT_FALSE(IsDark());
    // Leaves time for a surplus notification to arrive before the count is checked again.
    QTest::qWait(100);
    EXPECT_EQ(changes, 2) << "only changes of the dark flag are reported";
}

TEST_F(PortalTest, WatchIgnoresTheDesktopWhenTheSwitchFixedTheTheme) {
    StartPortal("2");
    ReadTheme("light", *Bus);
    TThemeWatch watch("light", *Bus);
    EXPECT_FALSE(watch.Watching());
    int changes = 0;
    watch.OnChange = [&changes] { ++changes; };
    Tell("set 1");
    // There is no event to wait for when nothing should happen, so a fixed pause gives a wrong
    // reaction the chance to show.
    QTest::qWait(200);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(IsDark());
}

} // namespace
} // namespace Ls::Test
