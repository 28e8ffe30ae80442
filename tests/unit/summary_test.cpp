/*
 * Checks the JSON summary for a compare outcome in two forms: the rendered text and the JsonValue
 * tree that build_summary_json returns. The rendered text uses two-space indentation and sorts the
 * keys of every object. Each test starts from a sample outcome in sample_outcomes.h and changes
 * only the fields it checks.
 */
#include <gtest/gtest.h>

#include "output/summary.h"
#include "sample_outcomes.h"

using namespace quorvex;
using namespace quorvex::samples;

// The whole text is compared exactly. Object keys come out in alphabetical order, and the quotes
// inside the path are escaped as \". The char32_t delimiter becomes a one-character string, and
// optional settings left unset, such as threads and export_dir, are written as null.
TEST(Summary, WholeDocument) {
    CompareOutcome o = identical_outcome();
    // Only v is compared, and w is reported as present in B alone. So meta.compared and
    // meta.only_in_b hold one name each, while not_compared and only_in_a stay empty arrays.
    o.contract.compared = {"v"};
    o.contract.only_in_b = {"w"};
    // All three counters of the column entry are zero, so the expected text does not depend on the
    // order of the aggregate's numeric fields.
    o.columns = {{"v", 0, 0, 0}};
    o.options.delimiter = U';';
    o.options.tolerance = 0.5;
    o.seconds = 1.25;
    o.file_a = {"a.csv", "/d/a \"q\".csv", 10};
    EXPECT_EQ(render_summary_json(o),
              R"({
  "columns": [
    {
      "blanked": 0,
      "changed": 0,
      "filled": 0,
      "name": "v"
    }
  ],
  "counts": {
    "a_dup_keys": 0,
    "a_dup_rows": 0,
    "a_keys": 3,
    "a_rows": 3,
    "added": 0,
    "b_dup_keys": 0,
    "b_dup_rows": 0,
    "b_keys": 3,
    "b_rows": 3,
    "changed": 0,
    "matched": 3,
    "removed": 0,
    "unchanged": 3
  },
  "meta": {
    "a": {
      "name": "a.csv",
      "path": "/d/a \"q\".csv",
      "size": 10
    },
    "a_cols": 1,
    "b": {
      "name": "b.csv",
      "path": "/tmp/b.csv",
      "size": 10
    },
    "b_cols": 1,
    "compared": [
      "v"
    ],
    "engine": "turbo",
    "generated": "2024-05-01T14:03:59+00:00",
    "key": [
      "id"
    ],
    "not_compared": [],
    "only_in_a": [],
    "only_in_b": [
      "w"
    ],
    "options": {
      "column_rel_tolerances": {},
      "column_tolerances": {},
      "delimiter": ";",
      "empty_is_null": false,
      "encoding": "utf-8",
      "engine": "auto",
      "export_dir": null,
      "ignore_case": false,
      "max_rows": 50000,
      "numeric": false,
      "rel_tolerance": 0.0,
      "threads": null,
      "tolerance": 0.5,
      "trim": false
    },
    "seconds": 1.25
  }
})");
}

// Checks fragments rather than the whole text. Optional settings that are set print as plain
// values, and a zero tolerance keeps its decimal point as 0.0. A double as large as 1e16 switches
// to exponent form, and a delimiter that is not set becomes null.
TEST(Summary, NoComparedColumnsAndValueForms) {
    CompareOutcome o = identical_outcome();
    o.options.threads = 4;
    o.options.export_dir = "exports";
    o.seconds = 1e16;
    std::string text = render_summary_json(o);
    for (std::string_view want :
         {"\"columns\": []", "\"compared\": []", "\"threads\": 4", "\"export_dir\": \"exports\"", "\"tolerance\": 0.0",
          "\"seconds\": 1e+16", "\"delimiter\": null"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    // The rendered text stops at the closing brace, with no trailing newline.
    EXPECT_FALSE(text.ends_with("\n"));
}

// Reads the value tree directly. The columns array keeps the order the engine produced, so note is
// fourth and the array is not sorted by name. Iterating the meta Object, by contrast, yields its
// keys in sorted order.
TEST(Summary, ColumnsKeepTheEngineOrderAndObjectsSortTheirKeys) {
    CompareOutcome o = basic_outcome();
    JsonValue doc = build_summary_json(o);
    const auto& columns = std::get<JsonValue::Array>(doc.find("columns")->value);
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(std::get<std::string>(columns[3].find("name")->value), "note");
    EXPECT_EQ(std::get<uint64_t>(columns[3].find("filled")->value), 1u);
    const auto& meta = std::get<JsonValue::Object>(doc.find("meta")->value);
    std::vector<std::string> names;
    for (const auto& [k, v] : meta) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a_cols", "b", "b_cols", "compared", "engine", "generated", "key",
                                               "not_compared", "only_in_a", "only_in_b", "options", "seconds"}));
    // find returns nullptr for a missing key, so the summary carries neither per-row detail nor a
    // top-level changed entry.
    EXPECT_EQ(doc.find("rows"), nullptr);
    EXPECT_EQ(doc.find("changed"), nullptr);
}
