/*
 * Sends notifications as asynchronous D-Bus calls and routes the server's signals back to the
 * callback given with each one. The id that ties them together is chosen by the server, so a
 * callback is filed only when the reply arrives, and it leaves the table when its action is
 * invoked or the notification closes. Without a bus connection nothing is subscribed to, sent or
 * counted.
 */
#include "app/window/LsNotify.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "app/window/MainConst.h"

namespace Ls {

namespace {

QDBusMessage Call(const char* method) {
    return QDBusMessage::createMethodCall(
        QString::fromLatin1(NotifyService), QString::fromLatin1(NotifyPath),
        QString::fromLatin1(NotifyInterface), QString::fromLatin1(method));
}

} // namespace

TNotifier::TNotifier(const QDBusConnection& bus, QObject* parent) : QObject(parent), FBus(bus) {
    if (!FBus.isConnected()) return;
    const QString service = QString::fromLatin1(NotifyService);
    const QString path = QString::fromLatin1(NotifyPath);
    const QString iface = QString::fromLatin1(NotifyInterface);
    FBus.connect(service, path, iface, QStringLiteral("ActionInvoked"), this,
                 SLOT(ActionInvoked(uint, QString)));
    FBus.connect(service, path, iface, QStringLiteral("NotificationClosed"), this,
                 SLOT(Closed(uint, uint)));
    // A server that reads no markup shows "&amp;" as it stands: escape only
    // for one that reads it.
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(Call("GetCapabilities")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        // A failed reply leaves the flag at its initial value, so bodies go on being escaped.
        if (reply.isValid()) FMarkup = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
    });
}

void TNotifier::Notify(const QString& summary, const QString& body, const TActions& actions,
                       std::function<void(const QString&)> onAction) {
    if (!FBus.isConnected()) return;
    QStringList list;
    // The protocol takes one flat list with keys and labels in turn: two actions make four
    // strings.
    for (const auto& [key, label] : actions) list << key << label;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("larkspan"));
    QDBusMessage call = Call("Notify");
    // The 0 asks for a new notification instead of replacing an earlier one, and the -1 leaves the
    // display time to the server.
    call << QStringLiteral("Larkspan") << uint(0) << QStringLiteral("larkspan") << summary
         << (FMarkup ? body.toHtmlEscaped() : body) << list << hints << int(-1);
    ++FSent;
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call, NotifyCallMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, onAction = std::move(onAction)](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                // Without a callback nothing is filed, and a later action for that id is ignored.
                if (reply.isValid() && onAction) FActions[reply.value()] = onAction;
                w->deleteLater();
            });
}

void TNotifier::ActionInvoked(uint id, const QString& key) {
    const auto found = FActions.find(id);
    // Servers may broadcast these signals, so an id can belong to another program's notification.
    if (found == FActions.end()) return;
    // Once: the server closes the notification after an action.
    const auto action = std::move(found->second);
    // The entry goes before the callback runs, so the callback may change the table, by a nested
    // event loop for instance, without invalidating an iterator still in use.
    FActions.erase(found);
    action(key);
}

// Erasing an unknown id does nothing, which covers a close that follows an action.
void TNotifier::Closed(uint id, uint) { FActions.erase(id); }

} // namespace Ls
