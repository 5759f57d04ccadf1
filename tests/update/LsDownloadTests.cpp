// The installer download: verified files stay, everything else is deleted.

#include <fstream>
#include <functional>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include "LsUpdateFixture.h"

namespace Ls::Test {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The folder must exist, since a failed open is not reported. The
// stream is a temporary, so the file is closed before the function returns.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Publish puts the body on the local server and fills in a release with its true size and digest,
// so this download has to pass every check. 300,000 bytes are four blocks of 65,536 and a rest of
// 37,856.
TEST_F(UpdateTest, VerifiedDownloadStaysAsExecutableInstaller) {
    const std::string body = Payload(300'000); // several blocks and a partial one
    const Ls::TRelease release = Publish(body);
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    const Ls::TDownloadProgress progress = [&](std::int64_t done, std::int64_t expected) {
        steps.emplace_back(done, expected);
    };
    const std::atomic<bool> cancel{false};
    std::string error;

    const std::string path = Ls::DownloadUpdate(release, progress, cancel, error);
    // Stops the test on failure, since all that follows needs the finished file.
    ASSERT_EQ(path, UpdateFolder() + "/Larkspan-Setup-1.4.12.run") << error;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 300,000 bytes.
    EXPECT_TRUE(ReadFile(path) == body);
    struct stat facts {};
    ASSERT_EQ(stat(path.c_str(), &facts), 0);
    EXPECT_TRUE(facts.st_mode & S_IXUSR);
    ASSERT_EQ(stat(UpdateFolder().c_str(), &facts), 0);
    // 077 picks the permission bits of the group and of others; not one of them may be set.
    EXPECT_EQ(facts.st_mode & 077, 0u) << "the installer folder is the user's alone";

    // back() on an empty vector is undefined, so the test has to stop here if nothing was
    // reported.
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().first, 300'000);
    EXPECT_EQ(steps.back().second, 300'000);
    // The count is a running total: each report adds at least one byte and at most one block to
    // the one before.
    for (std::size_t i = 1; i < steps.size(); ++i) {
        EXPECT_GT(steps[i].first, steps[i - 1].first);
        EXPECT_LE(steps[i].first - steps[i - 1].first, 65'536);
    }

    // An empty progress callable is allowed; the same version is replaced.
    EXPECT_EQ(Ls::DownloadUpdate(release, {}, cancel, error), path) << error;
    // One name only: the second download left neither a second copy nor a partial file beside the
    // installer.
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{"Larkspan-Setup-1.4.12.run"});
}

TEST_F(UpdateTest, EveryFailedDownloadLeavesNoInstaller) {
    const std::string body = Payload(150'000);
    struct TCase {
        const char* why;
        TTestAnswer answer;
        // What the release promises, which may differ from what the answer really sends; the gap
        // between the two is what a row tests.
        std::int64_t size;
        std::string digest;
        std::string error;
    };
    TTestAnswer plain;
    plain.body = body;
    TTestAnswer longer = plain;
    longer.body += "!";
    TTestAnswer missing;
    missing.status = 404;
    missing.body = "no such release";
    // Announces 200,000 bytes but sends 150,000 and closes. The release's size and digest fit what
    // arrives, so only the announced length tells that the transfer broke off, and the error names
    // the connection, not a damaged file.
    TTestAnswer cut = plain;
    cut.declaredLength = 200'000;
    const std::string digest = Sha256Hex(body);
    std::string wrongDigest = digest;
    // Changes one digit and keeps the digest well formed. The choice between two letters makes
    // sure that the digit really differs.
    wrongDigest[10] = wrongDigest[10] == 'a' ? 'b' : 'a';
    const TCase cases[] = {
        {"one byte too many", longer, 150'000, digest, "The downloaded file was damaged."},
        {"one byte too few", plain, 150'001, digest, "The downloaded file was damaged."},
        {"wrong digest", plain, 150'000, wrongDigest, "The downloaded file was damaged."},
        {"not found", missing, 15, Sha256Hex(missing.body), "The update server answered 404."},
        {"cut short", cut, 150'000, digest, "The connection was interrupted."},
    };
    const std::atomic<bool> cancel{false};
    for (const TCase& row : cases) {
        FServer.Set("/file", row.answer);
        Ls::TRelease release;
        release.version = "2.0.1";
        release.url = FServer.Url("/file");
        release.size = row.size;
        release.sha256 = row.digest;
        // A verified installer of the same version from before is replaced
        // by the attempt, so nothing stale can be started afterwards either.
        std::filesystem::create_directories(UpdateFolder());
        WriteFile(UpdateFolder() + "/Larkspan-Setup-2.0.1.run", "earlier");
        // New for each row, so a message left by the row before cannot satisfy the check.
        std::string error;
        EXPECT_EQ(Ls::DownloadUpdate(release, {}, cancel, error), "") << row.why;
        EXPECT_EQ(error, row.error) << row.why;
        EXPECT_TRUE(FilesLeft().empty()) << row.why;
    }
}

TEST_F(UpdateTest, ServerErrorBodyIsNeverWritten) {
    TTestAnswer missing;
    missing.status = 404;
    missing.body = Payload(100);
    FServer.Set("/gone", missing);
    Ls::TRelease release;
    release.version = "1.0";
    release.url = FServer.Url("/gone");
    release.size = 100;
    // The status alone has to stop this download, before the body can count as a verified
    // installer.
    release.sha256 = Sha256Hex(missing.body); // length and digest would match
    std::int64_t seen = 0;
    const std::atomic<bool> cancel{false};
    std::string error;
    EXPECT_EQ(Ls::DownloadUpdate(
                  release, [&](std::int64_t done, std::int64_t) { seen = done; }, cancel, error),
              "");
    EXPECT_EQ(error, "The update server answered 404.");
    EXPECT_EQ(seen, 100) << "the body is still read and counted";
    // FilesLeft ignores errors when it lists the folder, so a folder that was never made also
    // counts as empty.
    EXPECT_TRUE(FilesLeft().empty());
}

TEST_F(UpdateTest, CancelStopsWithinOneBlock) {
    // Twenty full blocks, far more than the three after which the callback cancels.
    const std::string body = Payload(20 * 65'536);
    Ls::TRelease release = Publish(body);
    TTestAnswer slow;
    slow.body = body;
    // Pieces of one block with a pause before each stretch the transfer to about 600 ms, so plenty
    // of the body is still to come when the cancel is set.
    slow.piece = 65'536;
    slow.pieceDelayMs = 30;
    // Takes the place of the answer that Publish set for this path; the release still fits, since
    // the body is the same.
    FServer.Set("/files/setup-1.4.12", slow);

    std::atomic<bool> cancel{false};
    std::int64_t atCancel = -1;
    std::int64_t last = 0;
    const Ls::TDownloadProgress progress = [&](std::int64_t done, std::int64_t) {
        last = done;
        // Only the first report at or past 196,608 bytes is recorded. A later one would raise last
        // but not atCancel, and the comparison below would fail.
        if (done >= 3 * 65'536 && atCancel < 0) {
            atCancel = done;
            // Stays set for the second download further down, which therefore starts out
            // cancelled.
            cancel = true;
        }
    };
    std::string error;
    EXPECT_EQ(Ls::DownloadUpdate(release, progress, cancel, error), "");
    EXPECT_EQ(error, "Cancelled.");
    EXPECT_EQ(last, atCancel) << "no block was taken after the cancel";
    // Makes sure the cancel came in mid-transfer and not with the last block.
    EXPECT_LT(atCancel, static_cast<std::int64_t>(body.size()));
    EXPECT_TRUE(FilesLeft().empty());

    // A flag set before the start fetches nothing to disk.
    EXPECT_EQ(Ls::DownloadUpdate(release, {}, cancel, error), "");
    EXPECT_EQ(error, "Cancelled.");
    EXPECT_TRUE(FilesLeft().empty());
}

TEST_F(UpdateTest, UnsafeOrUnwritableTargetsAreRefused) {
    const Ls::TRelease good = Publish(Payload(10));
    const std::atomic<bool> cancel{false};
    std::string error;

    // The version names a file; it may not climb out of the update folder.
    Ls::TRelease climbing = good;
    // Address, size and digest stay valid, so the refusal can only come from the version.
    climbing.version = "../../escape";
    EXPECT_EQ(Ls::DownloadUpdate(climbing, {}, cancel, error), "");
    EXPECT_EQ(error, "The update server sent an unexpected answer.");
    EXPECT_FALSE(std::filesystem::exists(FTemp + "/escape.run"));

    // A folder of that name that is not a private folder of ours is not used.
    std::filesystem::create_directories(std::filesystem::path(UpdateFolder()).parent_path());
    // The link leads to a folder that mkdtemp made for this user alone, so owner and permissions
    // behind it are in order and only the link itself gives a reason to refuse. create_symlink
    // throws if the name exists, so the refused call above must not have made the folder.
    std::filesystem::create_symlink(FTemp, UpdateFolder());
    EXPECT_EQ(Ls::DownloadUpdate(good, {}, cancel, error), "");
    EXPECT_FALSE(error.empty());
    // Here the installer would have landed if the link had been followed.
    EXPECT_FALSE(std::filesystem::exists(FTemp + "/Larkspan-Setup-1.4.12.run"));
}

// "Larkspan Update" in the shared temporary folder, where any user can make
// that name first, neither blocks the download nor leads it elsewhere: the
// installer goes to the user's own cache folder.
TEST_F(UpdateTest, WhatOthersLeftInTheTemporaryFolderIsNotUsed) {
    // One release serves all rows; its 70,000 bytes take more than one block.
    const Ls::TRelease release = Publish(Payload(70'000));
    const std::string squatted = FTemp + "/Larkspan Update";
    const std::string elsewhere = FTemp + "/elsewhere";
    const struct TCase {
        const char* what;
        // Puts the obstacle in place. It runs inside the loop, after the cleanup, because each row
        // needs the same name for something else.
        std::function<void()> make;
        bool needsRoot;
    } cases[] = {
        {"a link to another folder", [&] { std::filesystem::create_directory_symlink(elsewhere, squatted); },
         false},
        {"another user's open folder",
         [&] {
             std::filesystem::create_directory(squatted);
             // A failed ASSERT leaves only this lambda, not the test; the loop would go on with
             // the download.
             ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
             std::filesystem::permissions(squatted, std::filesystem::perms::all);
         },
         true},
        {"a file", [&] { WriteFile(squatted, "not a folder"); }, false},
    };
    const std::atomic<bool> cancel{false};
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.what);
        // Without root the row is passed over without a word, so a pass by an ordinary user does
        // not cover the folder of another user.
        if (row.needsRoot && ::geteuid() != 0) continue; // only root can give a folder away
        // Each row starts without a cache folder, so the installer found later is from this row.
        // For a link, remove_all deletes the link and not what it points to.
        std::filesystem::remove_all(FTemp + "/cache");
        std::filesystem::remove_all(elsewhere);
        std::filesystem::remove_all(squatted);
        // Has to exist before make() runs, or the link would lead nowhere and could not catch a
        // stray file.
        std::filesystem::create_directory(elsewhere);
        row.make();

        std::string error;
        const std::string path = Ls::DownloadUpdate(release, {}, cancel, error);
        EXPECT_EQ(path, UpdateFolder() + "/Larkspan-Setup-1.4.12.run") << error;
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        // symlink_status does not follow links, so only a real folder is looked into here. The
        // link row is covered by the check on elsewhere, and a plain file has nothing to list.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(squatted))) {
            EXPECT_TRUE(std::filesystem::is_empty(squatted));
        }
    }
}

// The cache folder follows the base directory rules: XDG_CACHE_HOME when it
// is an absolute path, else ~/.cache; missing folders on the way are made,
// the last one private.
TEST_F(UpdateTest, InstallersGoToTheUsersCacheFolder) {
    const Ls::TRelease release = Publish(Payload(10));
    // Not created here: the download has to make this folder as well as .cache and Larkspan below
    // it.
    const std::string home = FTemp + "/home";
    // Moves the fallback under the test's own folder, so the rows without a usable XDG_CACHE_HOME
    // stay out of the real home.
    Ls::Test::TScopedEnv homeVar("HOME", home);
    const struct {
        std::optional<std::string> cacheHome;
        std::string folder;
    } cases[] = {
        {FTemp + "/deep/er/cache", FTemp + "/deep/er/cache/Larkspan"},
        {std::nullopt, home + "/.cache/Larkspan"},
        {"", home + "/.cache/Larkspan"},
        {"relative/cache", home + "/.cache/Larkspan"},
    };
    const std::atomic<bool> cancel{false};
    // The last three rows share one folder, so the second and third of them find it with an
    // installer inside and must accept both.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.folder);
        // Overwrites the value that SetUp gave, so UpdateFolder() no longer names the right place
        // and each row brings its own folder.
        FCacheVar->Set(row.cacheHome);
        std::string error;
        EXPECT_EQ(Ls::DownloadUpdate(release, {}, cancel, error),
                  row.folder + "/Larkspan-Setup-1.4.12.run")
            << error;
        struct stat facts {};
        ASSERT_EQ(stat(row.folder.c_str(), &facts), 0);
        // All nine permission bits are compared: the owner must have full access and nobody else
        // any.
        EXPECT_EQ(facts.st_mode & 0777, 0700u);
    }
}

} // namespace
} // namespace Ls::Test
