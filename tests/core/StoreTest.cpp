/*
 * Exercises the store's settings file and the rules of its setters against real files in a
 * temporary folder. Records built by the sample functions go in through the Put methods, which
 * save at once; the tests then read settings.json as raw bytes, or load it into a second store, to
 * see what survived. Write failures are produced by a directory standing where settings.json.tmp
 * would go, so a false result also shows that a write was attempted. Each pair's base is a
 * separate file under state, named after the pair's id.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "core/LsStore.h"

namespace Ls::Test {
namespace {

// Fills count bytes with first + step * i, cut to 8 bits. Bytes(32, 0, 1) gives 0 to 31, and
// Bytes(32, 0xFF, 0) gives 32 bytes of 255, whose Base64 form is nearly all slashes.
Ls::TBytes Bytes(std::size_t count, int first, int step) {
    Ls::TBytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + step * static_cast<int>(i));
    }
    return bytes;
}

Ls::TPhone SamplePhone() {
    Ls::TPhone phone;
    phone.id = "abc";
    phone.name = "Zo\xC3\xAB"; // Zoë
    phone.model = "iPhone14,2";
    phone.key = Bytes(32, 0, 1);
    phone.host = "192.168.1.5";
    phone.port = 52611;
    return phone;
}

Ls::TPhone SampleComputer() {
    Ls::TPhone computer;
    computer.id = "def";
    computer.name = "Desk/Top";
    computer.custom = "Work";
    computer.model = "Linux";
    computer.key = Bytes(32, 0xFF, 0);
    computer.isComputer = true;
    computer.shared = {{"/home/anna/Photos", "C:/Users/x", 7}};
    return computer;
}

Ls::TPair SamplePair() {
    Ls::TPair pair;
    pair.id = "{0F8FAD5B-D9CB-469F-A165-70867728950E}";
    pair.phone = "abc";
    pair.phonePath = "/DCIM";
    pair.phoneTitle = "Camera";
    pair.phoneFolder = 42;
    pair.local = "/home/anna/Photos";
    pair.allowDeletes = 3; // never written
    return pair;
}

class StoreTest : public ::testing::Test {
protected:
    std::string Settings() const { return Folder.Path + "/settings.json"; }
    TTempFolder Folder;
};

// Builds the escaped slashes in the Base64 of 32 bytes of 0xFF: 30 bytes give 40 slashes, the last
// two give two more, then 8 and =, so 42 in all.
std::string Repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

TEST_F(StoreTest, SettingsFileIsWrittenInTheExactForm) {
    WriteAll(Settings(), "{\"computerName\":\"Ren\\u00e9\"}");
    Ls::TStore store(Folder.Path);
    store.Load();
    ASSERT_TRUE(store.PutPhone(SamplePhone()));
    ASSERT_TRUE(store.PutPhone(SampleComputer()));
    ASSERT_TRUE(store.PutPair(SamplePair()));
    // The bytes must match exactly: field order, escaped slashes, non-ASCII characters as escapes
    // with upper-case digits, and one CRLF at the end. The kind and shared fields appear only for
    // the computer, while an empty custom name or host and a zero port are still written.
    const std::string expected =
        "{\"computerName\":\"Ren\\u00E9\",\"phones\":["
        "{\"id\":\"abc\",\"name\":\"Zo\\u00EB\",\"custom\":\"\",\"model\":\"iPhone14,2\","
        "\"key\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\",\"host\":\"192.168.1.5\","
        "\"port\":52611},"
        "{\"id\":\"def\",\"name\":\"Desk\\/Top\",\"custom\":\"Work\",\"model\":\"Linux\","
        "\"key\":\"" +
        Repeat("\\/", 42) +
        "8=\",\"host\":\"\",\"port\":0,\"kind\":\"pc\","
        "\"shared\":[{\"path\":\"\\/home\\/anna\\/Photos\",\"peer\":\"C:\\/Users\\/"
        "x\",\"id\":7}]}],"
        "\"pairs\":[{\"id\":\"{0F8FAD5B-D9CB-469F-A165-70867728950E}\",\"phone\":\"abc\","
        "\"phonePath\":\"\\/DCIM\",\"phoneTitle\":\"Camera\",\"phoneFolder\":42,"
        "\"local\":\"\\/home\\/anna\\/Photos\"}]}\r\n";
    EXPECT_EQ(ReadAll(Settings()), expected);
    EXPECT_EQ(store.SettingsText(), expected);
    EXPECT_FALSE(std::filesystem::exists(Settings() + ".tmp"));

    // And it reads back as it was, apart from the memory-only count.
    Ls::TStore again(Folder.Path);
    again.Load();
    // Loading cannot restore allowDeletes, so the expected pair has it at 0 where the sample has
    // 3.
    Ls::TPair pair = SamplePair();
    pair.allowDeletes = 0;
    EXPECT_EQ(again.Phones(), (std::vector<Ls::TPhone>{SamplePhone(), SampleComputer()}));
    EXPECT_EQ(again.Pairs(), std::vector<Ls::TPair>{pair});
    EXPECT_EQ(again.ComputerName(), "Ren\xC3\xA9");
}

TEST_F(StoreTest, EmptyStoreWritesEmptyListsAndName) {
    Ls::TStore store(Folder.Path);
    store.Load();
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(Settings()), "{\"computerName\":\"\",\"phones\":[],\"pairs\":[]}\r\n");
}

TEST_F(StoreTest, UnusableFilesLoadAsAnEmptyStore) {
    const char* texts[] = {"",
                           "{",
                           "[]",
                           "null",
                           "\"text\"",
                           "{\"phones\":{}}",
                           "{\"phones\":7,\"pairs\":\"x\"}",
                           "\xFF\xFE{"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Ls::TStore store(Folder.Path);
        // PutPhone also writes settings.json, so it must come before WriteAll, or the unusable
        // text would be overwritten.
        ASSERT_TRUE(store.PutPhone(SamplePhone())); // something to clear
        WriteAll(Settings(), text);
        store.Load();
        EXPECT_TRUE(store.Phones().empty());
        EXPECT_TRUE(store.Pairs().empty());
    }
}

TEST_F(StoreTest, PartlyInvalidFileKeepsWhatIsUsable) {
    const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    // A UTF-8 byte order mark comes first and must be skipped. Pairs stand before phones, and
    // local before id in the first pair, so order in the file must not matter.
    WriteAll(Settings(),
             "\xEF\xBB\xBF{\"extra\":1,\"pairs\":["
             "{\"local\":\"/l\",\"id\":\"P1\",\"phoneFolder\":\"9\",\"phone\":5},"
             "{\"id\":\"P2\"},{\"local\":\"/l\"},7],"
             "\"phones\":["
             "{\"id\":\"short\",\"key\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==\"},"
             "{\"key\":\"" +
                 key +
                 "\"},"
                 "\"not an object\","
                 "{\"id\":\"big\",\"key\":\"" +
                 key +
                 "\",\"port\":4294967297,\"kind\":\"PC\"},"
                 "{\"id\":\"pc\",\"key\":\"" +
                 key +
                 "\",\"port\":1.5,\"kind\":\"pc\","
                 "\"shared\":[{\"path\":\"\",\"peer\":\"x\"},{\"path\":\"/a\",\"id\":3},5]}],"
                 "\"computerName\":12}");
    Ls::TStore store(Folder.Path);
    store.Load();

    const std::vector<Ls::TPhone> phones = store.Phones();
    ASSERT_EQ(phones.size(), 2u); // 31-byte key, missing id and non-object dropped
    EXPECT_EQ(phones[0].id, "big");
    // 4294967297 is 2^32 + 1, which leaves 1.
    EXPECT_EQ(phones[0].port, 1);       // low 32 bits
    EXPECT_FALSE(phones[0].isComputer); // "kind" is compared exactly
    EXPECT_EQ(phones[0].key.size(), 32u);
    EXPECT_EQ(phones[1].id, "pc");
    // A fraction is not cut down to a whole port: 1.5 reads as 0, not 1.
    EXPECT_EQ(phones[1].port, 0);
    EXPECT_TRUE(phones[1].isComputer);
    // Of three shared entries, the one with an empty path and the bare number are dropped; the
    // missing peer becomes empty text.
    EXPECT_EQ(phones[1].shared, (std::vector<Ls::TShared>{{"/a", "", 3}}));

    const std::vector<Ls::TPair> pairs = store.Pairs();
    ASSERT_EQ(pairs.size(), 1u); // missing local, missing id and non-object dropped
    EXPECT_EQ(pairs[0].id, "P1");
    EXPECT_EQ(pairs[0].phone, "");      // mistyped text reads as empty
    EXPECT_EQ(pairs[0].phoneFolder, 0); // a number in a string is not a number
    // A mistyped name reads as empty.
    EXPECT_EQ(store.SettingsText().rfind("{\"computerName\":\"\",", 0), 0u);

    // The next save drops what was not loaded.
    ASSERT_TRUE(store.SetPhoneCustom("big", "Mine"));
    const std::string saved = ReadAll(Settings());
    EXPECT_EQ(saved.find("short"), std::string::npos);
    EXPECT_EQ(saved.find("extra"), std::string::npos);
    EXPECT_NE(saved.find("\"custom\":\"Mine\""), std::string::npos);
}

TEST_F(StoreTest, MissingComputerNameFallsBackToTheHostNameUntilSaved) {
    Ls::TStore store(Folder.Path);
    store.Load();
    // Zeroed and passed one byte short, so the name ends in a NUL even if gethostname cuts it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(store.ComputerName(), host);
    EXPECT_FALSE(std::filesystem::exists(Settings())); // asking does not write
    // Storing an unrelated pair saves the whole settings, and the fallback host name goes into the
    // file with it.
    ASSERT_TRUE(store.PutPair(SamplePair()));
    EXPECT_NE(ReadAll(Settings()).find("{\"computerName\":\"" + std::string(host) + "\""),
              std::string::npos);
}

// A newly linked device whose save fails is dropped again; one the store
// knew keeps its record. (A folder in the way of the temporary file makes
// the save fail, also for root.)
TEST_F(StoreTest, LinkedPhoneThatCannotBeSavedIsNotKept) {
    Ls::TStore store(Folder.Path);
    const Ls::TPhone known = SamplePhone();
    ASSERT_TRUE(store.PutLinkedPhone(known));
    // Comes after the first put, which has to succeed for the phone to count as known.
    std::filesystem::create_directories(Settings() + ".tmp");
    EXPECT_FALSE(store.PutLinkedPhone(SampleComputer()));
    EXPECT_NE(store.LastError().find("settings.json.tmp"), std::string::npos);
    Ls::TPhone relinked = known;
    relinked.host = "192.168.1.9";
    EXPECT_FALSE(store.PutLinkedPhone(relinked));
    ASSERT_EQ(store.Phones().size(), 1u);
    EXPECT_EQ(store.Phones()[0].id, known.id);
}

TEST_F(StoreTest, PutPhoneKeepsTheUsersNameAndSharedListWhenTheUpdateHasNone) {
    Ls::TStore store(Folder.Path);
    ASSERT_TRUE(store.PutPhone(SampleComputer()));

    Ls::TPhone update = SampleComputer();
    update.name = "Renamed";
    // An empty custom name or shared list in an update leaves the stored one in place, while name,
    // host and port are overwritten. A caller therefore cannot clear either of the two through
    // PutPhone.
    update.custom.clear();
    update.shared.clear();
    update.host = "10.0.0.2";
    update.port = 52612;
    ASSERT_TRUE(store.PutPhone(update));
    Ls::TPhone stored;
    ASSERT_TRUE(store.FindPhone("def", stored));
    EXPECT_EQ(stored.name, "Renamed");
    EXPECT_EQ(stored.host, "10.0.0.2");
    EXPECT_EQ(stored.port, 52612);
    EXPECT_EQ(stored.custom, "Work");
    EXPECT_EQ(stored.shared, SampleComputer().shared);

    update.custom = "Office";
    update.shared = {{"/b", "D:/y", 0}};
    ASSERT_TRUE(store.PutPhone(update));
    ASSERT_TRUE(store.FindPhone("def", stored));
    EXPECT_EQ(stored.custom, "Office");
    EXPECT_EQ(stored.shared, update.shared); // replaced completely
    EXPECT_EQ(store.Phones().size(), 1u);

    // A miss returns false and leaves the caller's object as it was.
    Ls::TPhone untouched;
    untouched.id = "keep";
    EXPECT_FALSE(store.FindPhone("DEF", untouched)); // ids are compared exactly
    EXPECT_EQ(untouched.id, "keep");
}

TEST_F(StoreTest, RemovePhoneRemovesItsPairsAndTheirBases) {
    Ls::TStore store(Folder.Path);
    ASSERT_TRUE(store.PutPhone(SamplePhone()));
    ASSERT_TRUE(store.PutPhone(SampleComputer()));
    Ls::TPair first = SamplePair();
    Ls::TPair second = SamplePair();
    second.id = "{B}";
    Ls::TPair other = SamplePair();
    other.id = "{C}";
    other.phone = "def";
    // Each pair gets a base file, even from an empty base, so that the later checks see files
    // being deleted and not merely absent.
    for (const Ls::TPair& pair : {first, second, other}) {
        ASSERT_TRUE(store.PutPair(pair));
        ASSERT_TRUE(store.SaveBase(pair.id, {}));
    }
    ASSERT_TRUE(store.RemovePhone("abc"));

    EXPECT_EQ(store.Phones(), std::vector<Ls::TPhone>{SampleComputer()});
    ASSERT_EQ(store.Pairs().size(), 1u);
    EXPECT_EQ(store.Pairs()[0].id, "{C}");
    EXPECT_FALSE(std::filesystem::exists(Folder.Path + "/state/" + first.id + ".json"));
    EXPECT_FALSE(std::filesystem::exists(Folder.Path + "/state/{B}.json"));
    EXPECT_TRUE(std::filesystem::exists(Folder.Path + "/state/{C}.json"));
    Ls::TStore reloaded(Folder.Path);
    reloaded.Load();
    EXPECT_EQ(reloaded.Phones().size(), 1u);
    EXPECT_EQ(reloaded.Pairs().size(), 1u);
}

TEST_F(StoreTest, PutPairReplacesEveryFieldOfTheFirstMatch) {
    Ls::TStore store(Folder.Path);
    ASSERT_TRUE(store.PutPair(SamplePair()));
    Ls::TPair changed = SamplePair();
    changed.phoneTitle = "Other";
    // Zero replaces the sample's 3 here: PutPair has no keep-if-empty rule like that of PutPhone.
    changed.allowDeletes = 0;
    ASSERT_TRUE(store.PutPair(changed));
    EXPECT_EQ(store.Pairs(), std::vector<Ls::TPair>{changed});
}

TEST_F(StoreTest, AllowDeletesLivesInMemoryOnly) {
    Ls::TStore store(Folder.Path);
    ASSERT_TRUE(store.PutPair(SamplePair()));
    store.SetAllowDeletes(SamplePair().id, 12);
    EXPECT_EQ(store.Pairs()[0].allowDeletes, 12);
    // The count is 12 when Save runs, so its absence from the file is not just an unset value.
    // Load then rebuilds the pairs and brings it back to 0.
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(Settings()).find("allowDeletes"), std::string::npos);
    store.Load();
    EXPECT_EQ(store.Pairs()[0].allowDeletes, 0);
}

// With a directory where the temporary file goes, any write fails: an
// operation that succeeds then has not tried to write.
class StoreWriteFault : public StoreTest {
protected:
    // Call it after the set-up writes, since saves fail from then on until the directory is
    // removed.
    void BlockWrites() { std::filesystem::create_directory(Settings() + ".tmp"); }
};

TEST_F(StoreWriteFault, FailedWriteIsReportedAndLeavesTheOldFile) {
    Ls::TStore store(Folder.Path);
    ASSERT_TRUE(store.PutPhone(SamplePhone()));
    const std::string before = ReadAll(Settings());
    BlockWrites();

    EXPECT_FALSE(store.PutPhone(SampleComputer()));
    EXPECT_NE(store.LastError().find("settings.json.tmp"), std::string::npos);
    EXPECT_EQ(ReadAll(Settings()), before);
    EXPECT_EQ(store.Phones().size(), 2u); // the change is in memory

    // With the way clear, a plain Save writes what memory already holds, so the phone need not be
    // put again.
    std::filesystem::remove(Settings() + ".tmp");
    ASSERT_TRUE(store.Save());
    EXPECT_NE(ReadAll(Settings()).find("\"def\""), std::string::npos);
}

TEST_F(StoreWriteFault, OnlyRealChangesSave) {
    Ls::TStore store(Folder.Path);
    ASSERT_TRUE(store.PutPhone(SamplePhone()));
    ASSERT_TRUE(store.PutPair(SamplePair()));
    // From here the result tells whether a write was tried: true means none was, false means one
    // was and failed.
    BlockWrites();
    const std::string pairId = SamplePair().id;

    // Nothing changes: no write is tried.
    EXPECT_TRUE(store.SetShared("none", {}));
    // Unknown ids and values equal to the stored ones both count as no change and return true, so
    // true does not prove that the phone exists.
    EXPECT_TRUE(store.SetPhoneCustom("abc", ""));
    EXPECT_TRUE(store.SetPhoneCustom("none", "x"));
    EXPECT_TRUE(store.SetPhoneAddress("abc", "192.168.1.5", 52611));
    EXPECT_TRUE(store.SetPhonePath(pairId, "/DCIM"));
    store.SetAllowDeletes(pairId, 5);
    // A change (or an operation that always saves) tries to write.
    EXPECT_FALSE(store.SetShared("abc", {}));
    // The SetShared call above passes the empty list the phone already has and still writes,
    // unlike the custom name and address setters, which skip equal values.
    EXPECT_FALSE(store.SetPhoneCustom("abc", "Anna's"));
    EXPECT_FALSE(store.SetPhoneAddress("abc", "192.168.1.5", 52612));
    EXPECT_FALSE(store.SetPhonePath(pairId, "/DCIM/100APPLE"));
    // Both removals save even when no record matches, so false here means a failed write, not an
    // unknown id.
    EXPECT_FALSE(store.RemovePair("none"));
    EXPECT_FALSE(store.RemovePhone("none"));

    // The failed setters have still changed memory, which stays ahead of the file until a save
    // succeeds.
    Ls::TPhone phone;
    ASSERT_TRUE(store.FindPhone("abc", phone));
    EXPECT_EQ(phone.custom, "Anna's");
    EXPECT_EQ(phone.port, 52612);
    EXPECT_EQ(store.Pairs()[0].phonePath, "/DCIM/100APPLE");
}

} // namespace
} // namespace Ls::Test
