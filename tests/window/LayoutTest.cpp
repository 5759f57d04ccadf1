// Where the controls sit: the designed lengths at the minimum size and
// larger, everything inside the window, and the same layout twice as large
// at twice the pixels per inch. Run once more by CTest with a device pixel
// ratio of 2 (QT_SCALE_FACTOR), where Qt scales and the lengths stay.

#include "ui/LsPaint.h"
#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

using Ui::S;

// Fills the data folder before the form is made, so the form finds a phone and a pair when it
// starts. The store closes on return. An ASSERT in a helper leaves only the helper, so callers
// wrap the call in ASSERT_NO_FATAL_FAILURE.
void Seed(const std::string& dataDir, const std::string& local) {
    TStore store(dataDir);
    ASSERT_TRUE(store.PutPhone(Device(std::string(64, 'a'), "Anna's iPhone")));
    TPair pair;
    pair.id = "{P1}";
    pair.phone = std::string(64, 'a');
    pair.phonePath = "Photos";
    pair.local = local;
    ASSERT_TRUE(store.PutPair(pair));
}

// Rectangles as Qt gives them, each relative to the control's own parent: side and main in the
// form, the list of pairs in Main. Placed fills the fields by position, and all are QRect, so a
// changed order would still compile and mix them up.
struct TPlaced {
    QRect side, main, devices, more, sync, pairs, activity, version, toggle, addPhone;
};

TPlaced Placed(TMainForm& form) {
    return {form.Side->geometry(),
            form.Main->geometry(),
            form.DeviceList->geometry(),
            form.MoreButton->geometry(),
            form.SyncNowButton->geometry(),
            form.PairList->geometry(),
            form.ActivityList->geometry(),
            form.VersionText->geometry(),
            form.AutostartToggle->geometry(),
            form.AddPhoneButton->geometry()};
}

TEST(Layout, DesignedLengthsAtEverySizeFromTheMinimumUp) {
    TRig rig;
    ASSERT_NO_FATAL_FAILURE(Seed(rig.DataDir(), rig.Dir / "photos"));
    TMainForm& form = rig.Make();
    form.show();
    EXPECT_EQ(form.minimumSize(), QSize(880, 600));
    const int k = 96;
    for (const QSize size : {QSize(880, 600), QSize(1200, 840), QSize(1920, 1200)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        form.resize(size);
        // The window system may apply a resize later, so the geometry is read only once the size
        // has arrived.
        ASSERT_TRUE(Until([&] { return form.size() == size; }, 2000));
        const int W = size.width(), H = size.height();
        const TPlaced at = Placed(form);
        EXPECT_EQ(at.side, QRect(0, 0, S(k, 288), H));
        // Main begins where the side ends and keeps 8 free on the right and below: 288 + 8 = 296.
        EXPECT_EQ(at.main, QRect(S(k, 288), 0, W - S(k, 296), H - S(k, 8)));
        EXPECT_EQ(at.version, QRect(S(k, 28), H - S(k, 32), S(k, 232), S(k, 16)));
        EXPECT_EQ(at.toggle, QRect(S(k, 224), H - S(k, 60), S(k, 36), S(k, 20)));
        EXPECT_EQ(at.addPhone, QRect(S(k, 16), H - S(k, 156), S(k, 256), S(k, 36)));
        EXPECT_EQ(at.devices.topLeft(), QPoint(S(k, 16), S(k, 46)));
        // QRect::bottom() is the last row inside, top + height - 1, hence the + 1 here and for
        // right() below.
        EXPECT_EQ(at.devices.bottom() + 1, H - S(k, 156) - S(k, 8)) << "8 above Add iPhone";
        const int w = at.main.width();
        // 61 - 36 leaves 25 at the right, the same margin the pair list has on both sides (50 in
        // all).
        EXPECT_EQ(at.more, QRect(w - S(k, 61), S(k, 33), S(k, 36), S(k, 36)));
        EXPECT_EQ(at.sync.right() + 1, at.more.left() - S(k, 12));
        EXPECT_EQ(at.pairs.topLeft(), QPoint(S(k, 25), S(k, 161)));
        EXPECT_EQ(at.pairs.width(), w - S(k, 50));
        EXPECT_EQ(at.activity.top(), at.pairs.bottom() + 1 + S(k, 24) + S(k, 22));
        // Everything inside the card and the window.
        for (QWidget* control : form.Main->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // isVisibleTo skips controls hidden on purpose, whose geometry may be out of date.
            if (control->isVisibleTo(&form)) {
                EXPECT_TRUE(QRect(QPoint(0, 0), at.main.size()).contains(control->geometry()))
                    << control->metaObject()->className();
            }
        }
        EXPECT_LE(at.activity.bottom() + 1, at.main.height() - S(k, 25));
        EXPECT_GE(at.activity.height(), S(k, 45));
    }
    // What is drawn has the screen's density.
    EXPECT_EQ(form.grab().devicePixelRatio(), qApp->devicePixelRatio());
}

TEST(Layout, TwiceThePixelsPerInchTwiceTheLengths) {
    TRig rig;
    ASSERT_NO_FATAL_FAILURE(Seed(rig.DataDir(), rig.Dir / "photos"));
    TMainForm& form = rig.Make();
    form.show();
    form.resize(1000, 700);
    ASSERT_TRUE(Until([&] { return form.size() == QSize(1000, 700); }, 2000));
    const TPlaced one = Placed(form);
    Ui::SetWindowPpi(&form, 192);
    form.setMinimumSize(0, 0);
    form.resize(2000, 1400);
    ASSERT_TRUE(Until([&] { return form.size() == QSize(2000, 1400); }, 2000));
    const TPlaced two = Placed(form);
    // Built from width and height, since right() would not double: 36 wide from 0 ends at 35, 72
    // wide ends at 71, not 70.
    const auto twice = [](const QRect& r) {
        return QRect(r.x() * 2, r.y() * 2, r.width() * 2, r.height() * 2);
    };
    EXPECT_EQ(two.side, twice(one.side));
    EXPECT_EQ(two.main, twice(one.main));
    EXPECT_EQ(two.devices, twice(one.devices));
    EXPECT_EQ(two.more, twice(one.more));
    // Only the corner is compared; the pair list's size is left open.
    EXPECT_EQ(two.pairs.topLeft(), twice(one.pairs).topLeft());
    EXPECT_EQ(two.version, twice(one.version));
    EXPECT_EQ(two.addPhone, twice(one.addPhone));
}

} // namespace
} // namespace Ls::Test
