// Version order, the feed and the plain HTTP fetch with its error texts.

#include <atomic>
#include <chrono>
#include <thread>

#include "LsUpdateFixture.h"
#include "core/LsApp.h"

namespace Ls::Test {
namespace {

// Registered without a query: the test server cuts the target at "?" before it looks up the
// answer, so "/api/desktop/latest?platform=linux" finds this entry.
const std::string FeedPath = "/api/desktop/latest";

TEST(CompareVersionsTest, OrdersDottedNumbers) {
    struct TCase {
        const char* a;
        const char* b;
        // Compared for equality, so the result must be exactly -1, 0 or 1 and not just have the
        // right sign.
        int expected;
    };
    const TCase cases[] = {
        // missing parts count as 0
        {"1.2", "1.2.0", 0},
        {"1.2.0.0", "1.2", 0},
        {"", "0", 0},
        {"", "0.0.1", -1},
        // numbers, not text
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"2.0", "10.0", -1},
        // blanks at the ends are trimmed
        {" 1.2 ", "1.3", -1},
        {"\t1.3\n", "1.3", 0},
        // a part that is not a number is 0
        {"2.0-beta", "2.0", 0},
        {"2.x", "2.0", 0},
        {"1.2.", "1.2", 0},
        {"1..2", "1.0.2", 0},
        {"99999999999.1", "0.1", 0}, // beyond 32 bits: not a number
    };
    // Each row is checked in both orders, so swapping the arguments must negate the result: "1.10"
    // against "1.9" gives 1, "1.9" against "1.10" gives -1, and equal versions give 0 both ways.
    for (const TCase& row : cases) {
        EXPECT_EQ(Ls::CompareVersions(row.a, row.b), row.expected) << row.a << " vs " << row.b;
        EXPECT_EQ(Ls::CompareVersions(row.b, row.a), -row.expected) << row.b << " vs " << row.a;
    }
}

TEST_F(UpdateTest, FeedWithReleaseIsReadAndAskedForLinux) {
    // The fixture has made this server's base the update server base. A release URL has to lie
    // under it, or the check refuses the release.
    const std::string url = FServer.Base() + "files/Larkspan-1.4.12.run";
    TTestAnswer answer;
    answer.body = FeedJson("1.4.12", url, 5'000'000, std::string(64, 'a'));
    FServer.Set(FeedPath, answer);

    Ls::TRelease release;
    // A leftover value, so that the comparison below shows the call really wrote the field.
    release.version = "stale";
    std::string error;
    ASSERT_TRUE(Ls::CheckForUpdate({}, release, error)) << error;
    EXPECT_EQ(release.version, "1.4.12");
    // FeedJson puts the same build, beta flag and notes into each feed it makes: 412, true and the
    // two-line text.
    EXPECT_EQ(release.build, 412);
    EXPECT_TRUE(release.beta);
    EXPECT_EQ(release.url, url);
    EXPECT_EQ(release.size, 5'000'000);
    EXPECT_EQ(release.sha256, std::string(64, 'a'));
    EXPECT_EQ(release.notes, "Faster.\nSafer.");

    // The server stores the target as it was sent, query included, so this also proves that the
    // platform is asked for and that one check makes exactly one request.
    const auto requests = FServer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/desktop/latest?platform=linux");
    EXPECT_EQ(requests[0].userAgent, "Larkspan/" + Ls::AppVersion() + " (Linux)");
}

// The digest is compared as text with the lower-case form Sha256Hex gives, so the check has to
// fold the case while it reads the feed.
TEST_F(UpdateTest, UpperCaseDigestIsAcceptedInLowerCase) {
    const std::string digest = Sha256Hex("x");
    std::string upper = digest;
    // The cast to unsigned char comes first because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    TTestAnswer answer;
    // Size 1 is the true length of "x", but nothing is served at this URL: the check reads the
    // feed and does not need the installer.
    answer.body = FeedJson("2.0", FServer.Base() + "files/a.run", 1, upper);
    FServer.Set(FeedPath, answer);

    Ls::TRelease release;
    std::string error;
    ASSERT_TRUE(Ls::CheckForUpdate({}, release, error)) << error;
    EXPECT_EQ(release.sha256, digest);
}

TEST_F(UpdateTest, FeedStatusDecides) {
    // 404: nothing is published, which is not an error.
    Ls::TRelease release;
    // No answer is set for the feed path yet, so the server falls back to its 404. The old version
    // must be cleared, since an empty version together with true is how "no release" is told.
    release.version = "stale";
    std::string error;
    EXPECT_TRUE(Ls::CheckForUpdate({}, release, error)) << error;
    EXPECT_TRUE(release.version.empty());

    // The body is a feed that would be accepted with status 200, so the refusal can come from the
    // status alone.
    TTestAnswer failing;
    failing.status = 500;
    failing.body = FeedJson("9.9", FServer.Base() + "x", 1, std::string(64, 'a'));
    FServer.Set(FeedPath, failing);
    EXPECT_FALSE(Ls::CheckForUpdate({}, release, error));
    EXPECT_EQ(error, "The update server answered 500.");
    EXPECT_TRUE(release.version.empty());
}

TEST_F(UpdateTest, FeedAnswerIsCappedAtOneMebibyte) {
    // Padding with blanks keeps the JSON valid at any size.
    std::string feed = FeedJson("1.0", FServer.Base() + "a.run", 10, std::string(64, 'b'));
    TTestAnswer answer;
    // The blanks fill the body up to 1,048,576 bytes whatever the length of the feed, which
    // changes with the server's port.
    answer.body = feed + std::string(1'048'576 - feed.size(), ' ');
    FServer.Set(FeedPath, answer);
    Ls::TRelease release;
    std::string error;
    EXPECT_TRUE(Ls::CheckForUpdate({}, release, error)) << "exactly 1 MiB is allowed: " << error;

    // One blank more makes 1,048,577 bytes. The Content-Length header grows with it, because the
    // server takes the length from the body.
    answer.body += " ";
    FServer.Set(FeedPath, answer);
    EXPECT_FALSE(Ls::CheckForUpdate({}, release, error));
    // Going over the cap gives the same text as a set cancel flag, so callers can't tell the two
    // apart by the message.
    EXPECT_EQ(error, "Cancelled.");
    // The release object still carries the result of the accepted feed above; an empty version
    // shows that a failed check clears it.
    EXPECT_TRUE(release.version.empty());
}

// All these refusals share one error text, so the row's reason is printed with each check to show
// which case broke.
TEST_F(UpdateTest, UnacceptableReleasesAreRefused) {
    const std::string base = FServer.Base();
    const std::string digest = std::string(64, 'c');
    struct TCase {
        const char* why;
        std::string body;
    };
    // Up to the size row, each feed is well formed except for the one value named in its first
    // column. The text size is written by hand because FeedJson takes the size as an integer. The
    // last two rows are not a feed object at all.
    const TCase cases[] = {
        {"63-character digest", FeedJson("1.0", base + "a.run", 10, std::string(63, 'c'))},
        {"65-character digest", FeedJson("1.0", base + "a.run", 10, std::string(65, 'c'))},
        {"size 0", FeedJson("1.0", base + "a.run", 0, digest)},
        {"negative size", FeedJson("1.0", base + "a.run", -5, digest)},
        {"no version", FeedJson("", base + "a.run", 10, digest)},
        {"no url", FeedJson("1.0", "", 10, digest)},
        {"foreign host", FeedJson("1.0", "https://elsewhere.example/a.run", 10, digest)},
        {"same host, other port", FeedJson("1.0", "http://127.0.0.1:1/a.run", 10, digest)},
        {"version that is a path", FeedJson("../../bin/x", base + "a.run", 10, digest)},
        {"size as text",
         R"({"version":"1.0","url":")" + base + R"(a","size":"10","sha256":")" + digest + R"("})"},
        {"not an object", R"(["1.0"])"},
        {"not JSON", "<html>maintenance</html>"},
    };
    for (const TCase& row : cases) {
        TTestAnswer answer;
        answer.body = row.body;
        FServer.Set(FeedPath, answer);
        // Release and error are new in each round, so neither a version nor a message from the row
        // before can make a check pass.
        Ls::TRelease release;
        std::string error;
        EXPECT_FALSE(Ls::CheckForUpdate({}, release, error)) << row.why;
        EXPECT_EQ(error, "The update server sent an unexpected answer.") << row.why;
        EXPECT_TRUE(release.version.empty()) << row.why;
    }
}

TEST_F(UpdateTest, FeedSwitchReplacesAddressAndAllowsAnyUrl) {
    // Without the switch this address would be refused as a foreign host, as the table of
    // unacceptable releases shows.
    const std::string foreign = "https://mirror.example/a.run";
    TTestAnswer answer;
    answer.body = FeedJson("3.1", foreign, 10, std::string(64, 'd'));
    FServer.Set("/custom/feed.json", answer);
    // The base points at a port where nothing answers: only the switch can
    // have found the feed.
    Ls::SetUpdateServerBase("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/");
    Ls::TRelease release;
    std::string error;
    ASSERT_TRUE(Ls::CheckForUpdate(FServer.Url("/custom/feed.json"), release, error)) << error;
    EXPECT_EQ(release.url, foreign);
    // The address from the switch is requested as it stands, with no platform query added. The
    // call to at() throws if no request arrived, instead of reading past the end.
    EXPECT_EQ(FServer.Requests().at(0).target, "/custom/feed.json");
}

TEST_F(UpdateTest, UnreachableServerIsNoConnection) {
    // The port was bound for a moment and then closed, so the connection is refused quickly and
    // the test need not wait for a timeout.
    const int port = ClosedLoopbackPort();
    Ls::SetUpdateServerBase("http://127.0.0.1:" + std::to_string(port) + "/");
    Ls::TRelease release;
    std::string error;
    EXPECT_FALSE(Ls::CheckForUpdate({}, release, error));
    // The text names the host without its port.
    EXPECT_EQ(error, "No connection to 127.0.0.1.");

    // The shipped base names its own host in the same text.
    Ls::SetUpdateServerBase("https://updates.larkspan.app/");
    // Both start values differ from the results expected below (0 and -1), so the checks prove
    // that a failed fetch sets them itself.
    int status = -5;
    std::int64_t length = 0;
    EXPECT_FALSE(
        Ls::FetchUrl("http://127.0.0.1:" + std::to_string(port) + "/x", status, length, {}, error));
    EXPECT_EQ(error, "No connection to updates.larkspan.app.");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(length, -1);
}

TEST_F(UpdateTest, OtherFailuresCarryTheirCode) {
    TTestAnswer loop;
    // The path redirects to itself, so following it never ends and the limit on redirects has to
    // stop it.
    loop.status = 302;
    loop.headers = {"Location: /loop"};
    FServer.Set("/loop", loop);
    int status = 0;
    std::int64_t length = 0;
    std::string error;
    EXPECT_FALSE(Ls::FetchUrl(FServer.Url("/loop"), status, length, {}, error));
    EXPECT_EQ(error, "Connection error 47."); // curl: too many redirects

    TTestAnswer garbage;
    // A raw answer replaces the status line, headers and body, so the client gets bytes with no
    // HTTP status line.
    garbage.raw = "this is not HTTP at all\r\n\r\n";
    FServer.Set("/garbage", garbage);
    EXPECT_FALSE(Ls::FetchUrl(FServer.Url("/garbage"), status, length, {}, error));
    EXPECT_EQ(error, "Connection error 1."); // curl: an HTTP/0.9 answer is refused

    // Only http and https are spoken, even when a switch asks otherwise.
    EXPECT_FALSE(Ls::FetchUrl("file:///etc/passwd", status, length, {}, error));
    EXPECT_EQ(error, "Connection error 1."); // curl: unsupported protocol
}

TEST_F(UpdateTest, FetchReportsStatusLengthAndBlocks) {
    TTestAnswer answer;
    // 200,000 bytes span several 64 KiB blocks, and Payload varies from block to block, so a lost,
    // repeated or swapped block changes the comparison.
    answer.body = Payload(200'000);
    FServer.Set("/big", answer);
    TTestAnswer moved;
    moved.status = 302;
    moved.headers = {"Location: /big"};
    FServer.Set("/moved", moved);

    // The second path reaches the same body through a redirect; status and length must then be
    // those of the final answer, not the 302.
    for (const char* path : {"/big", "/moved"}) {
        int status = 0;
        std::int64_t length = 0;
        std::string body;
        std::size_t largest = 0;
        // The sink reads status through its reference while FetchUrl is still running, so status
        // has to be written before the first block is handed over.
        const Ls::TFetchSink sink = [&](const std::uint8_t* data, std::size_t count) {
            EXPECT_EQ(status, 200) << "status known before the first block";
            largest = std::max(largest, count);
            body.append(reinterpret_cast<const char*>(data), count);
            return true;
        };
        std::string error;
        ASSERT_TRUE(Ls::FetchUrl(FServer.Url(path), status, length, sink, error)) << error;
        EXPECT_EQ(status, 200) << path;
        EXPECT_EQ(length, 200'000) << path;
        // Compared inside EXPECT_TRUE so that a failure doesn't print 200,000 bytes of binary
        // data.
        EXPECT_TRUE(body == answer.body) << path;
        // No block handed to the sink may be larger than 64 KiB, which is 65,536 bytes.
        EXPECT_LE(largest, 65'536u) << path;
    }
}

TEST_F(UpdateTest, StallsEndTheRequestButSlowSteadyTransfersFinish) {
    // The server resumes after its pause and would answer in full: only the
    // stall rule can make these requests fail.
    const Ls::TUpdateTimeouts stallAfterHalfASecond{15'000, 500};
    // Silent for 5 s before the first byte, ten times the 500 ms stall time.
    TTestAnswer silentServer;
    silentServer.body = "late";
    silentServer.stallBeforeAnswer = true;
    silentServer.stallMs = 5'000;
    FServer.Set("/silent", silentServer);
    TTestAnswer stallMidway;
    stallMidway.body = Payload(100'000);
    // The head and 30,000 of 100,000 bytes arrive before the silence, so the request fails in the
    // middle of the body.
    stallMidway.stallAfterBytes = 30'000;
    stallMidway.stallMs = 5'000;
    FServer.Set("/stall", stallMidway);
    TTestAnswer slow;
    // Eight pieces of 1,000 bytes with 200 ms before each. Every gap is below the 500 ms limit, so
    // the transfer finishes only if the stall time is counted anew when data arrives.
    slow.body = Payload(8'000);
    slow.piece = 1'000;
    slow.pieceDelayMs = 200; // 1.6 s in all, three times the stall time
    FServer.Set("/slow", slow);

    int status = 0;
    std::int64_t length = 0;
    std::string error;
    EXPECT_FALSE(
        Ls::FetchUrl(FServer.Url("/silent"), status, length, {}, error, stallAfterHalfASecond));
    // The same silence has two texts: before any answer it counts as no connection, after part of
    // the body as an interruption.
    EXPECT_EQ(error, "No connection to 127.0.0.1.");
    EXPECT_FALSE(
        Ls::FetchUrl(FServer.Url("/stall"), status, length, {}, error, stallAfterHalfASecond));
    EXPECT_EQ(error, "The connection was interrupted.");

    std::string body;
    const Ls::TFetchSink sink = [&](const std::uint8_t* data, std::size_t count) {
        body.append(reinterpret_cast<const char*>(data), count);
        return true;
    };
    EXPECT_TRUE(
        Ls::FetchUrl(FServer.Url("/slow"), status, length, sink, error, stallAfterHalfASecond))
        << error;
    EXPECT_TRUE(body == slow.body);
}

TEST_F(UpdateTest, CancelEndsARequestStillWaitingForItsAnswer) {
    // The server would answer in full after its pause: only the cancel flag
    // can make the request fail.
    TTestAnswer silentServer;
    silentServer.body = "late";
    silentServer.stallBeforeAnswer = true;
    silentServer.stallMs = 5'000;
    FServer.Set("/silent", silentServer);
    // Written by the second thread while FetchUrl reads it, hence atomic.
    std::atomic<bool> cancel{false};
    // The 200 ms let the request reach the server and start waiting, so the flag is raised in the
    // middle of the wait and not before the call.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    int status = 0;
    std::int64_t length = 0;
    std::string error;
    // EXPECT and not ASSERT: an early return would skip the join below, and destroying a thread
    // that is still joinable ends the program.
    EXPECT_FALSE(Ls::FetchUrl(FServer.Url("/silent"), status, length, {}, error, {}, &cancel));
    EXPECT_EQ(error, "Cancelled.");
    canceller.join();
}

TEST_F(UpdateTest, BodyCutShortIsInterrupted) {
    TTestAnswer cut;
    cut.body = Payload(50'000);
    // The head promises 80,000 bytes but the server closes after 50,000, so the client sees the
    // end too early.
    cut.declaredLength = 80'000;
    FServer.Set("/cut", cut);
    int status = 0;
    std::int64_t length = 0;
    std::string error;
    EXPECT_FALSE(Ls::FetchUrl(FServer.Url("/cut"), status, length, {}, error));
    EXPECT_EQ(error, "The connection was interrupted.");
    // Status and length were taken from the head and stay set although the fetch fails; the length
    // is the promised one, not the count received.
    EXPECT_EQ(status, 200);
    EXPECT_EQ(length, 80'000);
}

} // namespace
} // namespace Ls::Test
