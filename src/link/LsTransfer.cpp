// The receiving half of every file transfer: data parts into the file sink
// until the end marker.

#include "link/LsTransfer.h"

#include "crypto/LsJson.h"
#include "files/LsLocalFs.h"
#include "link/LsFileSink.h"
#include "link/LsLink.h"
#include "link/LsMessages.h"

namespace Ls {

namespace {

// The link is out of step for good: nothing after this can be trusted.
void Abandon(TLink& link, const char* word) {
    link.LastError = word;
    link.Close();
}

struct TStream {
    bool ended = false;
    bool overrun = false;
    bool cut = false;
};

// The parts, one at a time, until the stream ends or breaks.
void ReceiveParts(TLink& link, TFileSink& sink, bool& writable, const TReceiveRules& rules,
                  TTransferResult& result, TStream& stream) {
    TIoBuffer spill; // parts that are not written any more
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::size_t count = 0;
        std::uint8_t type = 0;
        TIoBuffer& buffer = writable && !stream.overrun ? sink.Next() : spill;
        if (!link.ReceiveInto(type, buffer, IoAlignment - 1, data, count)) return;
        if (type == MessageEnd) {
            stream.ended = true;
            return;
        }
        if (type != MessageData) return Abandon(link, "unexpected message");
        if (!stream.overrun && std::int64_t(count) > rules.limit - result.bytes) {
            stream.overrun = true;
            // The rest of the stream is not read: the link cannot go on.
            if (rules.stopAtLimit) return Abandon(link, "size mismatch");
        }
        std::size_t take = count;
        const bool cut = rules.cutAfter >= 0 && result.bytes + std::int64_t(take) > rules.cutAfter;
        if (cut) take = std::size_t(rules.cutAfter - result.bytes);
        if (writable && !stream.overrun && take > 0) {
            sink.Push(data, take);
            if (!sink.Good()) writable = false;
        }
        result.bytes += std::int64_t(take);
        if (cut) {
            stream.cut = true;
            return;
        }
        if (rules.onPart) rules.onPart(std::int64_t(take), result.bytes);
    }
}

TTransferOutcome OutcomeOf(const TStream& stream, bool linkOpen, bool writable,
                           const TReceiveRules& rules) {
    if (stream.overrun && rules.stopAtLimit) return TTransferOutcome::SizeMismatch;
    if (!stream.ended || !linkOpen) return TTransferOutcome::LinkFailed;
    if (stream.overrun) return TTransferOutcome::SizeMismatch;
    return writable ? TTransferOutcome::Done : TTransferOutcome::LocalWrite;
}

} // namespace

TTransferResult::TTransferResult() = default;
TTransferResult::~TTransferResult() = default;
TTransferResult::TTransferResult(TTransferResult&& other) noexcept = default;
TTransferResult& TTransferResult::operator=(TTransferResult&& other) noexcept = default;

TTransferResult ReceiveFileData(TLink& link, TLocalFile* file, std::int64_t start,
                                std::int64_t expected, const TReceiveRules& rules) {
    TTransferResult result;
    TLocalFile none;
    const bool opened = file != nullptr && file->IsOpen();
    bool writable = opened;
    TStream stream;
    {
        // Parts are opened where they arrived and written from there, while
        // the next one is received.
        TFileSink sink(opened ? *file : none, start, opened ? expected : start);
        sink.OnWritten = rules.onWritten;
        ReceiveParts(link, sink, writable, rules, result, stream);
        if (!sink.Finish()) writable = false;
    }
    // Cut on purpose: the connection drops, as a phone that went away.
    if (stream.cut) link.Abort();
    result.writeFailed = opened && !writable;
    result.outcome = OutcomeOf(stream, link.IsOpen(), writable, rules);
    return result;
}

} // namespace Ls
