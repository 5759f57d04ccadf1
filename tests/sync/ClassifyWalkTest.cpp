// The classification and the case-twin search as merge walks of the sorted
// maps against their plain forms (a union of keys and a lookup per key):
// the same plan, clashes and groups over thousands of random runs.

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "sync/LsClassify.h"

namespace Ls::Test {
namespace {

// Few names, nested, in several cases and normal forms: keys collide, twin
// and nest often.
const char* const Paths[] = {
    "a",
    "a/x",
    "a/x/1",
    "a/y",
    "A",
    "A/x",
    "b",
    "b/x",
    "B",
    "c.txt",
    "C.TXT",
    "d",
    "d/e",
    "d/e/f",
    "d/E",
    "caf\xC3\xA9",
    "CAF\xC3\x89",
    "\xF0\x9F\x98\x80",
    "\xEF\xBC\x81",
    "z",
    "z/z",
    "a b",
    "a-b",
    "a/x/2",
};

TItem RandomItem(std::mt19937& random, const std::string& path) {
    TItem item;
    item.path = path;
    item.isDir = random() % 3 == 0;
    item.size = item.isDir ? 0 : static_cast<std::int64_t>(random() % 3);
    item.mtime = item.isDir ? 0 : 1700000000000 + static_cast<std::int64_t>(random() % 3) * 1000;
    item.busy = random() % 12 == 0;
    return item;
}

TEST(ClassifyWalk, MergeWalksDecideAsThePlainForms) {
    int planned = 0;
    for (unsigned seed = 1; seed <= 5000; ++seed) {
        std::mt19937 random(seed);
        TListing device;
        TListing local;
        TBase base;
        TKeySet skip;
        TKeySet unlisted;
        for (const char* path : Paths) {
            const std::string key = NormalKey(path);
            if (random() % 2) device[key] = RandomItem(random, path);
            if (random() % 2) local[key] = RandomItem(random, path);
            if (random() % 2) {
                TBaseEntry entry;
                entry.d = random() % 3 == 0;
                entry.pp = entry.lp = path;
                entry.ps = entry.ls = static_cast<std::int64_t>(random() % 3);
                entry.pm = entry.lm =
                    1700000000000 + static_cast<std::int64_t>(random() % 3) * 1000;
                base[key] = entry;
            }
            if (random() % 20 == 0) skip.insert(key);
            if (random() % 20 == 0) unlisted.insert(key);
        }
        const TClassified walked = ClassifyKeys(device, local, base, skip, unlisted);
        const TClassified looked = ClassifyKeysByLookup(device, local, base, skip, unlisted);
        ASSERT_EQ(walked.plan, looked.plan) << "seed " << seed;
        ASSERT_EQ(walked.typeClashes, looked.typeClashes) << "seed " << seed;
        ASSERT_EQ(CaseTwins(device, local), CaseTwinsByLookup(device, local)) << "seed " << seed;
        planned += static_cast<int>(walked.plan.size());
    }
    EXPECT_GT(planned, 5000); // the runs planned real work, not empty lists
}

} // namespace
} // namespace Ls::Test
