// ls-fake-notifications ADDRESS: a desktop notification server
// (org.freedesktop.Notifications) on the bus at ADDRESS that records calls.
// Each Notify is answered with the next id (from 1) and printed as one line
// "notify ID<TAB>SUMMARY<TAB>BODY<TAB>KEY=LABEL,KEY=LABEL". A line
// "invoke ID KEY" on standard input emits ActionInvoked for it and then
// NotificationClosed, as a server does when the user clicks an action; each
// input line is answered "done". Prints "ready" once it owns the name, and
// says "body-markup" among its capabilities.
//
// Does not support: replacing a notification (replaces_id), expiry, hints,
// CloseNotification (answered, does nothing).

#include <unistd.h>

#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QStringList>

namespace {

constexpr const char* Service = "org.freedesktop.Notifications";
constexpr const char* Path = "/org/freedesktop/Notifications";
constexpr const char* Interface = "org.freedesktop.Notifications";

class TServer : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(Interface)) return false;
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QStringList{
                QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")}));
        } else if (member == QLatin1String("GetServerInformation")) {
            connection.send(message.createReply(
                QList<QVariant>{QStringLiteral("fake"), QStringLiteral("larkspan tests"),
                                QStringLiteral("1"), QStringLiteral("1.2")}));
        } else if (member == QLatin1String("Notify") && args.size() == 8) {
            const uint id = ++FNext;
            const QStringList actions = args[5].toStringList();
            QStringList pairs;
            for (int i = 0; i + 1 < actions.size(); i += 2) {
                pairs << actions[i] + QLatin1Char('=') + actions[i + 1];
            }
            std::printf("notify %u\t%s\t%s\t%s\n", id, args[3].toString().toUtf8().constData(),
                        args[4].toString().toUtf8().constData(),
                        pairs.join(QLatin1Char(',')).toUtf8().constData());
            std::fflush(stdout);
            connection.send(message.createReply(QVariant::fromValue(id)));
        } else if (member == QLatin1String("CloseNotification")) {
            connection.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }

private:
    uint FNext = 0;
};

void Emit(const QDBusConnection& bus, const char* name, const QList<QVariant>& args) {
    QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, name);
    signal.setArguments(args);
    bus.send(signal);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ls-fake-notifications ADDRESS\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), "server");
    if (!bus.isConnected() || !bus.registerService(Service)) {
        std::fprintf(stderr, "cannot own %s on %s\n", Service, argv[1]);
        return 1;
    }
    TServer server;
    if (!bus.registerVirtualObject(Path, &server)) return 1;

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) return QCoreApplication::quit(); // the test went away
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const QString line = QString::fromStdString(pending.substr(0, end));
            pending.erase(0, end + 1);
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.size() == 3 && words[0] == QLatin1String("invoke")) {
                const uint id = words[1].toUInt();
                Emit(bus, "ActionInvoked", {QVariant::fromValue(id), words[2]});
                Emit(bus, "NotificationClosed", {QVariant::fromValue(id), QVariant::fromValue(2u)});
            }
            std::printf("done\n");
            std::fflush(stdout);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
