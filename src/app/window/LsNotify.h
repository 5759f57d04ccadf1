#pragma once
// Desktop notifications: org.freedesktop.Notifications on the session bus.
// Without a notification server nothing shows and nothing fails. Calls are
// asynchronous, so a hung server never holds up the window; an action the
// user invokes comes back on the UI thread.

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace Ls {

class TNotifier : public QObject {
    Q_OBJECT
public:
    // Action keys and the labels the server shows for them.
    using TActions = std::vector<std::pair<QString, QString>>;

    explicit TNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // Peer text in summary and body must already be ShownText; markup
    // characters are escaped here when the server reads markup.
    void Notify(const QString& summary, const QString& body, const TActions& actions,
                std::function<void(const QString& key)> onAction = {});
    // How many notifications were sent (whatever the server did with them).
    [[nodiscard]] int Sent() const { return FSent; }

private slots:
    void ActionInvoked(uint id, const QString& key);
    void Closed(uint id, uint reason);

private:
    QDBusConnection FBus;
    bool FMarkup = true; // until the server says otherwise: escaping is safe
    int FSent = 0;
    std::map<uint, std::function<void(const QString&)>> FActions;
};

} // namespace Ls
