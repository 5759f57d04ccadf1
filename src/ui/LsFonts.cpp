#include <algorithm>
#include <map>

#include <QFont>
#include <QFontDatabase>

#include "ui/LsPaint.h"
#include "ui/LsUiConst.h"
#include "ui/LsUiInternal.h"

namespace Ls::Ui {

namespace {

bool GFontsLoaded = false;

} // namespace

void LoadFonts() {
    const int regular = QFontDatabase::addApplicationFont(QString::fromLatin1(RegularFontResource));
    const int semiBold =
        QFontDatabase::addApplicationFont(QString::fromLatin1(SemiBoldFontResource));
    GFontsLoaded = regular >= 0 && semiBold >= 0;
}

bool FontsLoaded() { return GFontsLoaded; }

const QFont& Font(int pixelHeight, TWeight weight) {
    // Key: weight + 4 x height, so Medium and Strong are separate
    // entries of the same face.
    static std::map<int, QFont> cache;
    InitResources();
    pixelHeight = std::max(pixelHeight, 1);
    const int key = static_cast<int>(weight) + 4 * pixelHeight;
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    QFont font(FontName(weight));
    font.setPixelSize(pixelHeight);
    font.setWeight(weight == Regular ? QFont::Normal : QFont::DemiBold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return cache.emplace(key, font).first->second;
}

} // namespace Ls::Ui
