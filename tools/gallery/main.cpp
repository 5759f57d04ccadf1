// larkspan-gallery OUTDIR: renders every control of the UI toolkit, in each
// of its states, in both palettes at 96 and 144 dpi, into OUTDIR as
// <scene>-<light|dark>-<dpi>.png, one line per file on standard output.
// larkspan-gallery --list prints the file names it would write.
// Needs no display: the offscreen platform is used unless another is set.

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "Scenes.h"
#include "ui/LsPaint.h"
#include "ui/LsTheme.h"
#include "ui/LsWidgets.h"

namespace {

constexpr const char* Themes[] = {"light", "dark"};
constexpr int Dpis[] = {96, 144};

QString FileName(const Gallery::TScene& scene, const char* theme, int dpi) {
    return QStringLiteral("%1-%2-%3.png").arg(scene.Name, QLatin1String(theme)).arg(dpi);
}

QImage Render(const Gallery::TScene& scene, int ppi) {
    auto root = std::make_unique<Ls::Ui::TUiPanel>();
    Ls::Ui::SetWindowPpi(root.get(), ppi);
    Gallery::TSheet sheet(root.get(), ppi);
    root->SetBounds(0, 0, sheet.S(scene.Width), sheet.S(scene.Height));
    scene.Build(sheet);
    root->show();
    root->activateWindow();
    QApplication::setActiveWindow(root.get());
    QApplication::processEvents();
    QImage image = root->grab().toImage();
    // Only one control holds the focus at a time: draw each focused one by
    // itself over the sheet, with the focus as the Tab key gives it.
    root->setAttribute(Qt::WA_KeyboardFocusChange);
    QPainter painter(&image);
    for (QWidget* control : sheet.Focus) {
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        painter.drawPixmap(control->mapTo(root.get(), QPoint(0, 0)), control->grab());
    }
    painter.end();
    root->hide();
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: larkspan-gallery OUTDIR | --list\n");
        return 2;
    }
    const bool list = args[1] == QLatin1String("--list");
    const QDir out(args[1]);
    if (!list && !QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "cannot make the folder %s\n", qPrintable(args[1]));
        return 1;
    }
    Ls::Ui::Init("light");
    if (!Ls::Ui::FontsLoaded()) {
        std::fprintf(stderr, "the embedded Onest faces did not load\n");
        return 1;
    }
    int failed = 0;
    for (const char* theme : Themes) {
        Ls::Ui::ReadTheme(theme);
        Ls::Ui::ApplyAppTheme();
        for (const int dpi : Dpis) {
            for (const Gallery::TScene& scene : Gallery::Scenes()) {
                const QString name = FileName(scene, theme, dpi);
                if (list) {
                    std::printf("%s\n", qPrintable(name));
                    continue;
                }
                const QString path = out.filePath(name);
                if (!Render(scene, dpi).save(path)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                    ++failed;
                    continue;
                }
                std::printf("%s\n", qPrintable(path));
            }
        }
    }
    return failed == 0 ? 0 : 1;
}
