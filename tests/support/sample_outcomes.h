// Hand-made comparison outcomes for the report tests, the report fixture tool and
// the report benchmark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/compare_driver.h"

namespace quorvex::samples {

using Text = std::optional<std::string>;

// Each Text, nullopt included, becomes one text cell in the given order, so a missing value and an
// empty string stay distinct (the added rows for keys 20 and 21).
inline ReportRow text_row(std::vector<Text> cells) {
    ReportRow row;
    for (auto& c : cells) row.push_back(ReportCell::text(std::move(c)));
    return row;
}

// Key cells first, then a single changes cell holding every pair for the row, so the changes cell
// is always the row's last cell.
inline ReportRow changed_row(std::vector<Text> keys, std::vector<ChangedCell> changes) {
    ReportRow row = text_row(std::move(keys));
    row.push_back(ReportCell::changes(std::move(changes)));
    return row;
}

// Key cells followed by one count cell.
inline ReportRow dup_row(std::vector<Text> keys, int64_t count) {
    ReportRow row = text_row(std::move(keys));
    row.push_back(ReportCell::count(count));
    return row;
}

// Takes the column first although ChangedCell stores the two values first and the column last. The
// column indexes contract.compared: in basic_outcome 0 is "name" and 3 is "note".
inline ChangedCell change(uint32_t column, Text a, Text b) { return ChangedCell{std::move(a), std::move(b), column}; }

// A small comparison with a bit of everything: changes of every kind, additions,
// removals, duplicate keys on both sides and one-sided columns.
inline CompareOutcome basic_outcome() {
    CompareOutcome o;
    o.contract.key = {"id"};
    o.contract.compared = {"name", "city", "amount", "note"};
    o.contract.only_in_a = {"legacy"};
    o.contract.only_in_b = {"extra", "flag"};
    o.contract.a_cols = 6;
    o.contract.b_cols = 7;
    o.file_a = {"customers_2024-01.csv", "/data/exports/customers_2024-01.csv", 123456};
    o.file_b = {"customers_2024-02.csv", "/data/exports/customers_2024-02.csv", 130001};
    o.engine = "turbo";
    o.generated = "2024-05-01T14:03:59+02:00";
    o.seconds = 2.5;
    // The first number of each entry equals how many listed changed rows touch that column: "note"
    // is changed in the rows keyed 10, 3 and 4, giving 3.
    o.columns = {{"name", 2, 0, 0}, {"city", 1, 1, 0}, {"amount", 2, 0, 0}, {"note", 3, 0, 1}};

    const std::vector<std::string> header = {"id", "name", "city", "amount", "note"};
    o.changed.columns = {"id"};
    // Keys are in neither numeric nor string order ("10" sits between "2" and "3"). The note cells
    // hold a line feed, quotes with a comma, and a carriage return.
    o.changed.rows = {
        changed_row({"1"}, {change(0, "Ann", "Anne"), change(2, "10", "12")}),
        changed_row({"2"}, {change(1, "Oslo", std::nullopt)}),
        changed_row({"10"}, {change(2, "9.5", "9.75"), change(3, std::nullopt, "new")}),
        changed_row({"3"}, {change(3, "line1\nline2", "with \"quotes\", comma")}),
        changed_row({"4"}, {change(0, "Bob", "Rob"), change(3, "cr\rhere", "x")}),
    };
    o.added.columns = header;
    o.added.rows = {
        text_row({"20", "Zed", "Rome", "100", std::nullopt}),
        text_row({"21", "Yan", "Paris", "9", ""}),
        text_row({"9", "Al", "Oslo", "-3.5", "foo"}),
    };
    o.removed.columns = header;
    o.removed.rows = {
        text_row({"30", "Old", "Bergen", "5", "bye"}),
        text_row({"31", std::nullopt, "Lima", "7", std::nullopt}),
    };
    o.dup_a.columns = {"id", "count"};
    o.dup_a.rows = {dup_row({"1"}, 2)};
    o.dup_b.columns = {"id", "count"};
    o.dup_b.rows = {dup_row({"20"}, 3), dup_row({"21"}, 2)};

    // The counts agree with the tables: matched 9 = unchanged 4 + changed 5, a_keys 11 = 9 +
    // removed 2, b_keys 12 = 9 + added 3, and b_dup_rows 5 = the dup_b counts 3 + 2.
    DiffCounts& c = o.counts;
    c.a_rows = 12;
    c.b_rows = 13;
    c.a_keys = 11;
    c.b_keys = 12;
    c.matched = 9;
    c.unchanged = 4;
    c.changed = 5;
    c.added = 3;
    c.removed = 2;
    c.a_dup_keys = 1;
    c.a_dup_rows = 2;
    c.b_dup_keys = 2;
    c.b_dup_rows = 5;
    return o;
}

// Two identical inputs with no compared columns.
inline CompareOutcome identical_outcome() {
    CompareOutcome o;
    o.contract.key = {"id"};
    o.contract.a_cols = 1;
    o.contract.b_cols = 1;
    o.file_a = {"a.csv", "/tmp/a.csv", 10};
    o.file_b = {"b.csv", "/tmp/b.csv", 10};
    o.engine = "turbo";
    o.generated = "2024-05-01T14:03:59+00:00";
    o.seconds = 0;
    // Every table has its columns but no rows, and counts other than rows, keys, matched and
    // unchanged are left as constructed.
    o.changed.columns = {"id"};
    o.added.columns = {"id"};
    o.removed.columns = {"id"};
    o.dup_a.columns = {"id", "count"};
    o.dup_b.columns = {"id", "count"};
    o.counts.a_rows = o.counts.b_rows = o.counts.a_keys = o.counts.b_keys = 3;
    o.counts.matched = o.counts.unchanged = 3;
    return o;
}

// A composite key, `rows` rows in each of the five sections, every section cut
// (the counts say there were more), cells of realistic width.
inline CompareOutcome large_outcome(size_t rows) {
    CompareOutcome o;
    o.contract.key = {"region", "order_id"};
    o.contract.compared = {"customer", "status", "amount", "currency", "shipped_at", "notes"};
    o.contract.a_cols = 8;
    o.contract.b_cols = 8;
    o.file_a = {"orders_monday.csv", "/srv/data/orders_monday.csv", 812345678};
    o.file_b = {"orders_tuesday.csv", "/srv/data/orders_tuesday.csv", 823456789};
    o.engine = "turbo";
    o.generated = "2024-05-01T14:03:59+02:00";
    o.seconds = 12.345;
    o.options.max_rows = rows;
    static const char* const kRegions[] = {"north", "south", "east", "west", "central"};
    static const char* const kStatus[] = {"open", "paid", "shipped", "cancelled", "returned"};
    static const char* const kNames[] = {
        "Acme Corporation",   "Globex", "Initech", "Umbrella Ltd", "Stark Industries", "Wayne Enterprises", "Hooli",
        "Vandelay Industries"};
    // Rows step ids by 7 and the salt is added, so salts 0 to 4 never share an id between
    // sections: i = 0 gives north/1000000 for salt 0 and south/1000001 for salt 1.
    auto key = [&](size_t i, size_t salt) -> std::vector<Text> {
        return {std::string(kRegions[(i + salt) % 5]), std::to_string(1000000 + i * 7 + salt)};
    };
    auto full = [&](size_t i, size_t salt) {
        std::vector<Text> cells = key(i, salt);
        cells.push_back(std::string(kNames[i % 8]));
        cells.push_back(std::string(kStatus[i % 5]));
        // For i = 12345 this gives 2372.45 (12345 % 9973 = 2372, 12345 % 100 = 45). The day is 10
        // to 29, so it always has two digits.
        cells.push_back(std::to_string(i % 9973) + "." + std::to_string(i % 100));
        cells.push_back(std::string("EUR"));
        cells.push_back("2024-04-" + std::to_string(10 + i % 20) + "T08:15:00Z");
        // Every third row, from i = 0, has no note.
        cells.push_back(i % 3 == 0 ? Text() : Text("deliver to the back door, ring twice #" + std::to_string(i)));
        return text_row(std::move(cells));
    };
    std::vector<std::string> header = o.contract.key;
    header.insert(header.end(), o.contract.compared.begin(), o.contract.compared.end());
    o.changed.columns = o.contract.key;
    o.added.columns = header;
    o.removed.columns = header;
    o.dup_a.columns = {"region", "order_id", "count"};
    o.dup_b.columns = {"region", "order_id", "count"};
    for (size_t i = 0; i < rows; ++i) {
        // Status changes in every row to the next status, amount only for even i, and notes only
        // for i divisible by 7, from missing to a value.
        std::vector<ChangedCell> ch = {change(1, kStatus[i % 5], kStatus[(i + 1) % 5])};
        if (i % 2 == 0) ch.push_back(change(2, std::to_string(i % 9973) + ".50", std::to_string(i % 9973) + ".75"));
        if (i % 7 == 0) ch.push_back(change(5, std::nullopt, "left with the neighbour"));
        o.changed.rows.push_back(changed_row(key(i, 0), std::move(ch)));
        o.added.rows.push_back(full(i, 1));
        o.removed.rows.push_back(full(i, 2));
        // Duplicate counts stay at 2 or more: 2 to 6 on side a, 2 to 4 on side b.
        o.dup_a.rows.push_back(dup_row(key(i, 3), static_cast<int64_t>(2 + (rows - i) % 5)));
        o.dup_b.rows.push_back(dup_row(key(i, 4), static_cast<int64_t>(2 + (rows - i) % 3)));
    }
    // Each section holds only `rows` rows while the counts below are larger, so all five are
    // marked cut.
    for (RowTable* t : {&o.changed, &o.added, &o.removed, &o.dup_a, &o.dup_b}) t->truncated = true;
    o.columns = {{"customer", 0, 0, 0}, {"status", rows + 17, 0, 0}, {"amount", rows / 2 + 9, 0, 0},
                 {"currency", 0, 0, 0}, {"shipped_at", 0, 0, 0},     {"notes", rows / 7 + 3, 0, rows / 7 + 3}};
    DiffCounts& c = o.counts;
    c.changed = rows + 17;
    c.added = rows + 1234;
    c.removed = rows + 99;
    // For rows = 100: matched 2000, changed 117, unchanged 1883, a_keys 2199, b_keys 3334,
    // a_dup_keys 105, a_dup_rows 315 and a_rows 2199 + 315 − 105 = 2409.
    c.matched = rows * 20;
    c.unchanged = c.matched - c.changed;
    c.a_keys = c.matched + c.removed;
    c.b_keys = c.matched + c.added;
    c.a_dup_keys = rows + 5;
    c.b_dup_keys = rows + 6;
    c.a_dup_rows = c.a_dup_keys * 3;
    c.b_dup_rows = c.b_dup_keys * 2;
    c.a_rows = c.a_keys + c.a_dup_rows - c.a_dup_keys;
    c.b_rows = c.b_keys + c.b_dup_rows - c.b_dup_keys;
    return o;
}

}  // namespace quorvex::samples
