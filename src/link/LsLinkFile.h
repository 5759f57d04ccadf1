#pragma once
// The local file of a transfer, behind a small seam so that the streaming
// code holds no platform calls.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ls {

class TTransferFile {
public:
    TTransferFile() = default;
    ~TTransferFile();
    TTransferFile(const TTransferFile&) = delete;
    TTransferFile& operator=(const TTransferFile&) = delete;

    // Offset < 1: create afresh, replacing a file there. Otherwise open or
    // create it and cut it at the offset, positioned there.
    [[nodiscard]] bool OpenForWrite(const std::string& path, std::int64_t offset);
    // Others may go on reading, writing and deleting it meanwhile.
    [[nodiscard]] bool OpenForRead(const std::string& path);
    [[nodiscard]] bool IsOpen() const { return Handle >= 0; }
    [[nodiscard]] bool Seek(std::int64_t position);
    [[nodiscard]] bool WriteAll(const void* data, std::size_t count);
    // Bytes read; 0 at the end, -1 on failure.
    [[nodiscard]] std::int64_t Read(void* data, std::size_t count);
    void Close();
    static void Remove(const std::string& path);

private:
    int Handle = -1;
};

} // namespace Ls
