// Writes real report pages from hand-made comparison outcomes, for the browser tests
// and the screenshots: report_fixture OUT_DIR
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "output/report_page.h"
#include "sample_outcomes.h"

using namespace quorvex;
using namespace quorvex::samples;

namespace {

// Renders the page, then writes it under dir. The stream is checked after close(), so a failed
// open, write or close is each reported and returns false.
bool write_page(const std::string& dir, const std::string& name, const CompareOutcome& outcome, bool compress) {
    auto page = render_report_html(outcome, compress);
    if (!page) {
        std::cerr << "report_fixture: " << name << ": " << page.error().message << "\n";
        return false;
    }
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(page->data(), static_cast<std::streamsize>(page->size()));
    out.close();
    if (!out) {
        std::cerr << "report_fixture: cannot write " << dir << "/" << name << "\n";
        return false;
    }
    return true;
}

// Cells, names and file names that hold markup and script text.
CompareOutcome hostile_outcome() {
    // Each fragment that could run would set window.__pwned to its own number, so a page that ran
    // one shows which it was.
    CompareOutcome o = basic_outcome();
    const std::string img = "<img src=x onerror=\"window.__pwned=1\">";
    const std::string close = "</script><script>window.__pwned=2</script>";
    const std::string comment = "<!--<script>";
    o.file_a.name = "<i>a</i>.csv";
    o.file_b.name = "b&amp;\"'.csv";
    o.contract.compared[0] = "<b>name</b>";
    o.columns[0].name = "<b>name</b>";
    o.contract.only_in_a = {"<u>legacy</u>"};
    // The changed row's key is the comment fragment, and it changes columns 0 and 2.
    o.changed.rows[0] = changed_row({comment}, {change(0, img, close), change(2, "10", "12")});
    o.added.rows[0] = text_row({close, img, comment, "<svg onload=window.__pwned=3>", "a & b"});
    o.removed.rows[0] = text_row({"30", comment + " x", "</ScRiPt >", "5", "<!-- -->"});
    o.dup_a.rows[0] = dup_row({img}, 2);
    return o;
}

// Narrows the identical outcome to a single compared column v and one added row. The removed table
// gets the same columns but keeps no rows.
CompareOutcome only_added() {
    CompareOutcome o = identical_outcome();
    o.contract.compared = {"v"};
    o.columns = {{"v", 0, 0, 0}};
    o.added.columns = {"id", "v"};
    o.removed.columns = {"id", "v"};
    o.added.rows = {text_row({"7", "seven"})};
    o.counts.added = 1;
    return o;
}

CompareOutcome only_removed() {
    // Swapping the rows turns the added row into a removed one, and the counts are swapped to
    // match.
    CompareOutcome o = only_added();
    std::swap(o.added.rows, o.removed.rows);
    o.counts.added = 0;
    o.counts.removed = 1;
    return o;
}

CompareOutcome demo_outcome() {
    // Clears A's duplicates and every truncated flag, then recomputes each count from the rows the
    // tables actually hold, so the totals and the tables agree.
    CompareOutcome o = large_outcome(1200);
    o.contract.only_in_b = {"loyalty_tier"};
    o.contract.b_cols = 9;
    o.counts.a_dup_keys = 0;
    o.counts.a_dup_rows = 0;
    o.dup_a.rows.clear();
    o.dup_a.truncated = false;
    for (RowTable* t : {&o.changed, &o.added, &o.removed, &o.dup_b}) t->truncated = false;
    o.counts.changed = o.changed.rows.size();
    o.counts.added = o.added.rows.size();
    o.counts.removed = o.removed.rows.size();
    o.counts.b_dup_keys = o.dup_b.rows.size();
    o.counts.matched = 48210;
    // Unchanged is derived from the fixed matched total, for example 48210 minus the number of
    // changed rows.
    o.counts.unchanged = o.counts.matched - o.counts.changed;
    o.columns[1].changed = 1200;
    o.columns[2].changed = 600;
    o.columns[5].changed = 172;
    o.columns[5].filled = 172;
    o.seconds = 0.734;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2, and any failed page exits with 1.
    if (argc != 2) {
        std::cerr << "usage: report_fixture OUT_DIR\n";
        return 2;
    }
    std::string dir = argv[1];
    // The file names carry the marker words __PAYLOAD__, __TITLE__ and __MODE__, written in both
    // page forms.
    CompareOutcome markers = basic_outcome();
    markers.file_a.name = "__PAYLOAD__.csv";
    markers.file_b.name = "__TITLE__ __MODE__.csv";

    // The && chain stops at the first failure, so no page after it is written. A true flag writes
    // the .gzip.html form and false writes the .json.html form.
    bool ok = write_page(dir, "basic.gzip.html", basic_outcome(), true) &&
              write_page(dir, "basic.json.html", basic_outcome(), false) &&
              write_page(dir, "hostile.gzip.html", hostile_outcome(), true) &&
              write_page(dir, "hostile.json.html", hostile_outcome(), false) &&
              write_page(dir, "markers.gzip.html", markers, true) &&
              write_page(dir, "markers.json.html", markers, false) &&
              write_page(dir, "identical.gzip.html", identical_outcome(), true) &&
              write_page(dir, "added-only.gzip.html", only_added(), true) &&
              write_page(dir, "removed-only.json.html", only_removed(), false) &&
              write_page(dir, "big.gzip.html", large_outcome(50000), true) &&
              write_page(dir, "demo.gzip.html", demo_outcome(), true);
    return ok ? 0 : 1;
}
