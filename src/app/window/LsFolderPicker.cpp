/*
 * Asks the desktop portal for a folder over D-Bus and turns its asynchronous answer into a plain
 * return value by running a local event loop; when the portal call fails, Qt's dialog takes over.
 * The method's reply names only a request object, and the choice itself follows as a signal from
 * that object. A cancelled portal dialog counts as an answer, so the user is not asked again by
 * the fallback.
 */
#include "app/window/LsFolderPicker.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include "app/window/MainConst.h"

namespace Ls {

namespace {

// Receives the portal request's Response signal.
class TResponse : public QObject {
    Q_OBJECT
public:
    QEventLoop Loop;
    bool Answered = false;
    QString Chosen;

public slots:
    void Response(uint code, const QVariantMap& results) {
        Answered = true;
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        // 0: chosen; 1: cancelled; 2: ended otherwise.
        if (code == 0 && !uris.isEmpty()) Chosen = QUrl(uris.front()).toLocalFile();
        Loop.quit();
    }
};

// The object path the portal will give the request: known before the call,
// so that no answer can come before we listen for it.
QString RequestPath(const QDBusConnection& bus, const QString& token) {
    // The portal derives the path from the caller's unique bus name, without its colon and with
    // dots as underscores: ":1.42" gives "1_42", followed by the token.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') +
           token;
}

} // namespace

QString PickerStart(const QString& start) {
    const QString trimmed = start.trimmed();
    // A path that is missing or names a file falls through to the home folder.
    if (!trimmed.isEmpty() && QFileInfo(trimmed).isDir()) return QDir(trimmed).absolutePath();
    return QDir::homePath();
}

bool PortalPickFolder(QWidget* owner, const QString& start, const QDBusConnection& bus,
                      QString& chosen) {
    if (!bus.isConnected()) return false;
    // The random part keeps the paths of separate requests on the same connection apart.
    const QString token = QStringLiteral("larkspan%1").arg(QRandomGenerator::global()->generate());
    TResponse response;
    const QString path = RequestPath(bus, token);
    // connect() is not const, hence the copy; copies of a QDBusConnection refer to the same
    // connection, so the subscription outlasts the temporary.
    QDBusConnection(bus).connect(QString::fromLatin1(PortalDesktop), path,
                                 QString::fromLatin1(PortalRequest), QStringLiteral("Response"),
                                 &response, SLOT(Response(uint, QVariantMap)));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("directory"), true);
    options.insert(QStringLiteral("modal"), true);
    QByteArray folder = PickerStart(start).toUtf8();
    folder.append('\0'); // the portal takes a NUL-terminated byte string
    options.insert(QStringLiteral("current_folder"), folder);
    // The portal expects an X11 window id in hexadecimal after the prefix: id 255 becomes
    // "x11:ff".
    const QString parent = owner && owner->window()->winId()
                               ? QStringLiteral("x11:%1").arg(owner->window()->winId(), 0, 16)
                               : QString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(PortalDesktop), QString::fromLatin1(PortalDesktopPath),
        QString::fromLatin1(PortalFileChooser), QStringLiteral("OpenFile"));
    call << parent << QStringLiteral("Folder on this computer") << options;
    // PortalCallMs limits only the wait for the request handle, not the time the user takes to
    // choose. Any failure here, such as no portal on the bus, returns false and leads to the
    // fallback.
    const QDBusReply<QDBusObjectPath> handle = bus.call(call, QDBus::Block, PortalCallMs);
    if (!handle.isValid()) return false;
    if (handle.value().path() != path) {
        // An older portal names the request itself.
        QDBusConnection(bus).connect(QString::fromLatin1(PortalDesktop), handle.value().path(),
                                     QString::fromLatin1(PortalRequest), QStringLiteral("Response"),
                                     &response, SLOT(Response(uint, QVariantMap)));
    }
    // Quitting a loop that is not running yet has no effect, so an answer that has already arrived
    // must skip exec() or the wait would never end.
    if (!response.Answered) response.Loop.exec();
    chosen = response.Chosen;
    return true;
}

QString PickFolder(QWidget* owner, const QString& start, const QDBusConnection& bus) {
    QString chosen;
    if (PortalPickFolder(owner, start, bus, chosen)) return chosen;
    // Qt's own dialog, not a platform one: it takes the program's palette.
    return QFileDialog::getExistingDirectory(
        owner, QStringLiteral("Folder on this computer"), PickerStart(start),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

} // namespace Ls

#include "LsFolderPicker.moc"
