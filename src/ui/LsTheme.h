#pragma once
// Light or dark: the "theme" switch when given, otherwise the desktop's
// colour scheme as the freedesktop settings portal reports it on the session
// bus, followed while the program runs.

#include <functional>
#include <string>
#include <string_view>

#include <QDBusConnection>
#include <QObject>

class QDBusVariant;

namespace Ls::Ui {

// Sets the dark flag from the "theme" switch value (the caller passes it,
// empty when the switch is absent): "dark" in any letter case is dark, any
// other non-empty value light, and the desktop is not asked. Without it, the
// portal's "color-scheme" on the session bus (or on the given bus): 1 is
// dark; no portal or no value is light. True when the flag changed.
bool ReadTheme(std::string_view themeSwitch);
bool ReadTheme(std::string_view themeSwitch, const QDBusConnection& bus);

// The portal's "color-scheme" (1 dark, 2 light, 0 no preference); -1 when no
// portal answered or the answer holds no number.
[[nodiscard]] int PortalColorScheme(const QDBusConnection& bus);

// Follows the portal's SettingChanged signal. A change of the colour scheme
// that changes the dark flag sets it and calls OnChange (the owner re-themes
// its windows). With a non-empty "theme" switch it listens to nothing: the
// switch fixed the theme.
class TThemeWatch : public QObject {
    Q_OBJECT
public:
    explicit TThemeWatch(std::string_view themeSwitch,
                         const QDBusConnection& bus = QDBusConnection::sessionBus(),
                         QObject* parent = nullptr);
    ~TThemeWatch() override;

    std::function<void()> OnChange;
    [[nodiscard]] bool Watching() const { return FWatching; }

private slots:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    QDBusConnection FBus;
    bool FWatching = false;
};

} // namespace Ls::Ui
