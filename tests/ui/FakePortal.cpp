// ls-fake-portal ADDRESS VALUE: the desktop's settings portal on the bus at
// ADDRESS, answering org.freedesktop.portal.Settings.Read for
// org.freedesktop.appearance / color-scheme with VALUE (a variant in a
// variant, as the real portal does), or with the portal's NotFound error when
// VALUE is "none". A line "set N" on standard input changes the value and
// emits SettingChanged; "other" emits a change of another key. Prints "ready"
// once it owns the portal's name.
//
// Does not support: ReadAll, ReadOne, any other namespace or key, or the
// portal's other interfaces.

#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <unistd.h>

namespace Ls::Test {
namespace {

constexpr const char* Service = "org.freedesktop.portal.Desktop";
constexpr const char* Path = "/org/freedesktop/portal/desktop";
constexpr const char* Interface = "org.freedesktop.portal.Settings";
constexpr const char* Group = "org.freedesktop.appearance";
constexpr const char* Key = "color-scheme";

class TPortal : public QDBusVirtualObject {
public:
    explicit TPortal(const QString& value) : FValue(value) {}

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.Settings\">"
            "<method name=\"Read\"><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"v\" direction=\"out\"/></method>"
            "<signal name=\"SettingChanged\"><arg type=\"s\"/><arg type=\"s\"/><arg type=\"v\"/>"
            "</signal></interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(Interface) ||
            message.member() != QLatin1String("Read")) {
            return false;
        }
        const QList<QVariant> args = message.arguments();
        const bool known = args.size() == 2 && args[0].toString() == QLatin1String(Group) &&
                           args[1].toString() == QLatin1String(Key);
        if (!known || FValue == QLatin1String("none")) {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("Requested setting not found")));
            return true;
        }
        const QVariant inner = QVariant::fromValue(QDBusVariant(FValue.toUInt()));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        return true;
    }

    void Set(const QString& value) { FValue = value; }

private:
    QString FValue;
};

void Emit(const QDBusConnection& bus, const char* key, uint value) {
    QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, "SettingChanged");
    signal << QString::fromLatin1(Group) << QString::fromLatin1(key)
           << QVariant::fromValue(QDBusVariant(value));
    bus.send(signal);
}

} // namespace
} // namespace Ls::Test

int main(int argc, char** argv) {
    using namespace Ls::Test;
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: ls-fake-portal ADDRESS VALUE|none\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), "portal");
    // The name is what callers address; a bus that is not a message bus has none.
    if (!bus.isConnected() || !bus.registerService(Service)) {
        std::fprintf(stderr, "cannot own %s on %s\n", Service, argv[1]);
        return 1;
    }
    TPortal portal(QString::fromLocal8Bit(argv[2]));
    if (!bus.registerVirtualObject(Path, &portal)) return 1;

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) return QCoreApplication::quit(); // the test went away
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind("set ", 0) == 0) {
                portal.Set(QString::fromStdString(line.substr(4)));
                Emit(bus, Key, QString::fromStdString(line.substr(4)).toUInt());
            } else if (line == "other") {
                Emit(bus, "accent-color", 1);
            }
            std::printf("done\n");
            std::fflush(stdout);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
