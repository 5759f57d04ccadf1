// The writer of incoming files: parts of any size and alignment land in
// order at the right offsets, whether written on the receiving thread or on
// the writer thread that sends them on to the disk window by window, and a
// refused write is reported.

#include "LinkTestSupport.h"

#include <cstring>
#include <memory>

#include "files/LsLocalFs.h"
#include "link/LsFileSink.h"

namespace Ls::Test {

namespace {

// Pushes `content` from `start` on in parts of the given sizes (repeated),
// each received into the sink's buffer at the payload position a link uses.
bool PushAll(Ls::TFileSink& sink, const std::string& content, std::size_t start,
             const std::vector<std::size_t>& sizes, std::int64_t& reported) {
    sink.OnWritten = [&](std::int64_t bytes) { reported += bytes; };
    std::size_t at = start;
    for (std::size_t i = 0; at < content.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], content.size() - at);
        Ls::TIoBuffer& buffer = sink.Next();
        EXPECT_TRUE(buffer.Reserve(Ls::IoAlignment + n));
        std::memcpy(buffer.Data() + Ls::IoAlignment, content.data() + at, n);
        sink.Push(buffer.Data() + Ls::IoAlignment, n);
        at += n;
    }
    return sink.Finish();
}

TEST(FileSink, PartsLandInOrderWhateverTheirSizes) {
    // On the disk, and where the cache is the only copy (tmpfs), whose
    // pages a dropped window must not take with it.
    std::vector<std::unique_ptr<TTempDir>> folders;
    folders.push_back(std::make_unique<TTempDir>());
    if (fs::is_directory("/dev/shm")) folders.push_back(std::make_unique<TTempDir>("/dev/shm"));
    const std::size_t mib = 1 << 20;
    // Over three windows, so that windows are sent on, waited for and
    // dropped from the cache while parts still arrive.
    std::string content(36 * mib + 777, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + (i >> 12));
    struct TCase {
        const char* label;
        std::size_t start;              // resume offset: bytes already on disk
        std::vector<std::size_t> sizes; // part sizes, repeated
        std::size_t total;              // the file's whole size
    };
    const TCase cases[] = {
        {"small file, one thread", 0, {1000}, 5000},
        {"whole aligned parts", 0, {mib}, content.size()},
        {"alignment lost midway", 0, {mib, 1000, mib}, content.size()},
        {"resumed at an odd offset", 12345, {mib}, content.size()},
        {"resumed at an aligned offset", 4 * mib, {64 * 1024}, content.size()},
    };
    for (const auto& folder : folders) {
        if (folder->Path.empty()) continue;
        SCOPED_TRACE(folder->Path);
        for (const TCase& c : cases) {
            const std::string expected = content.substr(0, c.total);
            const std::string path = *folder / "file.bin";
            WriteFile(path, expected.substr(0, c.start));
            TOpenOptions options;
            options.write = true;
            TLocalFile file = SystemFs().OpenPathFile(path, options);
            ASSERT_TRUE(file.IsOpen());
            std::int64_t reported = 0;
            {
                Ls::TFileSink sink(file, std::int64_t(c.start), std::int64_t(c.total));
                EXPECT_TRUE(PushAll(sink, expected, c.start, c.sizes, reported)) << c.label;
                EXPECT_TRUE(sink.Good()) << c.label;
                EXPECT_EQ(sink.Written(), std::int64_t(c.total - c.start)) << c.label;
            }
            EXPECT_EQ(reported, std::int64_t(c.total - c.start)) << c.label;
            file.Close();
            EXPECT_TRUE(ReadFile(path) == expected) << c.label;
        }
    }
}

TEST(FileSink, ARefusedWriteIsReported) {
    TTempDir temp;
    const std::string path = temp / "file.bin";
    WriteFile(path, "");
    const std::string content(10 << 20, 'x');
    for (const std::int64_t expected : {std::int64_t(100), std::int64_t(content.size())}) {
        TLocalFile file = SystemFs().OpenPathFile(path, {}); // not for writing
        ASSERT_TRUE(file.IsOpen());
        std::int64_t reported = 0;
        Ls::TFileSink sink(file, 0, expected);
        EXPECT_FALSE(
            PushAll(sink, content.substr(0, std::size_t(expected)), 0, {1 << 20}, reported));
        EXPECT_FALSE(sink.Good());
        EXPECT_EQ(reported, 0);
    }
}

} // namespace
} // namespace Ls::Test
