// The desktop's colour scheme from the freedesktop settings portal.

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

#include "ui/LsPaint.h"
#include "ui/LsTheme.h"
#include "ui/LsUiConst.h"
#include "ui/LsUiInternal.h"

namespace Ls::Ui {

namespace {

// Read answers a variant inside a variant, the signal a plain variant: take
// off every layer and read what is left as a number.
int SchemeValue(QVariant value) {
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    return ok && scheme <= 2 ? static_cast<int>(scheme) : -1;
}

bool EqualsDark(std::string_view text) {
    constexpr std::string_view dark = "dark";
    if (text.size() != dark.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != dark[i]) return false;
    }
    return true;
}

} // namespace

int PortalColorScheme(const QDBusConnection& bus) {
    if (!bus.isConnected()) return -1;
    QDBusMessage call =
        QDBusMessage::createMethodCall(PortalService, PortalPath, PortalSettings, "Read");
    call << QString::fromLatin1(AppearanceNamespace) << QString::fromLatin1(ColorSchemeKey);
    const QDBusMessage reply =
        bus.call(call, QDBus::Block, static_cast<int>(PortalTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
    return SchemeValue(reply.arguments().constFirst());
}

bool ReadTheme(std::string_view themeSwitch, const QDBusConnection& bus) {
    const bool before = IsDark();
    if (!themeSwitch.empty()) {
        SetDark(EqualsDark(themeSwitch));
    } else {
        SetDark(PortalColorScheme(bus) == ColorSchemeDark);
    }
    return IsDark() != before;
}

bool ReadTheme(std::string_view themeSwitch) {
    if (!themeSwitch.empty()) {
        const bool before = IsDark();
        SetDark(EqualsDark(themeSwitch));
        return IsDark() != before;
    }
    return ReadTheme(themeSwitch, QDBusConnection::sessionBus());
}

TThemeWatch::TThemeWatch(std::string_view themeSwitch, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), FBus(bus) {
    if (!themeSwitch.empty() || !FBus.isConnected()) return;
    FWatching = FBus.connect(PortalService, PortalPath, PortalSettings, "SettingChanged", this,
                             SLOT(SettingChanged(QString, QString, QDBusVariant)));
}

TThemeWatch::~TThemeWatch() {
    if (FWatching) {
        FBus.disconnect(PortalService, PortalPath, PortalSettings, "SettingChanged", this,
                        SLOT(SettingChanged(QString, QString, QDBusVariant)));
    }
}

void TThemeWatch::SettingChanged(const QString& group, const QString& key,
                                 const QDBusVariant& value) {
    if (group != QLatin1String(AppearanceNamespace) || key != QLatin1String(ColorSchemeKey)) return;
    const bool dark = SchemeValue(QVariant::fromValue(value)) == ColorSchemeDark;
    if (dark == IsDark()) return;
    SetDark(dark);
    if (OnChange) OnChange();
}

} // namespace Ls::Ui
