// Every answer reader of the operation catalogue on any JSON a peer can send,
// and the pairing address a phone (or the phone simulator) reads from a QR code.

#include "LsFuzz.h"

#include "crypto/LsCodec.h"
#include "crypto/LsJson.h"
#include "link/LsLink.h"
#include "link/LsMessages.h"
#include "sync/LsListings.h"
#include "support/LsTreeViaJson.h"

namespace Ls::Test {

LS_FUZZ_TARGET(answers) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<TJson> parsed = JsonParse(text);
    const TJson* answer = parsed ? &*parsed : nullptr;
    (void)JsonError(answer);
    for (const TFolderEntry& entry : ReadFolders(answer)) (void)entry;
    (void)ReadLocate(answer);
    const TTreeAnswer tree = ReadTree(answer);
    if (IsWholeTree(answer)) {
        const TDeviceListing listing = ReadDeviceItems(tree.items, "Photos/Trip");
        // A bad name or a value no file has: each sets its path aside once.
        LS_FUZZ_CHECK(listing.badPaths.size() == listing.badNames.size() + listing.badValues.size());
        LS_FUZZ_CHECK(listing.items.size() <= tree.items.size());
    }
    // The strict reader a run tries first on a "tree" answer either reads
    // exactly what the parser's way reads, or takes nothing and hands over.
    TDeviceListing flat;
    std::int64_t free = 0;
    const bool read = ReadTreeFlat(text, "Photos/Trip", flat, free);
    if (read) {
        const TViaJson via = ReadViaJson(text, "Photos/Trip");
        LS_FUZZ_CHECK(via.listing && SameListing(flat, via.out) && free == via.free);
    } else {
        LS_FUZZ_CHECK(SameListing(flat, TDeviceListing{}) && free == -1);
    }
    // Read in two halves at once, as a large answer is, it reads the same.
    TDeviceListing halves;
    std::int64_t halvesFree = 0;
    LS_FUZZ_CHECK(ReadTreeFlat(text, "Photos/Trip", halves, halvesFree, 1) == read);
    LS_FUZZ_CHECK(SameListing(halves, flat) && halvesFree == free);
    (void)ReadReadAnswer(answer);
    (void)ReadWriteReady(answer);
    (void)ReadDone(answer);
    (void)ReadRecover(answer);
    (void)ReadInfo(answer);
    return 0;
}

LS_FUZZ_TARGET(pairing) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TScannedAddress scanned;
    if (ParsePairingAddress(text, scanned)) {
        LS_FUZZ_CHECK(scanned.key.size() == 32 && scanned.secret.size() == 32);
    }
    // The address this computer shows, with any name, reads back as made
    // (a name that is not valid UTF-8 is repaired on the way out).
    const TBytes key(32, 0x42);
    const TPairingAddress made = MakePairingAddress(key, text);
    LS_FUZZ_CHECK(!made.address.empty());
    for (const char c : made.address) LS_FUZZ_CHECK(c > 0x20 && c < 0x7F);
    TScannedAddress back;
    LS_FUZZ_CHECK(ParsePairingAddress(made.address, back));
    const TBytes name = Utf8(text);
    LS_FUZZ_CHECK(back.key == key && back.secret == made.secret &&
                  back.name == std::string(name.begin(), name.end()));
    LS_FUZZ_CHECK(made.token == PairingToken(made.secret));
    return 0;
}

} // namespace Ls::Test
