#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/LsSortedTable.h"

namespace Ls::Test {
namespace {

using TTable = TSortedTable<int>;
using TModel = std::map<std::string, int, TKeyLess>;

// Short keys over a few characters that sort around "/" and past ASCII, so
// that keys often collide, nest, and sit between a folder and its contents.
std::string RandomKey(std::mt19937& random) {
    static const char* const Parts[] = {"a", "b", "/", " ", "-", "\xC3\xA9", "\xF0\x9F\x98\x80"};
    std::string key;
    const int length = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < length; ++i) key += Parts[random() % std::size(Parts)];
    return key;
}

std::vector<std::pair<std::string, int>> Rows(const TTable& table) {
    return {table.begin(), table.end()};
}

std::vector<std::pair<std::string, int>> Rows(const TTable::TRows& rows) {
    return {rows.begin(), rows.end()};
}

std::vector<std::pair<std::string, int>> Rows(const TModel& model) {
    return {model.begin(), model.end()};
}

// Every operation the engine uses, against std::map with the same order,
// over random sequences: the same rows in the same order after each step,
// and the same answers to lookups.
TEST(SortedTable, AnswersAsAMapDoes) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 300; ++round) {
        TTable table;
        TModel model;
        for (int step = 0; step < 60; ++step) {
            const std::string key = RandomKey(random);
            const int value = static_cast<int>(random() % 1000);
            switch (random() % 9) {
            case 0: {
                const bool added = table.try_emplace(key, value).second;
                EXPECT_EQ(added, model.try_emplace(key, value).second);
                break;
            }
            case 1:
                table[key] = value;
                model[key] = value;
                break;
            case 2: EXPECT_EQ(table.erase(key), model.erase(key)); break;
            case 3: {
                // A key and everything below it, as a listing's subtree.
                const auto [first, last] = table.Below(key);
                table.erase(first, last);
                const std::string prefix = key + "/";
                auto it = model.lower_bound(prefix);
                while (it != model.end() && it->first.starts_with(prefix)) it = model.erase(it);
                break;
            }
            case 4: {
                // Staged in any order with repeats: the last one staged wins.
                std::deque<TTable::value_type> stage;
                const int count = static_cast<int>(random() % 8);
                for (int i = 0; i < count; ++i) {
                    stage.emplace_back(RandomKey(random), static_cast<int>(random() % 1000));
                    model[stage.back().first] = stage.back().second;
                }
                table.InsertMany(stage);
                EXPECT_TRUE(stage.empty());
                break;
            }
            case 5: {
                TTable other;
                TModel otherModel;
                for (int i = 0; i < 5; ++i) {
                    const std::string k = RandomKey(random);
                    other[k] = i;
                    otherModel[k] = i;
                }
                table.merge(other);
                model.merge(otherModel);
                EXPECT_EQ(Rows(other), Rows(otherModel));
                break;
            }
            case 6: {
                std::vector<bool> marked(table.size());
                std::vector<std::pair<std::string, int>> expected;
                std::size_t i = 0;
                for (const auto& row : table) {
                    marked[i] = random() % 3 == 0;
                    if (marked[i]) {
                        expected.push_back(row);
                        model.erase(row.first);
                    }
                    ++i;
                }
                const auto taken = table.TakeMarked(marked);
                EXPECT_EQ(Rows(taken), expected);
                break;
            }
            case 7: {
                const auto lower = table.lower_bound(key);
                const auto expectedLower = model.lower_bound(key);
                ASSERT_EQ(lower == table.end(), expectedLower == model.end());
                if (lower != table.end()) {
                    EXPECT_EQ(lower->first, expectedLower->first);
                }
                const auto upper = table.upper_bound(key);
                const auto expectedUpper = model.upper_bound(key);
                ASSERT_EQ(upper == table.end(), expectedUpper == model.end());
                if (upper != table.end()) {
                    EXPECT_EQ(upper->first, expectedUpper->first);
                }
                break;
            }
            default:
                EXPECT_EQ(table.count(key), model.count(key));
                if (model.count(key)) {
                    EXPECT_EQ(table.at(key), model.at(key));
                } else {
                    EXPECT_THROW((void)table.at(key), std::out_of_range);
                }
                break;
            }
            ASSERT_EQ(Rows(table), Rows(model)) << "round " << round << " step " << step;
        }
    }
}

TEST(SortedTable, BuildKeepsTheLastOfEqualKeysInAnyOrder) {
    struct TCase {
        const char* name;
        std::vector<std::pair<std::string, int>> staged;
        std::vector<std::pair<std::string, int>> rows;
    };
    const TCase cases[] = {
        {"empty", {}, {}},
        {"in order", {{"a", 1}, {"a/b", 2}, {"b", 3}}, {{"a", 1}, {"a/b", 2}, {"b", 3}}},
        {"reversed", {{"b", 3}, {"a/b", 2}, {"a", 1}}, {{"a", 1}, {"a/b", 2}, {"b", 3}}},
        {"repeats in order", {{"a", 1}, {"a", 2}, {"b", 3}}, {{"a", 2}, {"b", 3}}},
        {"repeats out of order", {{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}}, {{"a", 4}, {"b", 3}}},
        {"one long cycle",
         {{"c", 1}, {"a", 2}, {"d", 3}, {"b", 4}},
         {{"a", 2}, {"b", 4}, {"c", 1}, {"d", 3}}},
        {"two cycles and a row in place",
         {{"b", 1}, {"a", 2}, {"c", 3}, {"e", 4}, {"d", 5}},
         {{"a", 2}, {"b", 1}, {"c", 3}, {"d", 5}, {"e", 4}}},
        {"repeats on a cycle",
         {{"b", 1}, {"a", 2}, {"a", 3}, {"b", 4}, {"a", 5}},
         {{"a", 5}, {"b", 4}}},
        // UTF-16 order: outside the BMP before U+E000.
        {"surrogate order",
         {{"\xEE\x80\x80", 1}, {"\xF0\x9F\x98\x80", 2}},
         {{"\xF0\x9F\x98\x80", 2}, {"\xEE\x80\x80", 1}}},
    };
    for (const TCase& c : cases) {
        std::vector<TTable::value_type> stage(c.staged.begin(), c.staged.end());
        const TTable table = TTable::Build(stage);
        EXPECT_EQ(Rows(table), c.rows) << c.name;
        EXPECT_TRUE(stage.empty()) << c.name;
        // Put in order where they stand, the same rows give the same table.
        TTable::TRows gathered(c.staged.begin(), c.staged.end());
        const TTable adopted = TTable::Adopt(gathered);
        EXPECT_EQ(Rows(adopted), c.rows) << c.name << " (adopted)";
        EXPECT_TRUE(gathered.empty()) << c.name;
    }
}

// Many rows in random order with repeats: taken over where they stand, they
// make the table that Build makes of them.
TEST(SortedTable, AdoptMakesWhatBuildMakes) {
    std::mt19937 random(17);
    const std::vector<std::string> parts = {"a", "b", "a b", "é", "\xF0\x9F\x98\x80", "/"};
    for (int round = 0; round < 50; ++round) {
        TTable::TRows gathered;
        const int count = std::uniform_int_distribution<int>(0, 400)(random);
        for (int i = 0; i < count; ++i) {
            std::string key;
            for (int n = std::uniform_int_distribution<int>(1, 4)(random); n > 0; --n) {
                key +=
                    parts[std::uniform_int_distribution<std::size_t>(0, parts.size() - 1)(random)];
            }
            gathered.emplace_back(key, i);
        }
        std::deque<TTable::value_type> stage(gathered.begin(), gathered.end());
        const TTable built = TTable::Build(stage);
        const TTable adopted = TTable::Adopt(gathered);
        ASSERT_EQ(Rows(adopted), Rows(built)) << "round " << round;
    }
}

// Orders made of ascending runs, as listings come: the runs' starts and
// ends interleaved or in order, runs of one row, equal keys within and
// across runs, and short runs throughout (the standard sort's path). The
// order is the stable sort's, equal keys in the order they came.
TEST(SortedTable, SortByRunsSortsAsTheStableSortDoes) {
    std::mt19937 random(1214);
    using TRow = std::pair<std::string, int>; // key, place it came in
    const auto less = [](const TRow& a, const TRow& b) { return KeyLess(a.first, b.first); };
    const auto randomRun = [&](std::size_t length) {
        std::vector<TRow> run;
        for (std::size_t i = 0; i < length; ++i) run.emplace_back(RandomKey(random), 0);
        std::stable_sort(run.begin(), run.end(), less);
        return run;
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<TRow> rows;
        const int shape = round % 4;
        if (shape == 3) { // no order at all
            rows = randomRun(random() % 300);
            std::shuffle(rows.begin(), rows.end(), random);
        } else {
            const std::size_t runs = 1 + random() % 12;
            for (std::size_t r = 0; r < runs; ++r) {
                // Long runs, runs of one row, or a run repeating the last.
                std::vector<TRow> run = shape == 1 ? randomRun(1) : randomRun(random() % 60);
                if (shape == 2 && r > 0 && !rows.empty()) run.assign(3, rows.back());
                rows.insert(rows.end(), run.begin(), run.end());
            }
        }
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i].second = static_cast<int>(i);
        std::vector<TRow> expected = rows;
        std::stable_sort(expected.begin(), expected.end(), less);
        SortByRuns(rows, less);
        ASSERT_EQ(rows, expected) << "round " << round;
    }
}

// A tree listed as a device lists it: each folder's names in order, then
// each subfolder's contents, so that the listing is many runs that sit
// between each other's rows.
TEST(SortedTable, SortByRunsPutsAListedTreeInKeyOrder) {
    std::vector<std::string> listed;
    std::vector<std::string> folders{""};
    for (std::size_t next = 0; next < folders.size(); ++next) {
        const std::string prefix = folders[next].empty() ? "" : folders[next] + "/";
        std::vector<std::string> names;
        for (int i = 0; i < 12; ++i) names.push_back(prefix + "d" + std::to_string(i));
        names.push_back(prefix + "a b");
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return KeyLess(a, b); });
        listed.insert(listed.end(), names.begin(), names.end());
        if (folders[next].size() < 6) {
            for (int i = 0; i < 12; i += 5) folders.push_back(prefix + "d" + std::to_string(i));
        }
    }
    std::vector<std::string> expected = listed;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const std::string& a, const std::string& b) { return KeyLess(a, b); });
    SortByRuns(listed, [](const std::string& a, const std::string& b) { return KeyLess(a, b); });
    EXPECT_EQ(listed, expected);
}

} // namespace
} // namespace Ls::Test
