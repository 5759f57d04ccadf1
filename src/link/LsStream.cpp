// Requests, answers and file streams on a keyed link. One request at a time:
//
//   read:   -> {"op":"read","path","offset"}   <- answer {"size","m"}
//           <- data ... <- end
//   write:  -> {"op":"write","path","size","m","resume":true}
//           <- {"ready":true,"offset"}  -> data ... -> end  <- {"ok","i","m"}
//   bye:    -> {"op":"bye"}                     (no answer; both close)

#include "files/LsLocalFs.h"
#include "link/LsLink.h"
#include "link/LsMessages.h"
#include "link/LsTransfer.h"

#include "crypto/LsJson.h"
#include <algorithm>

namespace Ls {

namespace {

TJsonPtr ParseObject(const void* data, std::size_t count) {
    std::optional<TJson> parsed = JsonParsePeer(FromUtf8(data, count));
    if (!parsed || !parsed->is_object()) return nullptr;
    return std::make_unique<TJson>(std::move(*parsed));
}

} // namespace

bool TLink::SendJson(std::uint8_t type, TJson json) {
    const TBytes bytes = Utf8(JsonText(json));
    return SendMessage(type, bytes.data(), bytes.size());
}

TJsonPtr TLink::ReceiveJson(std::uint8_t& type, std::size_t largest) {
    TBytes payload;
    if (!ReceiveMessage(type, payload, largest)) return nullptr;
    return ParseObject(payload.data(), payload.size());
}

bool TLink::SendData(const void* data, std::size_t count) {
    return SendMessage(MessageData, data, count);
}

bool TLink::SendEnd() { return SendMessage(MessageEnd, nullptr, 0); }

bool TLink::ReceivePart(std::uint8_t& type, TBytes& bytes) { return ReceiveMessage(type, bytes); }

TJsonPtr TLink::ReceiveResponse() {
    std::uint8_t type = 0;
    TBytes payload;
    if (!ReceiveMessage(type, payload)) return nullptr;
    if (type != MessageAnswer) {
        Fail("unexpected message");
        return nullptr;
    }
    TJsonPtr answer = ParseObject(payload.data(), payload.size());
    if (!answer) Fail("bad response");
    return answer;
}

TJsonPtr TLink::Request(TJson request) {
    if (!SendJson(MessageRequest, std::move(request))) return nullptr;
    return ReceiveResponse();
}

bool TLink::RequestText(TJson request, std::string_view& text,
                        const std::function<void()>& meanwhile) {
    text = {};
    if (!SendJson(MessageRequest, std::move(request))) return false;
    if (meanwhile) meanwhile();
    std::uint8_t type = 0;
    const std::uint8_t* data = nullptr;
    std::size_t count = 0;
    if (!ReceiveInto(type, Incoming, 0, data, count)) return false;
    if (type != MessageAnswer) {
        Fail("unexpected message");
        return false;
    }
    text = std::string_view(reinterpret_cast<const char*>(data), count);
    return true;
}

TJsonPtr TLink::AnswerJson(std::string_view text) {
    TJsonPtr answer = ParseObject(text.data(), text.size());
    if (!answer) Fail("bad response");
    return answer;
}

namespace {

// The local file of a download, as step 3 of a download opens it: afresh
// below offset 1, otherwise cut at the offset. Not open when that fails.
TLocalFile OpenDownloadTarget(const TFolder& folder, const std::string& name, std::int64_t offset) {
    TOpenOptions options;
    options.write = true;
    options.create = true;
    options.truncate = offset < 1;
    options.mode = 0644;
    TLocalFile file = folder.OpenFile(name, options);
    if (file.IsOpen() && offset > 0 && !file.Truncate(offset)) file.Close();
    return file;
}

} // namespace

TTransferResult TLink::Download(const std::string& peerPath, const std::string& localPath,
                                std::int64_t offset) {
    const TFolder folder = SystemFs().OpenRoot(FolderOfPath(localPath));
    return Download(peerPath, folder, NameOfPath(localPath), offset);
}

TTransferResult TLink::Download(const std::string& peerPath, const TFolder& folder,
                                const std::string& name, std::int64_t offset) {
    TJsonPtr answer = Request(ReadRequest(peerPath, offset));
    if (!answer) {
        TTransferResult failed;
        failed.error = LastError;
        return failed;
    }
    if (std::string word = JsonError(answer.get()); !word.empty()) {
        TTransferResult refused;
        refused.outcome = TTransferOutcome::PeerError;
        refused.error = std::move(word);
        refused.answer = std::move(answer);
        return refused;
    }
    TLocalFile file = OpenDownloadTarget(folder, name, offset);
    // Only a file this transfer opened is ever removed: a target it could
    // not open may be someone else's.
    const bool opened = file.IsOpen();
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    const std::int64_t announced = JsonInt(answer.get(), "size", -1);
    // The peer's own announcement bounds what it may send: a byte beyond it
    // stops the transfer at once, before it reaches the disk.
    TReceiveRules rules;
    rules.limit = announced - start;
    rules.stopAtLimit = true;
    rules.onPart = [this](std::int64_t count, std::int64_t) {
        if (OnBytes) OnBytes(count);
    };
    TTransferResult result = ReceiveFileData(*this, &file, start, announced, rules);
    file.Close();
    result.answer = std::move(answer);
    if (result.outcome == TTransferOutcome::Done && start + result.bytes != announced) {
        result.outcome = TTransferOutcome::SizeMismatch;
    }
    if (SettleDownload(result) && opened) (void)folder.Remove(name);
    return result;
}

// The word of a download's outcome; true when the file it wrote is of no
// use (a partial file of a broken link stays for a later resume, unless a
// write failed).
bool TLink::SettleDownload(TTransferResult& result) {
    switch (result.outcome) {
    case TTransferOutcome::Done: return false;
    case TTransferOutcome::SizeMismatch: result.error = "size mismatch"; return true;
    case TTransferOutcome::LocalWrite: result.error = "cannot write file"; return true;
    default: result.error = LastError; return result.writeFailed;
    }
}

TJsonPtr TLink::Upload(const std::string& peerPath, const std::string& localPath, std::int64_t size,
                       std::int64_t modified, std::string& error) {
    TOpenOptions options;
    options.sequential = true;
    TLocalFile file = SystemFs().OpenPathFile(localPath, options);
    return Upload(peerPath, file, size, modified, error);
}

TJsonPtr TLink::Upload(const std::string& peerPath, TLocalFile& file, std::int64_t size,
                       std::int64_t modified, std::string& error) {
    if (!file.IsOpen()) {
        error = "locked";
        auto answer = std::make_unique<TJson>(TJson::object());
        (*answer)["error"] = "localRead";
        return answer;
    }
    TJsonPtr answer = Request(WriteRequest(peerPath, size, modified, true));
    if (!answer) {
        error = LastError;
        return nullptr;
    }
    const TJson* ready = answer->contains("ready") ? &(*answer)["ready"] : nullptr;
    if (ready == nullptr || !ready->is_boolean() || !ready->get<bool>()) {
        error = JsonError(answer.get());
        return answer;
    }
    std::int64_t position = std::min(size, JsonInt(answer.get(), "offset", 0));
    bool sendData = true;
    if (position < 1) {
        position = 0;
    } else if (file.Seek(position)) {
        if (OnBytes) OnBytes(position);
    } else {
        sendData = false; // the peer's final answer reports the short file
    }
    const bool sent = !sendData || SendFileParts(file, position, size);
    file.Close();
    if (sent && SendEnd()) {
        TJsonPtr final = ReceiveResponse();
        if (!final) {
            error = LastError;
            return nullptr;
        }
        error = JsonError(final.get());
        return final;
    }
    error = LastError;
    return nullptr;
}

// Each part is read straight into the frame that carries it. False when a
// send failed; a read that fails or finds the end stops early, and the end
// marker then tells the peer the short length.
bool TLink::SendFileParts(TLocalFile& file, std::int64_t position, std::int64_t size) {
    while (position < size) {
        const auto want = std::size_t(std::min<std::int64_t>(size - position, DataPartSize));
        std::uint8_t* slot = DataSlot(want);
        if (slot == nullptr) return true;
        const std::int64_t got = file.Read(slot, want);
        if (got < 1) return true;
        if (!SendDataSlot(std::size_t(got))) return false;
        if (OnBytes) OnBytes(got);
        position += got;
    }
    return true;
}

void TLink::Bye() {
    if (IsOpen() && FSendKey) (void)SendJson(MessageRequest, ByeRequest());
    Close();
}

} // namespace Ls
