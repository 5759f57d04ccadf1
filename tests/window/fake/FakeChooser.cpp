// ls-fake-chooser ADDRESS ANSWER: the desktop portal's file chooser
// (org.freedesktop.portal.FileChooser.OpenFile) on the bus at ADDRESS. Each
// call is printed as "open TITLE directory=0|1 folder=CURRENT_FOLDER", is
// answered with the request's handle (from "handle_token", as the portal
// does), and then that request's Response says the folder ANSWER was chosen,
// or that the user cancelled when ANSWER is "cancel". Prints "ready" once it
// owns the portal's name.
//
// Does not support: the other file chooser methods and options, filters,
// several files, a Request's Close.

#include <cstdio>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QUrl>
#include <QVariantMap>

namespace {

constexpr const char* Service = "org.freedesktop.portal.Desktop";
constexpr const char* Path = "/org/freedesktop/portal/desktop";
constexpr const char* Interface = "org.freedesktop.portal.FileChooser";

class TChooser : public QDBusVirtualObject {
public:
    explicit TChooser(QString answer) : FAnswer(std::move(answer)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(Interface) ||
            message.member() != QLatin1String("OpenFile") || message.arguments().size() != 3) {
            return false;
        }
        const QList<QVariant> args = message.arguments();
        const QVariantMap options = qdbus_cast<QVariantMap>(args[2]);
        QByteArray folder = options.value(QStringLiteral("current_folder")).toByteArray();
        if (folder.endsWith('\0')) folder.chop(1);
        std::printf("open %s directory=%d folder=%s\n", args[1].toString().toUtf8().constData(),
                    options.value(QStringLiteral("directory")).toBool() ? 1 : 0,
                    folder.constData());
        std::fflush(stdout);
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/") +
                                sender + QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        QVariantMap results;
        if (FAnswer != QLatin1String("cancel")) {
            results.insert(QStringLiteral("uris"),
                           QStringList{QUrl::fromLocalFile(FAnswer).toString()});
        }
        response << uint(FAnswer == QLatin1String("cancel") ? 1 : 0) << results;
        connection.send(response);
        return true;
    }

private:
    QString FAnswer;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: ls-fake-chooser ADDRESS ANSWER|cancel\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), "chooser");
    if (!bus.isConnected() || !bus.registerService(Service)) {
        std::fprintf(stderr, "cannot own %s on %s\n", Service, argv[1]);
        return 1;
    }
    TChooser chooser(QString::fromLocal8Bit(argv[2]));
    if (!bus.registerVirtualObject(Path, &chooser)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
