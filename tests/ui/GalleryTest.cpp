// The gallery program renders every control into PNG files: all of them are
// written, and none is blank.

#include <set>

#include <QImage>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include "support/LsTempDir.h"

namespace Ls::Test {
namespace {

// The whole standard output is handed back as lines. When the wait fails, exitCode becomes -1 and
// the list is empty, so callers assert on the code before they use the names.
QStringList RunGallery(const QString& argument, int& exitCode) {
    QProcess gallery;
    // Error text goes to the test's own error stream, which keeps it out of the names read below.
    gallery.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gallery.start(QStringLiteral(LS_GALLERY), {argument});
    // The limit is four minutes. The wait also returns false when the program could not be
    // started.
    if (!gallery.waitForFinished(240000)) {
        gallery.kill();
        exitCode = -1;
        return {};
    }
    exitCode = gallery.exitCode();
    // Dropping empty parts removes the piece after the last line feed, which would otherwise count
    // as a picture.
    return QString::fromUtf8(gallery.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST(Gallery, WritesEveryPictureAndNoneIsBlank) {
    int exitCode = 0;
    const QStringList names = RunGallery(QStringLiteral("--list"), exitCode);
    ASSERT_EQ(exitCode, 0);
    // Every scene in both palettes at 96 and 144 dpi.
    ASSERT_GT(names.size(), 4 * 10);
    EXPECT_EQ(names.size() % 4, 0);
    for (const char* part : {"buttons-light-96.png", "buttons-dark-144.png", "pairs-dark-96.png",
                             "tree-light-144.png", "update-dark-96.png", "welcome-light-96.png"}) {
        EXPECT_TRUE(names.contains(QString::fromLatin1(part))) << part;
    }

    const TTempDir dir;
    ASSERT_FALSE(dir.Path.empty());
    const QString folder = QString::fromStdString(dir.Path);
    const QStringList written = RunGallery(folder, exitCode);
    ASSERT_EQ(exitCode, 0);
    EXPECT_EQ(written.size(), names.size());
    for (const QString& name : names) {
        const QImage image(folder + QLatin1Char('/') + name);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        std::set<QRgb> colours;
        // Every third pixel in both directions is sampled, and both loops stop once eight colours
        // are found.
        for (int y = 0; y < image.height() && colours.size() < 8; y += 3) {
            for (int x = 0; x < image.width() && colours.size() < 8; x += 3) {
                colours.insert(image.pixel(x, y));
            }
        }
        EXPECT_GE(colours.size(), 8u) << name.toStdString() << " looks blank";
        if (name.endsWith(QLatin1String("-144.png"))) {
            const QImage small(
                folder + QLatin1Char('/') +
                QString(name).replace(QLatin1String("-144."), QLatin1String("-96.")));
            // 144 / 96 is 3 / 2, with the division rounded down: a small width of 401 expects 601.
            EXPECT_EQ(image.width(), small.width() * 3 / 2) << name.toStdString();
        }
    }
}

} // namespace
} // namespace Ls::Test
