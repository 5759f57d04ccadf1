#pragma once
// A map of string keys in the shared key order, held as one sorted array of
// rows. A listing of a large folder is the largest thing a run holds, and it
// is built once and then mostly walked and looked up: a row costs its key and
// its value, where a tree node costs 48 bytes more and an allocation of its
// own. The price is that a single insert or erase moves the rows after it,
// so whatever adds or removes many rows at once does it in one pass
// (Build, Adopt, InsertMany, merge, TakeMarked).
//
// It answers as std::map does for the operations the engine uses, with one
// difference to mind: an insert or erase moves rows, so no reference or
// iterator into the table stays good across one.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/LsKeys.h"

namespace Ls {

// Sorts `order` stably by `less`, taking the ascending runs it already has
// as they are: a listing arrives folder by folder, each folder mostly in
// name order, so most of it is in key order already. Runs are found in one
// pass and merged pairwise; the part of two runs already in order is found
// by a binary search and left where it stands, so runs that follow each
// other in order cost one comparison. An order of short runs (a folder as
// the file system lists it) goes to the standard stable sort.
template <typename T, typename TLess>
void SortByRuns(std::vector<T>& order, TLess less) {
    const std::size_t count = order.size();
    std::vector<std::size_t> bounds{0}; // where each run starts, then the end
    for (std::size_t i = 1; i < count; ++i) {
        if (less(order[i], order[i - 1])) bounds.push_back(i);
    }
    bounds.push_back(count);
    if (bounds.size() <= 2) return;
    if (bounds.size() - 1 > count / 8) {
        std::stable_sort(order.begin(), order.end(), less);
        return;
    }
    std::vector<T> held; // the first run's part that must move
    while (bounds.size() > 2) {
        std::size_t kept = 1; // bounds[0] stays 0
        for (std::size_t run = 0; run + 1 < bounds.size(); run += 2) {
            if (run + 2 >= bounds.size()) { // an odd run out: carried over as it is
                bounds[kept++] = bounds[run + 1];
                break;
            }
            const auto first = order.begin() + static_cast<std::ptrdiff_t>(bounds[run]);
            const auto middle = order.begin() + static_cast<std::ptrdiff_t>(bounds[run + 1]);
            const auto last = order.begin() + static_cast<std::ptrdiff_t>(bounds[run + 2]);
            bounds[kept++] = bounds[run + 2];
            if (!less(*middle, *(middle - 1))) continue; // already in order
            // Of the first run, what sorts before the second's first stays;
            // of the second, what sorts after the first's last (or with it,
            // coming after it) stays.
            const auto from = std::upper_bound(first, middle, *middle, less);
            const auto to = std::lower_bound(middle, last, *(middle - 1), less);
            held.assign(std::make_move_iterator(from), std::make_move_iterator(middle));
            auto a = held.begin();
            auto b = middle;
            auto out = from;
            while (a != held.end()) {
                if (b != to && less(*b, *a)) {
                    *out++ = std::move(*b++);
                } else {
                    *out++ = std::move(*a++);
                }
            }
            // What is left of the second run is already in place.
        }
        bounds.resize(kept);
    }
}

template <typename TValue>
class TSortedTable {
public:
    using key_type = std::string;
    using mapped_type = TValue;
    using value_type = std::pair<std::string, TValue>;
    using TRows = std::vector<value_type>;
    using iterator = typename TRows::iterator;
    using const_iterator = typename TRows::const_iterator;
    using size_type = std::size_t;

    TSortedTable() = default;
    // Of rows with equal keys the first is kept, as std::map keeps it.
    TSortedTable(std::initializer_list<value_type> rows) {
        for (const value_type& row : rows) insert(row);
    }

    // The table of the rows staged in any random-access container; the rows
    // are moved out and the stage emptied. Of rows with equal keys the last
    // one staged is kept, as assigning them one by one would keep it. A deque
    // is the stage to use: it grows without moving what it holds, so the rows
    // are held at most twice, stage and table, where a growing vector holds
    // them three times over for a moment.
    template <typename TStage>
    [[nodiscard]] static TSortedTable Build(TStage& stage) {
        // Ordered through pointers to the staged rows, so that each row is
        // moved once.
        std::vector<value_type*> order;
        order.reserve(stage.size());
        for (value_type& row : stage) order.push_back(&row);
        SortByRuns(order, [](const value_type* a, const value_type* b) {
            return KeyLess(a->first, b->first);
        });
        TSortedTable table;
        table.Room(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            // Equal keys now lie together in the order staged.
            if (k + 1 < order.size() && order[k + 1]->first == order[k]->first) continue;
            table.FRows.push_back(std::move(*order[k]));
        }
        TStage().swap(stage);
        return table;
    }

    // The table of rows gathered in a vector, put in key order where they
    // stand and then taken over with the vector's storage: no second array
    // is made. For a stage reserved ahead to its final size, where a growing
    // one would have moved its rows (Build takes those). Of rows with equal
    // keys the last one gathered is kept, as Build keeps it; `rows` is left
    // empty.
    [[nodiscard]] static TSortedTable Adopt(TRows& rows) {
        if (!std::is_sorted(rows.begin(), rows.end(), RowLess)) {
            std::vector<std::size_t> order(rows.size()); // position -> row that goes there
            std::iota(order.begin(), order.end(), std::size_t(0));
            SortByRuns(order, [&rows](std::size_t a, std::size_t b) {
                return KeyLess(rows[a].first, rows[b].first);
            });
            // Each row moves once, along the cycle of the order it is on.
            for (std::size_t start = 0; start < rows.size(); ++start) {
                if (order[start] == start) continue;
                value_type held = std::move(rows[start]);
                std::size_t at = start;
                while (order[at] != start) {
                    const std::size_t from = order[at];
                    rows[at] = std::move(rows[from]);
                    order[at] = at;
                    at = from;
                }
                rows[at] = std::move(held);
                order[at] = at;
            }
        }
        // Equal keys now lie together in the order gathered.
        std::size_t kept = 0;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (k + 1 < rows.size() && rows[k + 1].first == rows[k].first) continue;
            if (kept != k) rows[kept] = std::move(rows[k]);
            ++kept;
        }
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
        TSortedTable table;
        table.FRows.swap(rows);
        return table;
    }

    [[nodiscard]] iterator begin() noexcept { return FRows.begin(); }
    [[nodiscard]] iterator end() noexcept { return FRows.end(); }
    [[nodiscard]] const_iterator begin() const noexcept { return FRows.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return FRows.end(); }
    [[nodiscard]] const_iterator cbegin() const noexcept { return FRows.begin(); }
    [[nodiscard]] const_iterator cend() const noexcept { return FRows.end(); }

    [[nodiscard]] size_type size() const noexcept { return FRows.size(); }
    [[nodiscard]] bool empty() const noexcept { return FRows.empty(); }
    // Frees the rows' storage too: a cleared listing must not hold on to a
    // large folder's worth of memory.
    void clear() noexcept { TRows().swap(FRows); }
    void swap(TSortedTable& other) noexcept { FRows.swap(other.FRows); }

    [[nodiscard]] iterator lower_bound(std::string_view key) {
        return std::lower_bound(FRows.begin(), FRows.end(), key, RowBeforeKey);
    }
    [[nodiscard]] const_iterator lower_bound(std::string_view key) const {
        return std::lower_bound(FRows.begin(), FRows.end(), key, RowBeforeKey);
    }
    [[nodiscard]] iterator upper_bound(std::string_view key) {
        return std::upper_bound(FRows.begin(), FRows.end(), key, KeyBeforeRow);
    }
    [[nodiscard]] const_iterator upper_bound(std::string_view key) const {
        return std::upper_bound(FRows.begin(), FRows.end(), key, KeyBeforeRow);
    }
    [[nodiscard]] iterator find(std::string_view key) {
        const iterator at = lower_bound(key);
        return at != end() && at->first == key ? at : end();
    }
    [[nodiscard]] const_iterator find(std::string_view key) const {
        const const_iterator at = lower_bound(key);
        return at != end() && at->first == key ? at : end();
    }
    // The rows below a folder's key, whose keys start with key + "/": they
    // lie together, though not always next to the folder's own row.
    [[nodiscard]] std::pair<iterator, iterator> Below(std::string_view key) {
        const std::string prefix = std::string(key) + "/";
        const iterator first = lower_bound(prefix);
        iterator last = first;
        while (last != end() && last->first.starts_with(prefix)) ++last;
        return {first, last};
    }

    [[nodiscard]] size_type count(std::string_view key) const { return find(key) != end(); }
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != end(); }
    [[nodiscard]] TValue& at(std::string_view key) {
        const iterator at = find(key);
        if (at == end()) throw std::out_of_range("TSortedTable::at");
        return at->second;
    }
    [[nodiscard]] const TValue& at(std::string_view key) const {
        const const_iterator at = find(key);
        if (at == end()) throw std::out_of_range("TSortedTable::at");
        return at->second;
    }

    TValue& operator[](std::string_view key) { return try_emplace(std::string(key)).first->second; }

    // Inserts when the key is new; an existing row is left as it is.
    template <typename... TArgs>
    std::pair<iterator, bool> try_emplace(std::string key, TArgs&&... args) {
        iterator at = lower_bound(key);
        if (at != end() && at->first == key) return {at, false};
        at = Room(1, at);
        return {FRows.emplace(at, std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                              std::forward_as_tuple(std::forward<TArgs>(args)...)),
                true};
    }
    std::pair<iterator, bool> insert(value_type row) {
        iterator at = lower_bound(row.first);
        if (at != end() && at->first == row.first) return {at, false};
        at = Room(1, at);
        return {FRows.insert(at, std::move(row)), true};
    }
    std::pair<iterator, bool> emplace(std::string key, TValue value) {
        return insert(value_type(std::move(key), std::move(value)));
    }

    iterator erase(const_iterator at) { return FRows.erase(at); }
    iterator erase(const_iterator first, const_iterator last) { return FRows.erase(first, last); }
    size_type erase(std::string_view key) {
        const iterator at = find(key);
        if (at == end()) return 0;
        FRows.erase(at);
        return 1;
    }

    // Rows staged in any order (moved out, the stage emptied), each
    // replacing a row of the same key, in one pass over the table; of staged
    // rows with equal keys the last one wins.
    template <typename TStage>
    void InsertMany(TStage& rows) {
        if (rows.empty()) return;
        if (FRows.empty()) {
            *this = Build(rows);
            return;
        }
        TRows added = Build(rows).FRows;
        // Rows of known keys replace theirs where they stand; the new ones
        // are then merged in from the back, so that no row is held twice.
        std::size_t fresh = 0;
        auto mine = FRows.begin();
        for (std::size_t i = 0; i < added.size(); ++i) {
            value_type& row = added[i];
            while (mine != FRows.end() && KeyLess(mine->first, row.first)) ++mine;
            if (mine != FRows.end() && mine->first == row.first) {
                mine->second = std::move(row.second);
            } else if (fresh++ != i) {
                added[fresh - 1] = std::move(row);
            }
        }
        if (fresh == 0) return;
        std::size_t have = FRows.size();
        Room(fresh);
        FRows.resize(have + fresh);
        for (std::size_t to = FRows.size(); fresh > 0;) {
            if (have > 0 && KeyLess(added[fresh - 1].first, FRows[have - 1].first)) {
                FRows[--to] = std::move(FRows[--have]);
            } else {
                FRows[--to] = std::move(added[--fresh]);
            }
        }
    }

    // Takes the rows of other whose keys this table lacks, as std::map's
    // merge does; the rest stay in other.
    void merge(TSortedTable& other) {
        TRows taken;
        TRows kept;
        auto mine = FRows.cbegin();
        for (value_type& row : other.FRows) {
            while (mine != FRows.cend() && KeyLess(mine->first, row.first)) ++mine;
            const bool known = mine != FRows.cend() && mine->first == row.first;
            (known ? kept : taken).push_back(std::move(row));
        }
        other.FRows = std::move(kept);
        InsertMany(taken);
    }

    // Removes the rows whose places are marked (marked[i] for the i-th row)
    // in one pass, and gives them back in key order.
    [[nodiscard]] TRows TakeMarked(const std::vector<bool>& marked) {
        TRows taken;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < FRows.size(); ++i) {
            if (i < marked.size() && marked[i]) {
                taken.push_back(std::move(FRows[i]));
            } else if (kept != i) {
                FRows[kept++] = std::move(FRows[i]);
            } else {
                ++kept;
            }
        }
        FRows.erase(FRows.begin() + static_cast<std::ptrdiff_t>(kept), FRows.end());
        return taken;
    }

    bool operator==(const TSortedTable&) const = default;

private:
    static bool RowLess(const value_type& a, const value_type& b) noexcept {
        return KeyLess(a.first, b.first);
    }
    static bool RowBeforeKey(const value_type& row, std::string_view key) noexcept {
        return KeyLess(row.first, key);
    }
    static bool KeyBeforeRow(std::string_view key, const value_type& row) noexcept {
        return KeyLess(key, row.first);
    }

    // Room for `more` rows beyond those held, with a little to spare, so
    // that a few inserts into a table built to size do not double it.
    // Returns `at` as it points after the storage moved.
    iterator Room(std::size_t more, iterator at) {
        const auto index = at - FRows.begin();
        Room(more);
        return FRows.begin() + index;
    }
    void Room(std::size_t more) {
        if (FRows.capacity() - FRows.size() >= more) return;
        const std::size_t wanted = FRows.size() + more;
        FRows.reserve(wanted + wanted / 64 + 16);
    }

    TRows FRows;
};

} // namespace Ls
