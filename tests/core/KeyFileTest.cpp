/*
 * Checks how a store creates, reuses, replaces and protects the 32-byte key in computer.key,
 * working on real files in a temporary folder. Each test arranges the folder, asks the store for
 * its key, then compares the returned bytes and the file modes with what is on disk. Constructing
 * the store already creates or tightens the data folder, while the key file is examined after
 * ComputerKey has been called.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "core/LsStore.h"

namespace Ls::Test {
namespace {

std::string Text(const Ls::TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ComputerKey, IsMadeOnceAndKeptForTheUserAlone) {
    TTempFolder folder;
    const std::string dataDir = folder.Path + "/deep/Larkspan";
    Ls::TStore store(dataDir);
    EXPECT_EQ(ModeOf(dataDir), 0700u);
    EXPECT_TRUE(std::filesystem::is_directory(dataDir + "/state"));

    const Ls::TBytes key = store.ComputerKey();
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(ReadAll(dataDir + "/computer.key"), Text(key));
    EXPECT_EQ(ModeOf(dataDir + "/computer.key"), 0600u);
    EXPECT_EQ(store.ComputerKey(), key);
    // A second store on the same folder must give the same key, so the key outlives the object
    // that made it.
    EXPECT_EQ(Ls::TStore(dataDir).ComputerKey(), key);
    EXPECT_EQ(ReadAll(dataDir + "/settings.json").find(Text(key)), std::string::npos);
}

TEST(ComputerKey, UnusableKeyFileIsReplaced) {
    // Lengths 31 and 33 sit one byte either side of the 32 that is kept.
    const std::string contents[] = {"", std::string(31, 'k'), std::string(33, 'k'),
                                    std::string(4096, 'k')};
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        TTempFolder folder;
        Ls::TStore store(folder.Path);
        WriteAll(folder.Path + "/computer.key", content);
        const Ls::TBytes key = store.ComputerKey();
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(ReadAll(folder.Path + "/computer.key"), Text(key));
        EXPECT_EQ(ModeOf(folder.Path + "/computer.key"), 0600u);
        EXPECT_EQ(store.ComputerKey(), key);
    }
}

TEST(ComputerKey, ExistingKeyIsKeptAndItsAccessTightened) {
    TTempFolder folder;
    const std::string path = folder.Path + "/computer.key";
    const std::string stored(32, '\x42');
    WriteAll(path, stored);
    chmod(path.c_str(), 0644);
    // Both modes are loosened before the store exists, because its constructor is what must bring
    // the folder back to 0700.
    chmod(folder.Path.c_str(), 0755);
    Ls::TStore store(folder.Path);
    EXPECT_EQ(ModeOf(folder.Path), 0700u);
    EXPECT_EQ(Text(store.ComputerKey()), stored);
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(ComputerKey, KeyIsReturnedEvenWhenItCannotBeStored) {
    TTempFolder folder;
    Ls::TStore store(folder.Path);
    // A directory at the temporary file's path blocks the write whatever the user's rights, root
    // included.
    std::filesystem::create_directory(folder.Path + "/computer.key.tmp");
    const Ls::TBytes first = store.ComputerKey();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_FALSE(std::filesystem::exists(folder.Path + "/computer.key"));
    EXPECT_NE(store.LastError().find("computer.key.tmp"), std::string::npos);
    // The error text may name the path but must not carry the key's bytes.
    EXPECT_EQ(store.LastError().find(Text(first)), std::string::npos);
}

} // namespace
} // namespace Ls::Test
