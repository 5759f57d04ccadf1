// The files of the data folder as a damaged disk or a hand edit leaves them:
// "settings.json" and a pair's base snapshot. Whatever loads must save and
// load again to the same state.

#include <stdlib.h>

#include <fstream>

#include "LsFuzz.h"

#include "core/LsStore.h"

namespace Ls::Test {

namespace {

TStore& Store() {
    static TStore* store = [] {
        char pattern[] = "/tmp/ls-fuzz-store-XXXXXX";
        const char* made = mkdtemp(pattern);
        LS_FUZZ_CHECK(made != nullptr);
        return new TStore(made); // lives as long as the process
    }();
    return *store;
}

void Put(const std::string& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    LS_FUZZ_CHECK(file.good());
}

} // namespace

LS_FUZZ_TARGET(settings) {
    TStore& store = Store();
    const std::string path = store.DataDir + "/settings.json";
    Put(path, std::string_view(reinterpret_cast<const char*>(data), size));
    store.Load();
    const std::vector<TPhone> phones = store.Phones();
    const std::vector<TPair> pairs = store.Pairs();
    for (const TPhone& phone : phones) LS_FUZZ_CHECK(phone.key.size() == 32 && !phone.id.empty());
    for (const TPair& pair : pairs) LS_FUZZ_CHECK(!pair.id.empty() && !pair.local.empty());

    // A phone's "shared" list is read but only a computer's is written.
    std::vector<TPhone> kept = phones;
    for (TPhone& phone : kept) {
        if (!phone.isComputer) phone.shared.clear();
    }
    const std::string text = store.SettingsText();
    Put(path, text);
    store.Load();
    LS_FUZZ_CHECK(store.Phones() == kept);
    LS_FUZZ_CHECK(store.Pairs() == pairs);
    LS_FUZZ_CHECK(store.SettingsText() == text);
    return 0;
}

LS_FUZZ_TARGET(base) {
    TStore& store = Store();
    const std::string id = "{FUZZ}";
    const std::string path = store.DataDir + "/state/" + id + ".json";
    Put(path, std::string_view(reinterpret_cast<const char*>(data), size));
    const TBase base = store.LoadBase(id);
    for (const auto& [key, entry] : base) LS_FUZZ_CHECK(key == NormalKey(entry.pp));

    const std::string text = TStore::BaseText(base);
    Put(path, text + "\r\n");
    LS_FUZZ_CHECK(store.LoadBase(id) == base);
    LS_FUZZ_CHECK(TStore::BaseText(base) == text);
    return 0;
}

} // namespace Ls::Test
