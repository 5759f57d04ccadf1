// The store's files beside "settings.json": the atomic replace, the computer
// key and the per-pair base snapshots.
#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

#include "core/LsBaseText.h"
#include "core/LsCoreConstants.h"
#include "core/LsFileIo.h"
#include "core/LsStore.h"
#include "crypto/LsCrypto.h"
#include "crypto/LsJson.h"

namespace Ls {

namespace {

// Large enough for any base of a 100,000-file folder; beyond it a file is
// not ours.
constexpr std::size_t TextFileLimit = std::size_t(1) << 31;

bool IsSpace(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// In place: a base's text is large enough that a trimmed copy would count.
void Trim(std::string& text) {
    std::size_t last = text.size();
    while (last > 0 && IsSpace(text[last - 1])) --last;
    text.erase(last);
    std::size_t first = 0;
    while (first < text.size() && IsSpace(text[first])) ++first;
    text.erase(0, first);
}

// What the store keeps of a base text to know it unchanged: its digest, not
// the text, which is as large as the base itself.
TBytes BaseDigest(const std::string& text) { return Sha256(text.data(), text.size()); }

// The same digest over text that arrives in pieces.
class TDigest {
public:
    void Add(std::string_view piece) { FSum.Add(piece.data(), piece.size()); }
    // Empty when the digest could not be made: it then matches no text.
    [[nodiscard]] TBytes End() { return FSum.Finish(); }

private:
    TSha256Stream FSum;
};

// Where the digest of a base's entries takes its bytes in.
constexpr std::size_t BaseEntriesPieceBytes = 65536;

// The digest of a base's entries as the text is written from them, every
// member of each in order, each string led by its length: two lists of
// entries have one digest only when they are the same. Far cheaper than
// the text: nothing is formatted or escaped.
TBytes BaseEntriesDigest(const TBase& base) {
    TDigest sum;
    std::string piece;
    piece.reserve(BaseEntriesPieceBytes + 1024);
    const auto number = [&piece](std::uint64_t value) {
        piece.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    const auto text = [&](const std::string& value) {
        number(value.size());
        piece += value;
    };
    for (const auto& [key, entry] : base) {
        piece += entry.d ? '\1' : '\0';
        text(entry.pp);
        text(entry.lp);
        for (const std::int64_t value :
             {entry.ps, entry.pm, entry.ls, entry.lm, entry.pi, entry.ln}) {
            number(static_cast<std::uint64_t>(value));
        }
        if (piece.size() >= BaseEntriesPieceBytes) {
            sum.Add(piece);
            piece.clear();
        }
    }
    sum.Add(piece);
    return sum.End();
}

// A file's text handed on in pieces as ReadTextFile and Trim would leave it:
// no byte-order mark, no white space at either end. White space is held back
// until something follows it.
class TTrimmedPieces {
public:
    explicit TTrimmedPieces(std::function<void(std::string_view)> out) : FOut(std::move(out)) {}

    void Add(std::string_view piece) {
        if (FFirst) {
            FFirst = false;
            if (piece.starts_with("\xEF\xBB\xBF")) piece.remove_prefix(3);
        }
        if (!FStarted) {
            while (!piece.empty() && IsSpace(piece.front())) piece.remove_prefix(1);
            if (piece.empty()) return;
            FStarted = true;
        }
        std::size_t last = piece.size();
        while (last > 0 && IsSpace(piece[last - 1])) --last;
        if (last == 0) {
            FHeld.append(piece);
            return;
        }
        if (!FHeld.empty()) {
            FOut(FHeld);
            FHeld.clear();
        }
        FOut(piece.substr(0, last));
        FHeld.assign(piece.substr(last));
    }

private:
    std::function<void(std::string_view)> FOut;
    std::string FHeld;
    bool FFirst = true;
    bool FStarted = false;
};

constexpr std::size_t BaseReadBytes = 262144;

// Reads a base file of the written form without holding its text: the base
// and the digest of its trimmed text. False when the text is of another
// form; base is then empty and the caller reads the file the lenient way.
// A file that is missing or cannot be read is an empty text.
[[nodiscard]] bool ReadBaseFlat(const std::string& path, TBase& base, TBytes& digest) {
    TBaseFlatReader reader(base);
    TDigest sum;
    bool flat = true;
    TTrimmedPieces text([&](std::string_view piece) {
        sum.Add(piece);
        flat = flat && reader.Feed(piece);
    });
    const TPiecesRead read =
        ReadFilePieces(path, TextFileLimit, BaseReadBytes, [&](std::string_view piece) {
            text.Add(piece);
            return flat; // else the caller reads it again the lenient way
        });
    if (read == TPiecesRead::Stopped) return false;
    if (read == TPiecesRead::Failed) {
        // As an empty file: no entries, and the digest of no text.
        base.clear();
        digest = BaseDigest({});
        return true;
    }
    digest = sum.End();
    return flat && reader.Finish();
}

} // namespace

bool ReadTextFile(const std::string& path, std::string& text) {
    if (!ReadFileBytes(path, text, TextFileLimit)) return false;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return true;
}

TBytes TStore::ComputerKey() {
    std::lock_guard lock(FLock);
    const std::string path = DataDir + "/" + std::string(KeyFileName);
    std::string stored;
    if (ReadFileBytes(path, stored, ComputerKeySize + 1) && stored.size() == ComputerKeySize) {
        TBytes key(stored.begin(), stored.end());
        std::fill(stored.begin(), stored.end(), '\0');
        RestrictFileMode(path, KeyFileMode); // the user's alone, whoever loosened it
        return key;
    }
    std::fill(stored.begin(), stored.end(), '\0');
    // No key, or one that cannot be used: a new identity. Every device linked
    // before must be linked again.
    const TX25519 pair;
    TBytes key = pair.Private();
    std::string bytes(key.begin(), key.end());
    std::string error;
    if (!AtomicWrite(path, bytes, KeyFileMode, error)) {
        FLastError = error; // says which file, never the key
    }
    std::fill(bytes.begin(), bytes.end(), '\0');
    return key;
}

std::string TStore::StatePath(std::string_view pairId) const {
    // A pair id names a file inside "state" and nothing else.
    if (pairId.empty() || pairId == "." || pairId == ".." ||
        pairId.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return {};
    }
    return DataDir + "/" + std::string(StateFolderName) + "/" + std::string(pairId) + ".json";
}

std::string TStore::BaseText(const TBase& base) { return BaseTextDirect(base); }

// The written form is read piece by piece: a large base is never held as
// text and as entries at once. Any other text is read whole, as before.
TBase TStore::LoadBase(std::string_view pairId) {
    const std::string path = StatePath(pairId);
    TBase base;
    TBytes digest;
    if (!ReadBaseFlat(path, base, digest)) {
        std::string text;
        if (!path.empty() && !ReadTextFile(path, text)) text.clear();
        Trim(text);
        digest = BaseDigest(text);
        base = ParseBaseJson(text);
    }
    std::lock_guard lock(FLock);
    // The same text as the store last wrote or read keeps what is known of
    // the entries it is written from; any other text knows nothing of them.
    TBaseMark& mark = FBaseMarks[std::string(pairId)];
    if (mark.text != digest) mark = {std::move(digest), {}};
    return base;
}

// The digest is taken from the text in pieces, and the whole text made only
// when it differs from the file's: a run that changed nothing never holds it.
// Once a save has found which entries the file's text is written from, a
// save of the same entries is known from their digest, without their text.
bool TStore::SaveBase(std::string_view pairId, const TBase& base) {
    const std::string path = StatePath(pairId);
    std::optional<TBaseMark> known;
    {
        std::lock_guard lock(FLock);
        if (path.empty()) {
            FLastError = "Bad pair id";
            return false;
        }
        if (auto found = FBaseMarks.find(pairId); found != FBaseMarks.end()) known = found->second;
    }
    TBytes entries = BaseEntriesDigest(base);
    const bool sameEntries = known && !entries.empty() && known->entries == entries;
    if (sameEntries) return true;
    // Other entries than the file's known ones make another text: it is made
    // once, whole, and the digest taken from it. So it is when nothing is
    // known of the file.
    std::string text;
    TBytes digest;
    if (known && known->entries.empty()) {
        TDigest sum;
        BaseTextPieces(base, [&](std::string_view piece) { sum.Add(piece); });
        digest = sum.End();
    } else {
        text = BaseText(base);
        digest = BaseDigest(text);
    }
    {
        std::lock_guard lock(FLock);
        TBaseMark& mark = FBaseMarks[std::string(pairId)];
        const bool same = !digest.empty() && mark.text == digest;
        mark = {digest, std::move(entries)};
        if (same) return true;
    }
    if (text.empty()) text = BaseText(base); // never empty once made: "[]" at least
    text += "\r\n";
    if (WriteFile(path, text, DataFileMode)) return true;
    // The file does not hold this text: forget it, so the same base saved
    // again is written instead of skipped.
    std::lock_guard lock(FLock);
    if (auto found = FBaseMarks.find(pairId);
        found != FBaseMarks.end() && found->second.text == digest) {
        FBaseMarks.erase(found);
    }
    return false;
}

} // namespace Ls
