// File copies: resumable downloads, files changing on either side while they
// are copied, a link lost part-way, space holds, copy errors and progress.

#include "PairSyncFixture.h"

#include <sys/resource.h>

#include <csignal>
#include <functional>

#include "crypto/LsJson.h"
#include "sync/LsSyncConst.h"
#include "sync/LsSyncTexts.h"

namespace Ls::Test {
namespace {

using PairSyncCopy = PairSyncFixture;

// Builds text that depends only on size and seed, so a test can make the expected content again
// instead of storing it. The i / 251 term shifts the pattern every 251 bytes: with seed 'a', byte
// 251 is 'q', where i * 7 alone would give 'p'. Data resumed at a wrong offset is therefore likely
// to differ from the original. With later seeds such as 'p' the sum can pass 127, so treat the
// result as bytes, not as readable letters.
std::string Pattern(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
    }
    return text;
}

// The fallback of -1 keeps a request without an offset from passing as a read that starts at 0.
std::int64_t Offset(const TJson& request) { return JsonInt(&request, "offset", -1); }

// Returns the first request with this op, in the order the phone received them, or null if there
// was none. The pointer refers into run.requests, so it must not be used after that run is
// reassigned or destroyed.
const TJson* FindRequest(const TRunResult& run, const std::string& op) {
    for (const TJson& request : run.requests) {
        if (JsonStr(&request, "op") == op) return &request;
    }
    return nullptr;
}

// The link drops after 400000 of 1000000 bytes, which is eight parts of 50000. The failed run must
// leave those bytes in a temporary, and the next run must ask only for the other 600000.
TEST_F(PairSyncCopy, InterruptedDownloadResumesFromWhereItStopped) {
    const std::string content = Pattern(1000000, 'a');
    PutPhone("big.bin", content, T0);
    Phone->SetPartSize(50000);
    Phone->DropAfterBytes(400000, "Docs/big.bin");
    TRunResult run = Sync();
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.state.status, "Connection lost");
    EXPECT_EQ(run.state.lastSync, 0);
    EXPECT_FALSE(LocalHas("big.bin"));
    // The temporary's name is made from the phone path and the listed size and mtime, here ending
    // in "1000000-1700000000000.tmp". This ties the partial data to one version of the file.
    const std::string temp =
        LocalFile(DownloadTempPrefix("Docs/big.bin") + "1000000-" + std::to_string(T0) + ".tmp");
    ASSERT_TRUE(std::filesystem::exists(temp));
    EXPECT_EQ(std::filesystem::file_size(temp), 400000u);

    run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    const TJson* read = FindRequest(run, "read");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Offset(*read), 400000);
    EXPECT_EQ(ReadText(LocalFile("big.bin")), content);
    EXPECT_FALSE(std::filesystem::exists(temp));
    ASSERT_FALSE(run.progress.empty());
    // Progress counts the whole file, including the 400000 bytes that were already here before
    // this run.
    EXPECT_EQ(run.progress.back().doneBytes, 1000000);
}

// The second version has another size and another mtime, so the 400000 bytes kept from the first
// one belong to a different temporary name. Resuming from them would join two versions into one
// file.
TEST_F(PairSyncCopy, InterruptedDownloadOfAChangedFileStartsAgain) {
    PutPhone("big.bin", Pattern(1000000, 'a'), T0);
    Phone->SetPartSize(50000);
    Phone->DropAfterBytes(400000, "Docs/big.bin");
    EXPECT_FALSE(Sync().ok);
    const std::string content = Pattern(900000, 'k');
    PutPhone("big.bin", content, T0 + 60000);
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    const TJson* read = FindRequest(run, "read");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Offset(*read), 0);
    EXPECT_EQ(ReadText(LocalFile("big.bin")), content);
    // The old version's temporary is gone too.
    EXPECT_EQ(FilesBelow(Temp / "local"), std::vector<std::string>{"big.bin"});
}

// The planted temporary has exactly the name that a real one for this version would have, with
// size 5 and mtime T0. Only its length of 20 bytes shows that it cannot be a beginning of the
// file.
TEST_F(PairSyncCopy, TemporaryLargerThanTheFileIsNotResumed) {
    PutPhone("f.bin", "12345", T0);
    WriteText(LocalFile(DownloadTempPrefix("Docs/f.bin") + "5-" + std::to_string(T0) + ".tmp"),
              "this is far too long");
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(Offset(*FindRequest(run, "read")), 0);
    EXPECT_EQ(ReadText(LocalFile("f.bin")), "12345");
}

// The run has listed b.txt before a.bin is copied, and b.txt is replaced while a.bin is on its
// way. Both texts are 14 bytes long, so the size gives nothing away and the mtime, 30 seconds
// later, is what differs from the listing.
TEST_F(PairSyncCopy, PhoneFileChangingBeforeItsTurnIsNotTaken) {
    PutPhone("a.bin", Pattern(300000, 'a'), T0);
    PutPhone("b.txt", "listed version", T0);
    Phone->SetPartSize(100000);
    // a.bin travels in several parts and the hook can be called more than once for it. The flag
    // makes the replacement happen a single time.
    bool changed = false;
    Phone->OnTransfer = [&](const std::string& op, const std::string& path, std::int64_t) {
        if (op == "read" && path == "Docs/a.bin" && !changed) {
            changed = true;
            PutPhone("b.txt", "newer version!", T0 + 30000);
        }
    };
    TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(run.HasEvent("\"b.txt\" changed on the iPhone while copying. It will be copied "
                             "again."))
        << run.Texts();
    EXPECT_FALSE(LocalHas("b.txt"));
    EXPECT_EQ(FilesBelow(Temp / "local"), std::vector<std::string>{"a.bin"});
    // rfind with position 0 matches only at the start, so this is a prefix test. The text after
    // the prefix holds the time of the run and is not compared.
    EXPECT_EQ(run.state.status.rfind("Synced with warnings at ", 0), 0u);
    Phone->OnTransfer = nullptr;
    run = Sync();
    EXPECT_EQ(ReadText(LocalFile("b.txt")), "newer version!");
}

// The local file is rewritten after the run has decided to replace it but before the download is
// put in place. The run must notice this at the end of the copy and leave the new local text
// alone.
TEST_F(PairSyncCopy, FileChangedHereDuringItsDownloadIsNotOverwritten) {
    PutPhone("doc.txt", Pattern(200000, 'a'), T0);
    ASSERT_TRUE(Sync().ok);
    const std::string phoneVersion = Pattern(250000, 'p');
    PutPhone("doc.txt", phoneVersion, T0 + 60000);
    Phone->SetPartSize(50000);
    bool edited = false;
    Phone->OnTransfer = [&](const std::string& op, const std::string&, std::int64_t) {
        if (op == "read" && !edited) {
            edited = true;
            PutLocal("doc.txt", "typed here meanwhile", T0 + 70000);
        }
    };
    // Sync passes this fixed time on as the run's clock, which makes the conflict name expected
    // further down predictable.
    FixedNow = T0;
    TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(ReadText(LocalFile("doc.txt")), "typed here meanwhile");
    EXPECT_TRUE(run.HasEvent("\"doc.txt\" changed on this computer while copying. It was not "
                             "replaced; the next sync compares both versions again."))
        << run.Texts();
    EXPECT_FALSE(run.HasEvent("Copied from the iPhone: doc.txt"));
    // The base still holds the old version: the next run sees both changed and
    // keeps both.
    Phone->OnTransfer = nullptr;
    run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(ReadText(LocalFile("doc.txt")), "typed here meanwhile");
    EXPECT_EQ(ReadText(PhoneFile("doc.txt")), "typed here meanwhile");
    // The colon in the device name "Anna: iPhone" becomes an underscore in the file name. The
    // local text, ten seconds newer than the phone's version, keeps the plain name on both sides,
    // and the phone's version survives under this one.
    const std::string conflict = "doc (conflict Anna_ iPhone " + ConflictTimeText(T0) + ").txt";
    EXPECT_EQ(ReadText(LocalFile(conflict)), phoneVersion);
}

// Uploads run before downloads, so up.txt and a.txt are finished when the link drops inside b.txt.
// Finished copies must be in the base even though the run fails, or the next run could not tell
// them from new files.
TEST_F(PairSyncCopy, LostLinkKeepsWhatWasDoneAndTheNextRunDoesTheRest) {
    PutPhone("a.txt", "aaa", T0);
    PutPhone("b.txt", "bbb", T0);
    PutPhone("c.txt", "ccc", T0);
    PutLocal("up.txt", "up", T0);
    Phone->DropAfterBytes(1, "Docs/b.txt");
    TRunResult run = Sync();
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.state.status, "Connection lost");
    // A failed run does not count as a sync, even though two of its files were copied.
    EXPECT_EQ(run.state.lastSync, 0);
    const TBase base = Store->LoadBase(PairId);
    EXPECT_TRUE(base.count("up.txt"));
    EXPECT_TRUE(base.count("a.txt"));
    EXPECT_FALSE(base.count("b.txt"));
    EXPECT_FALSE(base.count("c.txt"));
    ASSERT_FALSE(run.progress.empty());
    EXPECT_FALSE(run.progress.back().active);

    run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.Count("read"), 2);
    EXPECT_EQ(run.Count("write"), 0);
    const TJson* plan = FindRequest(run, "plan");
    ASSERT_NE(plan, nullptr);
    // Only b.txt and c.txt are left, at 3 bytes each, so the plan announces 2 files and 6 bytes.
    EXPECT_EQ(JsonInt(plan, "files"), 2);
    EXPECT_EQ(JsonInt(plan, "bytes"), 6);
    EXPECT_EQ(ReadText(LocalFile("c.txt")), "ccc");
}

// The phone has 10 usable bytes above the reserve while up.bin alone needs 2000. The event shows
// whole KB rounded down, hence 1 KB needed and 0 KB available. The shortage holds back only what
// goes to the phone.
TEST_F(PairSyncCopy, UploadsWaitForSpaceWhileDownloadsRun) {
    Phone->SetFreeSpace(SyncSpaceReserve + 10);
    PutLocal("up.bin", Pattern(2000, 'u'), T0);
    PutLocal("both.txt", "mine", T0);
    PutPhone("both.txt", "theirs!", T0 + 9000);
    PutPhone("down.bin", "down", T0);
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(ReadText(LocalFile("down.bin")), "down");
    EXPECT_FALSE(PhoneHas("up.bin"));
    EXPECT_EQ(run.Count("move"), 0); // the conflict waits too
    EXPECT_TRUE(run.HasEvent("Not enough space on the iPhone: 1 KB needed, 0 KB available. "
                             "Nothing is copied to the iPhone until there is space."))
        << run.Texts();
    EXPECT_EQ(run.state.status.rfind("Synced with warnings at ", 0), 0u);
    // The plan counts just down.bin, because the held uploads will not move in this run.
    EXPECT_EQ(JsonInt(FindRequest(run, "plan"), "files"), 1);
}

TEST_F(PairSyncCopy, DownloadsWaitForSpaceHere) {
    // Sync hands this value to the fault file system as its free space. It leaves 1 usable byte
    // above the reserve for a download of 4 bytes, and both amounts round down to 0 KB in the
    // event.
    LocalFreeBytes = [](const std::string&) { return SyncSpaceReserve + 1; };
    PutPhone("down.bin", "down", T0);
    PutLocal("up.txt", "up", T0);
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_FALSE(LocalHas("down.bin"));
    EXPECT_TRUE(PhoneHas("up.txt"));
    EXPECT_TRUE(run.HasEvent("Not enough space on this computer: 0 KB needed, 0 KB available."))
        << run.Texts();
}

// Pairs the error word that the phone answers with the complete event text expected for it.
struct TCopyErrorRow {
    const char* word;
    const char* text;
};

// One refused file must not fail the run. It stays out of step instead, so the same up.txt is
// tried again for each row and finally goes through in the run that tests the download error.
TEST_F(PairSyncCopy, CopyErrorsAreWarningsAndTriedAgain) {
    const std::vector<TCopyErrorRow> uploads = {
        {"noSpace", "Not enough space on the iPhone for \"up.txt\"."},
        {"failed", "Could not copy \"up.txt\" to the iPhone: failed."},
    };
    PutLocal("up.txt", "u", T0);
    for (const TCopyErrorRow& row : uploads) {
        Phone->InjectError("Docs/up.txt", row.word);
        const TRunResult run = Sync();
        ASSERT_TRUE(run.ok);
        EXPECT_TRUE(run.HasEvent(row.text)) << run.Texts();
        EXPECT_EQ(run.state.status.rfind("Synced with warnings at ", 0), 0u);
        // An injected error would otherwise still stand in the next round and in the runs after
        // the loop.
        Phone->ClearErrors();
    }
    PutPhone("down.txt", "d", T0);
    Phone->InjectError("Docs/down.txt", "failed");
    TRunResult run = Sync();
    EXPECT_TRUE(run.HasEvent("Could not copy \"down.txt\" from the iPhone: failed."))
        << run.Texts();
    Phone->ClearErrors();
    run = Sync();
    EXPECT_EQ(ReadText(LocalFile("down.txt")), "d");
    EXPECT_EQ(ReadText(PhoneFile("up.txt")), "u");
    EXPECT_EQ(run.state.status.rfind("Synced at ", 0), 0u);
}

// A disk that fills part-way through a copy, as a limit on the size of the
// files this process writes: the write fails with EFBIG where a full disk
// gives ENOSPC, on the same path through the large file's writer thread.
class TFileSizeLimit {
public:
    // Lowers only the soft limit and keeps the hard one, because an unprivileged process may raise
    // its soft limit again but not its hard limit. The limit holds for the whole process, so keep
    // the object's scope down to the run under test.
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        // By default SIGXFSZ ends the process. Ignoring it turns the oversized write into an
        // ordinary error, and this has to be in place before the limit is lowered.
        FOldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FOld;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        // The limit goes back first, so that no write can meet the low limit with the signal's old
        // action restored.
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldSignal);
    }
    // A copy would restore the limit a second time, possibly while another object still relies on
    // its own.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldSignal)(int) = nullptr;
};

// The new version has 12 MiB and the limit is 5 MiB, so the write breaks off well inside the file.
// The old content must stay under its name until a complete download can replace it.
TEST_F(PairSyncCopy, AWriteThatFailsPartWayKeepsTheOldVersionAndIsTriedAgain) {
    PutPhone("big.bin", "old", T0);
    PutLocal("big.bin", "old", T0);
    ASSERT_TRUE(Sync().ok);
    // Large enough for the writer thread and its whole aligned blocks.
    const std::string content = Pattern(12 << 20, 'b');
    PutPhone("big.bin", content, T0 + 60000);
    TRunResult run;
    {
        // The inner block ends the limit before the checks and before the second run, which has to
        // write all 12 MiB.
        const TFileSizeLimit limit(5 << 20);
        run = Sync();
    }
    ASSERT_TRUE(run.ok);
    // Only the beginning is compared; the reason after the colon is left open.
    EXPECT_NE(run.Texts().find("Could not copy \"big.bin\" from the iPhone: "), std::string::npos)
        << run.Texts();
    EXPECT_EQ(run.state.status.rfind("Synced with warnings at ", 0), 0u) << run.state.status;
    EXPECT_EQ(ReadText(LocalFile("big.bin")), "old");
    // Nothing but the old version and a temporary the next run resumes or removes.
    for (const std::string& file : FilesBelow(Temp / "local")) {
        EXPECT_TRUE(file == "big.bin" || IsSyncTempName(file)) << file;
    }

    run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_EQ(ReadText(LocalFile("big.bin")), content);
    EXPECT_EQ(FilesBelow(Temp / "local"), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(run.state.status.rfind("Synced at ", 0), 0u) << run.Texts();
}

// Local faults during a download, by path through the fault wrapper: the
// file here stays whole in its old version, nothing partial is left beside
// it, the warning says what happened, and the next run copies the file.
TEST_F(PairSyncCopy, LocalFaultsDuringADownloadLeaveTheOldFileWhole) {
    const std::string locked = "\"doc.txt\" is open in another program. It will be updated later.";
    struct TCase {
        const char* name;
        std::function<void(TFaultFs&)> rule;
        std::string warning;
    };
    // Each row sets one fault and names the warning it must cause. A failed rename and a failed
    // flush both report the file as open in another program, while a disk that is full after 1000
    // of the 5000 bytes reports a write error.
    const TCase cases[] = {
        {"the final rename fails",
         [&](TFaultFs& f) { f.Fail(TFsOp::Rename, LocalFile("doc.txt")); }, locked},
        {"the flush before it fails", [](TFaultFs& f) { f.Fail(TFsOp::Flush, "*/.lssync-*"); },
         locked},
        {"the disk fills up", [](TFaultFs& f) { f.DiskFullAfter(1000); },
         "Could not copy \"doc.txt\" from the iPhone: localWrite."},
    };
    PutPhone("doc.txt", "old", T0);
    ASSERT_TRUE(Sync().ok);
    std::string held = "old";
    std::int64_t mtime = T0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = Pattern(5000, 'c');
        // From the second case on, the size and text are the same as before, so only the mtime
        // marks the phone's file as changed. It moves on a minute per case: T0 + 60000, T0 +
        // 120000, T0 + 180000.
        PutPhone("doc.txt", content, mtime += 60000);
        c.rule(Fs);
        TRunResult run = Sync();
        // The rules live in the fixture's file system, which all runs of the test share. They have
        // to go before the second run, which must succeed.
        Fs.Clear();
        ASSERT_TRUE(run.ok);
        EXPECT_TRUE(run.HasEvent(c.warning)) << run.Texts();
        EXPECT_EQ(run.state.status.rfind("Synced with warnings at ", 0), 0u);
        EXPECT_EQ(ReadText(LocalFile("doc.txt")), held);
        EXPECT_EQ(FilesBelow(Temp / "local"), std::vector<std::string>{"doc.txt"});
        run = Sync();
        ASSERT_TRUE(run.ok) << run.Texts();
        EXPECT_EQ(ReadText(LocalFile("doc.txt")), content);
        held = content;
    }
}

// Both sides changed since the base, and the phone refuses the move that would set its version
// aside. Without that move an upload would destroy the phone's text, so neither side may be
// touched.
TEST_F(PairSyncCopy, ConflictMoveRefusedKeepsBothSidesAsTheyAre) {
    PutPhone("x.txt", "1", T0);
    ASSERT_TRUE(Sync().ok);
    PutPhone("x.txt", "phone", T0 + 10000);
    PutLocal("x.txt", "local!", T0 + 20000);
    Phone->InjectError("move", "failed");
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(run.HasEvent("Could not keep both versions of \"x.txt\": failed")) << run.Texts();
    EXPECT_EQ(ReadText(PhoneFile("x.txt")), "phone");
    EXPECT_EQ(ReadText(LocalFile("x.txt")), "local!");
}

TEST_F(PairSyncCopy, ProgressBeforeAndAfterEachFileThenInactive) {
    PutPhone("a.txt", "aa", T0);
    PutLocal("b.txt", "bbb", T0);
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    // Six reports are the least that fit: one at the start, one before and one after each of the
    // two files, and one at the end.
    ASSERT_GE(run.progress.size(), 6u);
    const TPairProgress& first = run.progress.front();
    EXPECT_TRUE(first.active);
    EXPECT_EQ(first.files, 2);
    EXPECT_EQ(first.totalBytes, 5);
    EXPECT_EQ(first.done, 0);
    EXPECT_EQ(first.pairId, PairId);
    EXPECT_EQ(first.phoneId, Device.id);
    int before = 0;
    int after = 0;
    for (std::size_t i = 1; i + 1 < run.progress.size(); ++i) {
        const TPairProgress& p = run.progress[i];
        EXPECT_TRUE(p.active);
        // A report for b.txt with done still at 0 can only come before any file is finished. Had
        // a.txt gone first, b.txt would start with done at 1.
        if (p.name == "b.txt" && p.done == 0) ++before;
        if (p.name == "b.txt" && p.done == 1) ++after;
    }
    EXPECT_GE(before, 1); // the upload comes first (pass 2 before pass 3)
    EXPECT_GE(after, 1);
    const TPairProgress& last = run.progress.back();
    EXPECT_FALSE(last.active);
    EXPECT_EQ(last.done, 2);
    EXPECT_EQ(last.doneBytes, 5);
}

TEST_F(PairSyncCopy, ProgressWhileBytesMoveIsPacedTo250Ms) {
    PutPhone("big.bin", Pattern(20 * 10000, 'a'), T0);
    Phone->SetPartSize(10000); // 20 data parts
    // Every look at the clock advances it by 100 ms: a report is due at every
    // third part, never at two in a row.
    std::int64_t tick = 0;
    Ticks = [&tick] { return tick += 100; };
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    std::vector<std::int64_t> moving;
    for (const TPairProgress& p : run.progress) {
        // Keeps only reports from inside the copy. Those at 0 and at the full 200000 bytes belong
        // to the start and end of the file and are not subject to the pacing.
        if (p.active && p.done == 0 && p.doneBytes > 0 && p.doneBytes < 200000) {
            moving.push_back(p.doneBytes);
        }
    }
    ASSERT_GE(moving.size(), 4u);
    // Reports at least two parts, or 20000 bytes, apart leave room for 10 of them at most in
    // 200000 bytes.
    EXPECT_LE(moving.size(), 10u);
    for (std::size_t i = 1; i < moving.size(); ++i) EXPECT_GE(moving[i] - moving[i - 1], 20000);
}

} // namespace
} // namespace Ls::Test

namespace Ls::Test {
namespace {

class PairSyncRecord : public PairSyncFixture {
protected:
    // Reads the raw file instead of asking the store, so the test sees what a process killed at
    // that moment would leave behind.
    [[nodiscard]] std::string BaseOnDisk() const {
        return ReadText(Temp / ("data/state/" + PairId + ".json"));
    }
};

// A finished copy reaches the base file while the plan still runs, batched to
// one write a second, so that a kill loses at most the last second of work.
TEST_F(PairSyncRecord, FinishedCopiesReachTheBaseFileWhileThePlanRuns) {
    PutPhone("a.txt", "first", T0);
    PutPhone("b.bin", Pattern(300000, 'b'), T0);
    PutPhone("c.txt", "third", T0);
    Phone->SetPartSize(100000);
    // Time stands still except when the hook moves it, so which copies fall within the same second
    // does not depend on the speed of the machine.
    std::int64_t now = 0;
    Ticks = [&now] { return now; };
    std::string atB;
    std::string atC;
    Phone->OnTransfer = [&](const std::string&, const std::string& path, std::int64_t done) {
        if (path == "Docs/a.txt") now += 1000; // a second passes while a.txt is copied
        // This is the first of three parts of b.bin. a.txt is complete by then, and b.bin cannot
        // be in the base yet.
        if (path == "Docs/b.bin" && done == 100000) atB = BaseOnDisk();
        if (path == "Docs/c.txt") atC = BaseOnDisk();
    };
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    // a.txt was written at once, a second after the run began; b.bin followed
    // within the same second, so it waited for the end of the run.
    EXPECT_NE(atB.find("\"pp\":\"a.txt\""), std::string::npos) << atB;
    EXPECT_NE(atC.find("\"pp\":\"a.txt\""), std::string::npos) << atC;
    EXPECT_EQ(atC.find("\"pp\":\"b.bin\""), std::string::npos) << atC;
    const TBase base = Store->LoadBase(PairId);
    EXPECT_EQ(base.size(), 3u);
    EXPECT_EQ(base.at("b.bin").ls, 300000);
}

} // namespace
} // namespace Ls::Test
