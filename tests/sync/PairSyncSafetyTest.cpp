// Whole runs against the phone simulator where a careless engine would lose a
// file or write outside the pair's folder.

#include "PairSyncFixture.h"

#include <atomic>
#include <limits>
#include <set>

#include "crypto/LsJson.h"
#include "link/LinkTestSupport.h"
#include "sync/LsSyncTexts.h"

namespace Ls::Test {
namespace {

using PairSyncSafety = PairSyncFixture;

// A folder link inside the pair's folder is not synced; nothing the phone
// sends may be written through it into the folder it points at.
TEST_F(PairSyncSafety, NothingIsWrittenThroughALinkedFolderHere) {
    const std::string outside = Temp / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, LocalFile("docs"));
    PutPhone("docs/x.txt", "phone data", T0);

    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_TRUE(FilesBelow(outside).empty());
    EXPECT_TRUE(run.HasEvent(LocalMkdirFailedText("docs"))) << run.Texts();
    EXPECT_EQ(Store->LoadBase(PairId).count("docs/x.txt"), 0u);
    EXPECT_EQ(Store->LoadBase(PairId).count("docs"), 0u);
    EXPECT_TRUE(std::filesystem::is_symlink(LocalFile("docs")));
    EXPECT_EQ(ReadText(PhoneFile("docs/x.txt")), "phone data");
}

TEST_F(PairSyncSafety, ARenameOnThePhoneIsNotRepeatedIntoALinkedFolderHere) {
    PutPhone("a.txt", "keep me", T0);
    ASSERT_TRUE(Sync().ok);
    const std::string outside = Temp / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, LocalFile("docs"));
    std::filesystem::create_directories(PhoneFile("docs"));
    std::filesystem::rename(PhoneFile("a.txt"), PhoneFile("docs/a.txt"));

    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_TRUE(FilesBelow(outside).empty());
    EXPECT_EQ(ReadText(PhoneFile("docs/a.txt")), "keep me");
}

// Names this computer cannot use stay on the phone unsynced; deleting their
// folder here must not send them to the phone's trash with it.
TEST_F(PairSyncSafety, AFolderDeletedHereKeepsWhatThePhoneNeverSyncedInIt) {
    PutPhone("a/x.txt", "synced", T0);
    PutPhone("a/aux.txt", "reserved name", T0);
    PutPhone("a/con/y.txt", "below a reserved folder", T0);
    ASSERT_TRUE(Sync().ok);
    ASSERT_TRUE(LocalHas("a/x.txt"));
    ASSERT_FALSE(LocalHas("a/aux.txt"));
    std::filesystem::remove_all(LocalFile("a"));

    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_EQ(ReadText(PhoneFile("a/aux.txt")), "reserved name");
    EXPECT_EQ(ReadText(PhoneFile("a/con/y.txt")), "below a reserved folder");
    // What was synced and deleted here unchanged still goes.
    EXPECT_FALSE(PhoneHas("a/x.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(LocalFile("a")));
}

// This file system hands a freed file number to the next new file. A file
// deleted here and another of the same size written since must not be taken
// for a rename: the phone's copy of the deleted file would be renamed and
// then overwritten, never reaching its trash.
TEST_F(PairSyncSafety, AReusedFileNumberHereIsNotARename) {
    PutPhone("old.txt", "aaaa", T0);
    ASSERT_TRUE(Sync().ok);
    std::filesystem::remove(LocalFile("old.txt"));
    PutLocal("new.txt", "bbbb", T0 + 60000);
    // Stand in for the reuse, which the file system does when it likes.
    TBase base = Store->LoadBase(PairId);
    base.at("old.txt").ln = FileIdOf(LocalFile("new.txt"));
    ASSERT_TRUE(Store->SaveBase(PairId, base));

    const TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_EQ(run.Count("move"), 0) << run.Texts();
    EXPECT_EQ(ReadText(PhoneFile("new.txt")), "bbbb");
    EXPECT_FALSE(PhoneHas("old.txt"));
    const std::vector<std::string> trashed = FilesBelow(Temp / "phonestate/Recently Deleted");
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(ReadText(Temp / ("phonestate/Recently Deleted/" + trashed[0])), "aaaa");
}

// A "tree" answer that is not a whole listing must not read as files deleted
// on the device: each of these would have sent files here to the Trash. A
// scripted device answers "tree" with it and "notFound" to anything else.
TEST(PairSyncDeviceAnswers, AListingThatIsNotWholeDeletesNothing) {
    struct TCase {
        const char* name;
        const char* tree;
    };
    const TCase cases[] = {
        {"no items", R"({"free":-1})"},
        {"items not an array", R"({"items":{"p":"a.txt"}})"},
        {"an item not an object",
         R"({"items":[{"p":"a.txt","s":1,"m":1700000000000,"i":1},"b.txt"]})"},
        {"a path not a text",
         R"({"items":[{"p":"a.txt","s":1,"m":1700000000000,"i":1},{"p":7,"s":1}]})"},
    };
    const TLinkTiming timing = ShortTiming();
    for (const TCase& c : cases) {
        TTempDir temp;
        Ls::Test::TScopedEnvs env;
        env.Set("HOME", temp / "home");
        env.Set("XDG_DATA_HOME", temp / "home/.local/share");
        const std::string local = temp / "local";
        WriteText(local + "/a.txt", "a");
        WriteText(local + "/b.txt", "b");
        SetMtime(local + "/a.txt", T0);
        SetMtime(local + "/b.txt", T0);
        TStore store(temp / "data");
        TBase base;
        for (const char* name : {"a.txt", "b.txt"}) {
            TBaseEntry entry;
            entry.pp = entry.lp = name;
            entry.ps = entry.ls = 1;
            entry.pm = entry.lm = T0;
            entry.pi = name[0];
            base[name] = entry;
        }
        ASSERT_TRUE(store.SaveBase("{PAIR}", base));
        TLink client(timing);
        TLink server(timing);
        KeyedPair(client, server);
        TPeer peer([&] {
            for (;;) {
                std::uint8_t type = 0;
                TJsonPtr request = server.ReceiveJson(type);
                if (!request || JsonStr(request.get(), "op") == "bye") return;
                TJson answer = JsonStr(request.get(), "op") == "tree"
                                   ? TJson::parse(c.tree)
                                   : TJson{{"error", "notFound"}, {"message", "notFound"}};
                if (!server.SendJson(MessageAnswer, answer)) return;
            }
        });
        TPhone phone;
        phone.id = "phone";
        TPair pair;
        pair.id = "{PAIR}";
        pair.phonePath = "Docs";
        pair.local = local;
        std::vector<TEvent> events;
        TPairSync sync(client, store, phone, pair, [&](const TEvent& e) { events.push_back(e); },
                       {});
        TPairState state;
        TListing cache;
        bool changed = false;
        EXPECT_TRUE(sync.Run(state, cache, true, changed)) << c.name;
        client.Bye();
        peer.Join();
        EXPECT_EQ(ReadText(local + "/a.txt"), "a") << c.name;
        EXPECT_EQ(ReadText(local + "/b.txt"), "b") << c.name;
        EXPECT_FALSE(changed) << c.name;
        EXPECT_EQ(state.status, DeviceMissingStatus("the iPhone")) << c.name;
        EXPECT_EQ(store.LoadBase("{PAIR}").size(), 2u) << c.name;
    }
}

// A file changed on both sides whose phone time is the earliest a number can
// hold: the item is refused with a warning and left alone, so that the
// conflict is still found once the phone reports a real time.
TEST_F(PairSyncSafety, AnImpossiblePhoneTimeIsRefusedAndTheConflictKept) {
    PutPhone("a.txt", "base", T0);
    ASSERT_TRUE(Sync().ok);
    const TBase before = Store->LoadBase(PairId);
    PutPhone("a.txt", "phone edit", T0 + 60000);
    PutLocal("a.txt", "local edit", T0 + 120000);
    std::atomic<bool> hostile{true};
    Phone->OnTree = [&](TJson& answer) {
        if (!hostile) return;
        for (TJson& item : answer["items"]) {
            if (item["p"] == "a.txt") item["m"] = std::numeric_limits<std::int64_t>::min();
        }
        answer["items"].push_back(
            {{"p", "neg.bin"}, {"d", false}, {"s", -5}, {"m", T0}, {"i", 77}});
    };
    TRunResult run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    EXPECT_TRUE(run.HasEvent("\"Docs/a.txt\" on the iPhone has an impossible size or time. It is "
                             "not synced until that is corrected."))
        << run.Texts();
    EXPECT_TRUE(run.HasEvent("\"Docs/neg.bin\" on the iPhone has an impossible size or time. It "
                             "is not synced until that is corrected."))
        << run.Texts();
    EXPECT_EQ(run.Count("read") + run.Count("write"), 0) << run.Texts();
    EXPECT_EQ(ReadText(LocalFile("a.txt")), "local edit");
    EXPECT_FALSE(LocalHas("neg.bin"));
    // Nothing of the impossible time is recorded as synced.
    const TBase after = Store->LoadBase(PairId);
    EXPECT_TRUE(!after.count("a.txt") || after.at("a.txt").pm == before.at("a.txt").pm);

    hostile = false;
    run = Sync();
    ASSERT_TRUE(run.ok) << run.Texts();
    // Both versions are kept, as for any conflict.
    std::multiset<std::string> contents;
    for (const std::string& name : FilesBelow(Temp / "local")) {
        contents.insert(ReadText(LocalFile(name)));
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{"local edit", "phone edit"})) << run.Texts();
}

} // namespace
} // namespace Ls::Test
