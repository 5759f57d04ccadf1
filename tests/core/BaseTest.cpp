#include <gtest/gtest.h>

#include <functional>

#include "CoreFixture.h"
#include "core/LsStore.h"

namespace Ls::Test {
namespace {

class BaseTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(Folder.Path + "/state"); }
    std::string File(const std::string& id) const { return Folder.Path + "/state/" + id + ".json"; }
    TTempFolder Folder;
};

Ls::TBaseEntry Entry(bool folder, const std::string& path, std::int64_t size) {
    return {folder, path, path, size, 1700000000000, size, 1700000000001, -5, 123};
}

void Put(Ls::TBase& base, const Ls::TBaseEntry& entry) { base[Ls::NormalKey(entry.pp)] = entry; }

TEST_F(BaseTest, FileHoldsTheEntriesInKeyOrder) {
    Ls::TBase base;
    Put(base, Entry(false, "\xEF\xBC\x81", 1));     // U+FF01
    Put(base, Entry(false, "\xF0\x9F\x98\x80", 2)); // U+1F600 sorts before U+FF01
    Put(base, Entry(true, "a/x", 0));
    Put(base, Entry(false, "a b", 3));
    Ls::TStore store(Folder.Path);
    ASSERT_TRUE(store.SaveBase("{P}", base));
    EXPECT_EQ(ReadAll(File("{P}")),
              "[{\"d\":false,\"pp\":\"a b\",\"lp\":\"a b\",\"ps\":3,\"pm\":1700000000000,"
              "\"ls\":3,\"lm\":1700000000001,\"pi\":-5,\"ln\":123},"
              "{\"d\":true,\"pp\":\"a\\/x\",\"lp\":\"a\\/x\",\"ps\":0,\"pm\":1700000000000,"
              "\"ls\":0,\"lm\":1700000000001,\"pi\":-5,\"ln\":123},"
              "{\"d\":false,\"pp\":\"\\uD83D\\uDE00\",\"lp\":\"\\uD83D\\uDE00\",\"ps\":2,"
              "\"pm\":1700000000000,\"ls\":2,\"lm\":1700000000001,\"pi\":-5,\"ln\":123},"
              "{\"d\":false,\"pp\":\"\\uFF01\",\"lp\":\"\\uFF01\",\"ps\":1,"
              "\"pm\":1700000000000,\"ls\":1,\"lm\":1700000000001,\"pi\":-5,\"ln\":123}]\r\n");

    Ls::TStore other(Folder.Path);
    EXPECT_EQ(other.LoadBase("{P}"), base);
}

TEST_F(BaseTest, EmptyBaseIsTwoBracketsAndCrLf) {
    Ls::TStore store(Folder.Path);
    ASSERT_TRUE(store.SaveBase("{E}", {}));
    EXPECT_EQ(ReadAll(File("{E}")), "[]\r\n");
}

TEST_F(BaseTest, UnchangedBaseIsNotRewritten) {
    WriteAll(File("{U}"),
             "\xEF\xBB\xBF \r\n[{\"d\":false,\"pp\":\"a\",\"lp\":\"a\",\"ps\":1,\"pm\":2,"
             "\"ls\":1,\"lm\":2,\"pi\":0,\"ln\":0}]\r\n\r\n");
    Ls::TStore store(Folder.Path);
    const Ls::TBase base = store.LoadBase("{U}");
    ASSERT_EQ(base.size(), 1u);
    const ino_t inode = InodeOf(File("{U}"));
    // A directory where the temporary file goes makes any write fail.
    std::filesystem::create_directory(File("{U}") + ".tmp");
    EXPECT_TRUE(store.SaveBase("{U}", base));
    EXPECT_EQ(InodeOf(File("{U}")), inode);

    Ls::TBase changed = base;
    changed.begin()->second.ln = 77; // any change in any entry writes
    EXPECT_FALSE(store.SaveBase("{U}", changed));
    EXPECT_NE(store.LastError().find("{U}.json.tmp"), std::string::npos);
    EXPECT_EQ(InodeOf(File("{U}")), inode); // the old file is untouched
    // A failed write must not count as written: the same save is tried again,
    // fails while the fault lasts, and lands once it is gone.
    EXPECT_FALSE(store.SaveBase("{U}", changed));
    std::filesystem::remove(File("{U}") + ".tmp");
    EXPECT_TRUE(store.SaveBase("{U}", changed));
    EXPECT_NE(ReadAll(File("{U}")).find("\"ln\":77"), std::string::npos);
}

// Once a save has found the entries the file is written from, the same
// entries are known again without their text; anything else is still
// compared by its text, and a file changed since is never taken for them.
TEST_F(BaseTest, EntriesKnownToMakeTheFileAreKnownAgainAndNothingElseIs) {
    Ls::TBase base;
    Put(base, Entry(false, "ab", 1));
    Put(base, Entry(true, "d", 0));
    Ls::TStore store(Folder.Path);
    ASSERT_TRUE(store.SaveBase("{K}", base));
    const std::string written = ReadAll(File("{K}"));
    const ino_t inode = InodeOf(File("{K}"));
    // A directory where the temporary file goes makes any write fail.
    std::filesystem::create_directory(File("{K}") + ".tmp");
    ASSERT_EQ(store.LoadBase("{K}"), base);
    EXPECT_TRUE(store.SaveBase("{K}", base));
    EXPECT_TRUE(store.SaveBase("{K}", store.LoadBase("{K}")));

    struct TCase {
        const char* name;
        std::function<void(Ls::TBaseEntry&)> change;
    };
    const TCase cases[] = {
        {"folder", [](Ls::TBaseEntry& e) { e.d = true; }},
        {"device path", [](Ls::TBaseEntry& e) { e.pp = "aB"; }},
        {"local path", [](Ls::TBaseEntry& e) { e.lp = "a"; }},
        // The same bytes split otherwise between the two paths.
        {"a byte moved between paths", [](Ls::TBaseEntry& e) { e.pp = "a", e.lp = "bab"; }},
        {"device size", [](Ls::TBaseEntry& e) { ++e.ps; }},
        {"device time", [](Ls::TBaseEntry& e) { ++e.pm; }},
        {"local size", [](Ls::TBaseEntry& e) { ++e.ls; }},
        {"local time", [](Ls::TBaseEntry& e) { ++e.lm; }},
        {"device id", [](Ls::TBaseEntry& e) { ++e.pi; }},
        {"local id", [](Ls::TBaseEntry& e) { ++e.ln; }},
    };
    EXPECT_EQ(InodeOf(File("{K}")), inode);
    std::filesystem::remove(File("{K}") + ".tmp");
    Ls::TBase fewer = base;
    fewer.erase(fewer.begin());
    std::vector<Ls::TBase> others{fewer};
    for (const TCase& row : cases) {
        row.change(others.emplace_back(base).begin()->second);
    }
    for (std::size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "an entry fewer" : cases[i - 1].name);
        ASSERT_TRUE(store.SaveBase("{K}", others[i]));
        EXPECT_EQ(ReadAll(File("{K}")), Ls::TStore::BaseText(others[i]) + "\r\n");
        ASSERT_TRUE(store.SaveBase("{K}", base));
        EXPECT_EQ(ReadAll(File("{K}")), written);
    }

    // Changed behind the store's back and read again: the old entries are
    // written over it, and another form of the same entries is written anew.
    Ls::TBase other;
    Put(other, Entry(false, "x", 9));
    WriteAll(File("{K}"), Ls::TStore::BaseText(other));
    ASSERT_EQ(store.LoadBase("{K}"), other);
    ASSERT_TRUE(store.SaveBase("{K}", base));
    EXPECT_EQ(ReadAll(File("{K}")), written);
    std::string spaced = written;
    spaced.insert(1, " ");
    WriteAll(File("{K}"), spaced);
    ASSERT_EQ(store.LoadBase("{K}"), base);
    ASSERT_TRUE(store.SaveBase("{K}", base));
    EXPECT_EQ(ReadAll(File("{K}")), written);
}

// Bases larger than one read of the file: the text arrives in pieces.
TEST_F(BaseTest, LargeBaseReadInPiecesIsTheSameBase) {
    Ls::TBase base;
    for (int i = 0; i < 20000; ++i) {
        Put(base, Entry(i % 100 == 0,
                        "folder " + std::to_string(i / 100) + "/f" + std::to_string(i) +
                            (i % 7 ? "" : "\"q\\"),
                        i));
    }
    const std::string text = Ls::TStore::BaseText(base);
    ASSERT_GT(text.size(), 1000000u);
    struct TCase {
        const char* name;
        std::string file;
        bool rewritten; // by a save of the same base
    };
    std::string reordered = text; // the last entry's members in another order
    const std::string member = "{\"d\":false,";
    reordered.replace(reordered.rfind(member), member.size(), "{\"x\":1,\"d\":false,");
    const TCase cases[] = {
        {"as written", text + "\r\n", false},
        {"mark and white space", "\xEF\xBB\xBF \r\n" + text + "\r\n \r\n", false},
        {"another form", reordered, true},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        WriteAll(File("{G}"), row.file);
        Ls::TStore store(Folder.Path);
        EXPECT_EQ(store.LoadBase("{G}"), base);
        const ino_t inode = InodeOf(File("{G}"));
        ASSERT_TRUE(store.SaveBase("{G}", base));
        EXPECT_EQ(InodeOf(File("{G}")) != inode, row.rewritten);
        EXPECT_EQ(ReadAll(File("{G}")), row.rewritten ? text + "\r\n" : row.file);
    }
}

TEST_F(BaseTest, ReadingIsLenient) {
    struct TCase {
        const char* text;
        std::size_t entries;
    };
    const TCase cases[] = {
        {"", 0},
        {"null", 0},
        {"{\"pp\":\"a\"}", 0},
        {"[{\"pp\":\"a\"", 0},
        {"[1,\"x\",null,{}]", 1}, // the object without members is the entry ""
        {"[{\"pp\":\"a\",\"ps\":1.5,\"d\":1},{\"pp\":\"b\"}]", 2},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.text);
        WriteAll(File("{L}"), row.text);
        Ls::TStore store(Folder.Path);
        const Ls::TBase base = store.LoadBase("{L}");
        EXPECT_EQ(base.size(), row.entries);
        for (const auto& [key, entry] : base) {
            EXPECT_EQ(key, entry.pp);
            EXPECT_FALSE(entry.d);  // 1 is not a boolean
            EXPECT_EQ(entry.ps, 0); // 1.5 is not an integer
        }
    }
    Ls::TStore store(Folder.Path);
    EXPECT_TRUE(store.LoadBase("{missing}").empty());
}

TEST_F(BaseTest, MalformedFileIsReplacedByTheNextSave) {
    WriteAll(File("{M}"), "{\"not\":\"a list\"}");
    Ls::TStore store(Folder.Path);
    EXPECT_TRUE(store.LoadBase("{M}").empty());
    ASSERT_TRUE(store.SaveBase("{M}", {}));
    EXPECT_EQ(ReadAll(File("{M}")), "[]\r\n");
}

TEST_F(BaseTest, PathsDifferingOnlyInNormalizationAreOneEntry) {
    WriteAll(File("{N}"), "[{\"pp\":\"caf"
                          "e\\u0301\",\"ps\":1},{\"pp\":\"caf\\u00E9\",\"ps\":2}]");
    Ls::TStore store(Folder.Path);
    const Ls::TBase base = store.LoadBase("{N}");
    ASSERT_EQ(base.size(), 1u);
    EXPECT_EQ(base.begin()->first, "caf\xC3\xA9");
    EXPECT_EQ(base.begin()->second.ps, 2); // the later one
}

TEST_F(BaseTest, RemovePairDeletesTheFileAndForgetsItsText) {
    Ls::TStore store(Folder.Path);
    Ls::TBase base;
    Put(base, Entry(false, "x", 1));
    ASSERT_TRUE(store.SaveBase("{R}", base));
    ASSERT_TRUE(store.RemovePair("{R}"));
    EXPECT_FALSE(std::filesystem::exists(File("{R}")));
    ASSERT_TRUE(store.SaveBase("{R}", base)); // same text as before the removal
    EXPECT_TRUE(std::filesystem::exists(File("{R}")));
}

TEST_F(BaseTest, PairIdsNameOnlyFilesInsideTheStateFolder) {
    Ls::TStore store(Folder.Path);
    for (const char* id : {"", ".", "..", "../settings", "a/b"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(store.SaveBase(id, {}));
        EXPECT_TRUE(store.LoadBase(id).empty());
    }
    EXPECT_FALSE(std::filesystem::exists(Folder.Path + "/settings.json"));
    EXPECT_FALSE(std::filesystem::exists(Folder.Path + "/state/a"));
}

} // namespace
} // namespace Ls::Test
