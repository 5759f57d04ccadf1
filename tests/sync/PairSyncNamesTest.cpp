// Names from the device that this computer must not use, and entries that
// are still being written: reported or left alone, never synced.

#include "PairSyncFixture.h"

#include <atomic>
#include <set>

#include "crypto/LsJson.h"
#include "link/LinkTestSupport.h"

namespace Ls::Test {
namespace {

using PairSyncNames = PairSyncFixture;

// Feeds the sync engine trees with names it has to hold back or files still being downloaded, and
// checks what ends up on disk on both sides. The fixture tests lay out files with PutPhone and
// PutLocal, call Sync, then look at the counted requests, the bad names in the state and the
// events. Two of them clear the obstacle and sync again, to show that held work is postponed and
// not lost. Paths the simulator would not list come from an edited "tree" answer or from a peer
// scripted on its own thread.
TEST_F(PairSyncNames, LetterCaseTwinsOnThePhone) {
    PutPhone("Report.txt", "upper", T0);
    PutPhone("report.txt", "lower", T0);
    PutLocal("report.txt", "mine", T0 + 7000); // must not be sent over the phone's twin
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    // Needs a case-sensitive file system here: the phone's Report.txt is copied and lands beside
    // the local report.txt, a separate file.
    EXPECT_EQ(ReadText(LocalFile("Report.txt")), "upper");
    EXPECT_EQ(ReadText(PhoneFile("report.txt")), "lower");
    EXPECT_EQ(ReadText(LocalFile("report.txt")), "mine");
    EXPECT_EQ(run.Count("write"), 0);
    ASSERT_EQ(run.state.badNames.size(), 1u);
    // Both paths start with the pair's phone folder, and the suggested name gets its number before
    // the extension: "report.txt" becomes "report 2.txt".
    EXPECT_EQ(run.state.badNames[0], (TBadName{"Docs/report.txt", "Docs/report 2.txt",
                                               "Differs from \"Report.txt\" only in letter case"}));
    EXPECT_TRUE(run.HasEvent("\u201Creport.txt\u201D can not be used in Windows")) << run.Texts();
    // rfind from position 0 tests how the text begins; the time that follows differs from run to
    // run.
    EXPECT_EQ(run.state.status.rfind("Synced with warnings at ", 0), 0u) << run.state.status;
}

TEST_F(PairSyncNames, LetterCaseTwinsHereAreNotSynced) {
    PutPhone("notes.txt", "synced", T0);
    ASSERT_TRUE(Sync().ok);
    // One twin is already in the base and the other is new; the older one gets no preference and
    // both are held back.
    PutLocal("Notes.txt", "another file", T0 + 1000);
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.Count("write") + run.Count("delete") + run.Count("read"), 0) << run.Texts();
    EXPECT_EQ(ReadText(PhoneFile("notes.txt")), "synced");
    EXPECT_FALSE(PhoneHas("Notes.txt"));
    EXPECT_TRUE(run.HasEvent("\"notes.txt\" differs from \"Notes.txt\" only in letter case. "
                             "Neither is synced until one of them is renamed."))
        << run.Texts();
    EXPECT_TRUE(Store->LoadBase(PairId).count("notes.txt")); // still remembered
    // Once renamed, both go their way.
    std::filesystem::rename(LocalFile("Notes.txt"), LocalFile("Notes 2.txt"));
    // "Notes 2.txt" is now a new file and is sent, while notes.txt still matches what was synced
    // before.
    ASSERT_TRUE(Sync().ok);
    EXPECT_EQ(ReadText(PhoneFile("Notes 2.txt")), "another file");
    EXPECT_EQ(ReadText(PhoneFile("notes.txt")), "synced");
}

TEST_F(PairSyncNames, ReservedFolderNameAndEverythingBelowIsReported) {
    PutPhone("aux/inner.txt", "x", T0);
    PutPhone("aux/deeper/more.txt", "y", T0);
    PutPhone("what?.txt", "q", T0);
    PutPhone("fine.txt", "ok", T0);
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(FilesBelow(Temp / "local"), std::vector<std::string>{"fine.txt"});
    // FilesBelow lists files and not folders, so an empty "aux" made here would pass the check
    // above.
    EXPECT_FALSE(LocalHas("aux"));
    // Three phone files are unusable but two reports come out: "aux" stands for both files below
    // it, and "what?.txt" for itself.
    ASSERT_EQ(run.state.badNames.size(), 2u);
    EXPECT_EQ(run.state.badNames[0],
              (TBadName{"Docs/aux", "Docs/aux_", "Windows does not accept this name"}));
    // A forbidden character is replaced by an underscore, whereas a reserved name gets one
    // appended, as in "aux_".
    EXPECT_EQ(run.state.badNames[1].newPath, "Docs/what_.txt");
    EXPECT_TRUE(run.HasEvent("\u201Caux\u201D can not be used in Windows"));
    // Nothing of it is deleted on the phone either.
    EXPECT_EQ(Sync().Count("delete"), 0);
    EXPECT_TRUE(PhoneHas("aux/deeper/more.txt"));
}

TEST_F(PairSyncNames, BrowserDownloadMakesItsTargetBusy) {
    PutPhone("movie.mp4", "old", T0);
    ASSERT_TRUE(Sync().ok);
    // With movie.mp4 already in the base, this edit alone would be copied here; the .crdownload
    // file beside the target is what holds it back.
    PutPhone("movie.mp4", "changed on the phone", T0 + 10000);
    PutLocal("movie.mp4.crdownload", "partial", T0);
    PutLocal("song.mp3", "first bytes", T0);
    PutLocal("song.mp3.part", "more", T0);
    TRunResult run = Sync();
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(ReadText(LocalFile("movie.mp4")), "old");
    EXPECT_FALSE(PhoneHas("song.mp3"));
    EXPECT_FALSE(PhoneHas("movie.mp4.crdownload"));
    // Busy works in both directions: movie.mp4 is not read from the phone and song.mp3 is not
    // written to it.
    EXPECT_EQ(run.Count("read") + run.Count("write"), 0) << run.Texts();
    // Once the downloads finish, both go their way.
    std::filesystem::remove(LocalFile("movie.mp4.crdownload"));
    std::filesystem::remove(LocalFile("song.mp3.part"));
    // The skipped changes were not recorded as synced, so this run still finds them.
    run = Sync();
    EXPECT_EQ(ReadText(LocalFile("movie.mp4")), "changed on the phone");
    EXPECT_EQ(ReadText(PhoneFile("song.mp3")), "first bytes");
}

TEST_F(PairSyncNames, TypeClashIsSkippedWithAWarning) {
    PutPhone("thing/inside.txt", "x", T0);
    PutLocal("thing", "a file here", T0);
    const TRunResult run = Sync();
    // A clash is a warning about one entry and does not fail the run.
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(
        run.HasEvent("\"thing\" is a folder on one side and a file on the other. Skipped."));
    EXPECT_EQ(ReadText(LocalFile("thing")), "a file here");
    EXPECT_TRUE(PhoneHas("thing/inside.txt"));
}

// A device that sends paths reaching outside the pair folder. It is scripted
// on a keyed loopback link, since the simulator never sends such paths; it
// answers "tree", "plan" and "read" of "Docs/ok.txt", and "notFound" to the
// rest.
TEST(PairSyncOutsideInput, PathsLeavingThePairFolderAreReportedAndNeverWritten) {
    const TLinkTiming timing = ShortTiming();
    TTempDir temp;
    // Two levels deep, so that an escaping path still lands inside the temporary tree searched
    // below: "../evil.txt" would become deep/evil.txt.
    const std::string local = temp / "deep/local";
    std::filesystem::create_directories(local);
    TLink client(timing);
    TLink server(timing);
    KeyedPair(client, server);
    std::atomic<int> reads{0};
    TPeer peer([&] {
        for (;;) {
            std::uint8_t type = 0;
            TJsonPtr request = server.ReceiveJson(type);
            // A missing request means the link has ended; returning then, as on "bye", lets Join
            // finish.
            if (!request || JsonStr(request.get(), "op") == "bye") return;
            const std::string op = JsonStr(request.get(), "op");
            TJson answer = TJson::object();
            if (op == "tree") {
                answer["items"] = TJson::array();
                // Five paths to refuse and one good one, which give the five bad names, the five
                // warnings and the single read expected below.
                for (const char* p : {"../evil.txt", "sub/../../evil2.txt", "/abs-evil.txt", "..",
                                      "a\\..\\..\\evil3.txt", "ok.txt"}) {
                    TJson item = TJson::object();
                    item["p"] = p;
                    item["s"] = 2;
                    item["m"] = T0;
                    item["i"] = 9;
                    answer["items"].push_back(item);
                }
                answer["free"] = -1;
            } else if (op == "plan") {
                answer["ok"] = true;
            } else if (op == "read" && JsonStr(request.get(), "path") == "Docs/ok.txt") {
                ++reads;
                answer["size"] = 2;
                answer["m"] = T0;
                // A "read" is answered in three parts: the header, the data and the end mark. The
                // loop then continues, because the common send below would add a second answer.
                if (!server.SendJson(MessageAnswer, answer) || !server.SendData("ok", 2) ||
                    !server.SendEnd()) {
                    return;
                }
                continue;
            } else {
                answer["error"] = "notFound";
                answer["message"] = "notFound";
            }
            if (!server.SendJson(MessageAnswer, answer)) return;
        }
    });
    TStore store(temp / "data");
    TPhone phone;
    phone.id = "phone";
    TPair pair;
    pair.id = "{PAIR}";
    pair.phonePath = "Docs";
    pair.local = local;
    std::vector<TEvent> events;
    TPairSync sync(client, store, phone, pair, [&](const TEvent& e) { events.push_back(e); }, {});
    TPairState state;
    TListing cache;
    bool changed = false;
    EXPECT_TRUE(sync.Run(state, cache, true, changed));
    // Has to come before Join: "bye" is what makes the peer's loop return.
    client.Bye();
    peer.Join();

    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(ReadText(local + "/ok.txt"), "ok");
    // Nothing anywhere but the pair folder: the whole temporary tree holds the
    // one file and the store's own files.
    std::vector<std::string> outside;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.Path)) {
        // Leaves out what the store keeps under data, by comparing the start of the path.
        if (entry.is_regular_file() && entry.path().string().rfind(temp / "data", 0) != 0) {
            outside.push_back(entry.path().string());
        }
    }
    EXPECT_EQ(outside, std::vector<std::string>{local + "/ok.txt"});
    // Joining an absolute path to a folder with std::filesystem drops the folder, so this file
    // would land at the root, where the search above does not look.
    EXPECT_FALSE(std::filesystem::exists("/abs-evil.txt"));
    ASSERT_EQ(state.badNames.size(), 5u);
    for (const TBadName& bad : state.badNames) {
        EXPECT_EQ(bad.reason, "Windows does not accept this name") << bad.path;
    }
    EXPECT_EQ(state.badNames[0].path, "Docs/../evil.txt");
    // The ".." part is replaced by "_" and the rest is kept, so the suggested path stays below
    // Docs.
    EXPECT_EQ(state.badNames[0].newPath, "Docs/_/evil.txt");
    int warnings = 0;
    for (const TEvent& e : events) {
        warnings += e.text.find("can not be used in Windows") != std::string::npos;
    }
    EXPECT_EQ(warnings, 5);
}

// A phone lists items below folders it does not list itself, under names
// Windows cannot use. None of those folders is made here; each is reported.
TEST_F(PairSyncNames, EveryFolderOnAnItemsWayIsVetted) {
    // Covers forbidden characters, a control character, device names in either case or with an
    // extension, and names ending in a dot or a space.
    const std::vector<std::string> folders = {
        "BAD:", "star*", "what?", "pipe|",    "less<", "more>",  "ctl\x01",
        "CON",  "nul",   "com1",  "LPT9.txt", "dot.",  "space ",
    };
    PutPhone("fine.txt", "ok", T0);
    Phone->OnTree = [&](TJson& answer) {
        std::int64_t id = 900000;
        for (const std::string& folder : folders) {
            answer["items"].push_back(
                {{"p", folder + "/x.txt"}, {"d", false}, {"s", 1}, {"m", T0}, {"i", ++id}});
        }
        // Here the bad part is the second level. "ok" is a usable name, but with nothing to put
        // below it that folder must not be made either.
        answer["items"].push_back(
            {{"p", "ok/deeper:/y.txt"}, {"d", false}, {"s", 1}, {"m", T0}, {"i", ++id}});
    };
    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_EQ(FilesBelow(Temp / "local"), std::vector<std::string>{"fine.txt"});
    // Looks at folders too, which FilesBelow would leave out.
    for (const auto& entry : std::filesystem::directory_iterator(Temp / "local")) {
        EXPECT_EQ(entry.path().filename(), "fine.txt");
    }
    std::set<std::string> reported;
    // Collected into a set because the order of the reports does not matter here. The path looked
    // up is the folder's, not that of the x.txt below it.
    for (const TBadName& bad : run.state.badNames) reported.insert(bad.path);
    for (const std::string& folder : folders) {
        EXPECT_TRUE(reported.count("Docs/" + folder)) << folder;
    }
    EXPECT_TRUE(reported.count("Docs/ok/deeper:"));
    EXPECT_FALSE(LocalHas("ok"));
    // The one read is fine.txt, which also shows that the bad items did not stop the run.
    EXPECT_EQ(run.Count("read"), 1) << run.Texts();
}

} // namespace
} // namespace Ls::Test
