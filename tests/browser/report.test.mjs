// Opens report pages written by our C++ code in Debian's chromium and checks what
// the page does. Usage:
//   node report.test.mjs REPORT_DIR [--quorvex PATH/TO/quorvex]
// REPORT_DIR holds the pages of tests/tools/report_fixture; with --quorvex the
// tests also run `quorvex compare` on small CSV files and open what it wrote.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { launchBrowser } from "./launch.mjs";
import { runTests } from "./run_tests.mjs";

const reportDir = process.argv[2];
if (!reportDir) {
  console.error("usage: node report.test.mjs REPORT_DIR [--quorvex PATH/TO/quorvex]");
  process.exit(2);
}
const binaryAt = process.argv.indexOf("--quorvex");
const quorvex = binaryAt > 0 ? process.argv[binaryAt + 1] : null;
const only = process.env.QUORVEX_BROWSER_ONLY || "";

const FAIL_TEXT =
  "This browser cannot decode the report payload (needs gzip DecompressionStream, i.e. a 2023+ browser). Regenerate with --no-compress.";

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-pages-"));
const context = await launchBrowser();

// ---- helpers ----

function fileUrl(name) {
  const p = path.isAbsolute(name) ? name : path.join(reportDir, name);
  return pathToFileURL(p).href;
}

// Opens a report; resolves once the page has drawn its tabs or its failure note.
async function open(name, { init } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  page.on("dialog", (d) => {
    errors.push("dialog: " + d.message());
    d.dismiss().catch(() => {});
  });
  if (init) await page.addInitScript(init);
  await page.goto(fileUrl(name));
  await page.waitForSelector("#tab-changed, .fail", { timeout: 30000 });
  page.errors = errors;
  return page;
}

const text = (page, sel) => page.locator(sel).first().innerText();
const counter = (page) => page.locator("#cnt").innerText();

// The first cells of the drawn rows, in row order.
async function shownColumn(page, col = 0) {
  return page.$$eval(
    "#vp .tb .r",
    (rows, c) =>
      rows
        .map((r) => [Number(r.dataset.i), r.children[c].innerText])
        .sort((a, b) => a[0] - b[0])
        .map((x) => x[1]),
    col,
  );
}

async function typeFilter(page, value) {
  // The filter waits 120 ms after typing: right after the input event nothing has
  // changed yet; then the view is drawn again once.
  const result = await page.evaluate(
    (v) =>
      new Promise((resolve) => {
        const q = document.getElementById("q");
        const vp = document.getElementById("vp");
        const before = vp.innerHTML;
        const observer = new MutationObserver(() => {
          observer.disconnect();
          resolve({ immediate, redrawn: true });
        });
        q.value = v;
        q.dispatchEvent(new Event("input", { bubbles: true }));
        const immediate = vp.innerHTML === before;
        observer.observe(vp, { childList: true, subtree: true, characterData: true });
        setTimeout(() => resolve({ immediate, redrawn: false }), 3000);
      }),
    value,
  );
  assert.ok(result.immediate, "the filter applied before its wait");
  assert.ok(result.redrawn, "the filter never applied");
}

async function download(page) {
  const [dl] = await Promise.all([page.waitForEvent("download"), page.click("#dl")]);
  const file = await dl.path();
  return { name: dl.suggestedFilename(), body: fs.readFileSync(file, "utf8") };
}

async function tabState(page) {
  return page.$$eval(".tab", (tabs) =>
    tabs.map((t) => ({ id: t.dataset.id, text: t.innerText.replace(/\s+/g, " ").trim(), title: t.title, on: t.getAttribute("aria-selected") === "true" })),
  );
}

async function selectedTab(page) {
  return (await tabState(page)).find((t) => t.on).id;
}

// ---- tests ----

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test("gzip report: header, summary bar, legend, files line, tabs", async () => {
  const page = await open("basic.gzip.html");
  assert.equal(await page.evaluate(() => document.getElementById("payload")), null, "payload element removed");
  assert.equal(await page.title(), "customers_2024-01.csv vs customers_2024-02.csv");
  assert.match(await text(page, "h1"), /customers_2024-01\.csv\s*→\s*customers_2024-02\.csv/);
  assert.equal(await text(page, "#sub"), "Compared on id across 4 columns. turbo, 2.5s, 2024-05-01 14:03.");
  const segs = await page.$$eval("#bar .seg", (s) => s.map((e) => [e.title, e.style.width]));
  assert.deepEqual(segs, [["Unchanged", "28.57%"], ["Changed", "35.71%"], ["Removed", "14.29%"], ["Added", "21.43%"]]);
  const legend = await page.$$eval(".lg", (b) => b.map((e) => e.innerText.replace(/\s+/g, " ").trim()));
  assert.deepEqual(legend, ["4 unchanged", "5 changed", "2 removed, only in A", "3 added, only in B"]);
  const files = (await text(page, "#files")).replace(/\s+/g, " ");
  assert.match(files, /A customers_2024-01\.csv: 12 rows, 11 keys, 1 duplicated \(2 rows\)/);
  assert.match(files, /B customers_2024-02\.csv: 13 rows, 12 keys, 2 duplicated \(5 rows\)/);
  assert.equal(await text(page, "#onlycols"), "Columns not compared: only in A: legacy; only in B: extra, flag");
  assert.equal(await page.$$eval("#files .warn", (w) => w.length), 3);
  assert.deepEqual(await tabState(page), [
    { id: "changed", text: "Changed 5", title: "Press 1", on: true },
    { id: "added", text: "Added 3", title: "Press 2", on: false },
    { id: "removed", text: "Removed 2", title: "Press 3", on: false },
    { id: "dups", text: "Duplicate keys 3", title: "Press 4", on: false },
    { id: "columns", text: "Columns 4", title: "Press 5", on: false },
  ]);
  assert.equal(await page.getAttribute("#q", "placeholder"), "Filter rows (press / to focus)");
  assert.equal(await page.getAttribute("#q", "aria-label"), "Filter rows");
  assert.equal(await text(page, "#dl"), "Download shown rows as CSV");
  assert.equal(await counter(page), "5 rows");
  const chips = await page.$$eval(".chip", (c) => c.map((e) => e.innerText.replace(/\s+/g, " ").trim()));
  assert.deepEqual(chips, ["note 3", "name 2", "amount 2", "city 1"]);
  assert.equal(await page.isHidden("#note"), true);
  assert.equal(await page.isHidden("#dr"), true);
  assert.deepEqual(page.errors, []);
});

test("json report draws the same page as gzip", async () => {
  const a = await open("basic.gzip.html");
  const b = await open("basic.json.html");
  assert.equal(await b.evaluate(() => document.getElementById("payload")), null);
  assert.equal(await text(b, "#app"), await text(a, "#app"));
  assert.deepEqual(b.errors, []);
});

test("changed rows: keys bold, each change with its column, A and B values, empty for null", async () => {
  const page = await open("basic.gzip.html");
  assert.deepEqual(await shownColumn(page, 0), ["1", "2", "10", "3", "4"]);
  const first = page.locator('#vp .r[data-i="0"]');
  assert.equal(await first.locator(".c.k").innerText(), "1");
  assert.deepEqual(await first.locator(".ch .cn").allInnerTexts(), ["name", "amount"]);
  assert.deepEqual(await first.locator(".ch .va").allInnerTexts(), ["Ann", "10"]);
  assert.deepEqual(await first.locator(".ch .vb").allInnerTexts(), ["Anne", "12"]);
  const nil = page.locator('#vp .r[data-i="1"] .vb .nil');
  assert.equal(await nil.innerText(), "empty");
  assert.equal(await nil.evaluate((e) => getComputedStyle(e).fontStyle), "italic");
  const heights = await page.$$eval("#vp .r", (r) => r.map((e) => e.getBoundingClientRect().height));
  assert.ok(heights.every((h) => h === 34), "rows are 34 px high: " + heights);
  const head = await page.$$eval("#vp .th > *", (h) => h.map((e) => [e.tagName, e.innerText, e.getBoundingClientRect().width]));
  assert.equal(head[1][0], "DIV", "the differences column cannot be sorted");
  assert.equal(head[1][1], "Differences");
  assert.ok(head[1][2] >= 360, "differences column at least 360 px");
  assert.equal(head[0][0], "BUTTON");
  assert.equal(Math.round(head[0][2]), 96);
});

test("filter: waits, trims, ignores case, never spans two cells, Escape clears it", async () => {
  const page = await open("basic.gzip.html");
  await typeFilter(page, "OSLO");
  assert.equal(await counter(page), "1 of 5 rows");
  assert.deepEqual(await shownColumn(page, 0), ["2"]);
  await typeFilter(page, "  anne ");
  assert.deepEqual(await shownColumn(page, 0), ["1"]);
  // "1" then "name": the joiner keeps the two cells apart.
  await typeFilter(page, "1name");
  assert.equal(await counter(page), "0 of 5 rows");
  assert.equal(await text(page, "#empty"), "No rows match the filter.");
  await typeFilter(page, "\"quotes\", comma");
  assert.deepEqual(await shownColumn(page, 0), ["3"]);
  await page.focus("#q");
  await page.keyboard.press("Escape");
  assert.equal(await page.inputValue("#q"), "");
  assert.equal(await page.evaluate(() => document.activeElement === document.getElementById("q")), false);
  assert.equal(await counter(page), "5 rows");
  // The filter also reaches the other tabs' cells.
  await page.click("#tab-added");
  await typeFilter(page, "paris");
  assert.deepEqual(await shownColumn(page, 0), ["21"]);
  assert.equal(await counter(page), "1 of 3 rows");
});

test("column chips filter the changed rows and toggle off", async () => {
  const page = await open("basic.gzip.html");
  await page.click('.chip:has-text("city")');
  assert.equal(await page.getAttribute('.chip:has-text("city")', "aria-pressed"), "true");
  assert.equal(await counter(page), "1 of 5 rows");
  assert.deepEqual(await shownColumn(page, 0), ["2"]);
  await page.click('.chip:has-text("note")');
  assert.deepEqual(await shownColumn(page, 0), ["10", "3", "4"]);
  await page.click('.chip:has-text("note")');
  assert.equal(await counter(page), "5 rows");
  assert.equal(await page.$$eval('.chip[aria-pressed="true"]', (c) => c.length), 0);
  // No chips outside the Changed tab.
  await page.click("#tab-removed");
  assert.equal(await page.$$eval(".chip", (c) => c.length), 0);
});

test("sorting: numbers as numbers, text by locale, nulls last both ways, tab switch clears it", async () => {
  const page = await open("basic.gzip.html");
  await page.click("#tab-added");
  assert.deepEqual(await shownColumn(page, 0), ["20", "21", "9"]);
  const header = (name) => page.locator(`#vp .th button:has-text("${name}")`);
  await header("amount").click();
  assert.deepEqual(await shownColumn(page, 0), ["9", "21", "20"]);
  assert.equal(await header("amount").getAttribute("aria-sort"), "ascending");
  await header("amount").click();
  assert.deepEqual(await shownColumn(page, 0), ["20", "21", "9"]);
  assert.equal(await header("amount").getAttribute("aria-sort"), "descending");
  await header("note").click();
  assert.deepEqual(await shownColumn(page, 0), ["21", "9", "20"]);
  await header("note").click();
  assert.deepEqual(await shownColumn(page, 0), ["9", "21", "20"]);
  await header("name").click();
  assert.deepEqual(await shownColumn(page, 1), ["Al", "Yan", "Zed"]);
  await header("id").click();
  assert.deepEqual(await shownColumn(page, 0), ["9", "20", "21"]);
  await page.click("#tab-removed");
  await page.click("#tab-added");
  assert.deepEqual(await shownColumn(page, 0), ["20", "21", "9"]);
  assert.equal(await page.$$eval("#vp [aria-sort]", (h) => h.length), 0);
  // The removed section has a null name: last whichever way.
  await page.click("#tab-removed");
  await header("name").click();
  assert.deepEqual(await shownColumn(page, 0), ["30", "31"]);
  await header("name").click();
  assert.deepEqual(await shownColumn(page, 0), ["30", "31"]);
});

test("drawer: key title, changes or every column, copy and close", async () => {
  const page = await open("basic.gzip.html");
  await page.click('#vp .r[data-i="0"]');
  assert.equal(await page.isVisible("#dr"), true);
  assert.equal(await text(page, "#dr-t"), "1");
  assert.equal(await page.getAttribute('#vp .r[data-i="0"]', "class"), "r sel");
  const rows = await page.$$eval("#dr-tab tr", (r) => r.map((e) => [...e.children].map((c) => c.innerText)));
  assert.deepEqual(rows, [["Column", "A", "B"], ["name", "Ann", "Anne"], ["amount", "10", "12"]]);
  assert.equal(await text(page, "#dr-copy"), "Copy key");
  assert.equal(await page.getAttribute("#dr-x", "title"), "Close (Esc)");
  await page.click("#dr-copy"); // the clipboard may be refused headless: nothing breaks
  await page.click("#dr-x");
  assert.equal(await page.isHidden("#dr"), true);
  await page.click("#tab-added");
  await page.click('#vp .r[data-i="0"]');
  const all = await page.$$eval("#dr-tab tbody tr", (r) => r.map((e) => [...e.children].map((c) => c.innerText)));
  assert.deepEqual(all, [["id", "20"], ["name", "Zed"], ["city", "Rome"], ["amount", "100"], ["note", "empty"]]);
  await page.keyboard.press("Escape");
  assert.equal(await page.isHidden("#dr"), true);
  await page.click("#tab-dups");
  await page.click('#vp .r[data-i="1"]');
  assert.equal(await text(page, "#dr-t"), "20");
  // Switching tabs closes the drawer.
  await page.click("#tab-changed");
  assert.equal(await page.isHidden("#dr"), true);
  assert.equal(await page.$$eval("#vp .r.sel", (r) => r.length), 0);
});

test("drawer title joins a composite key with ' / '", async () => {
  const page = await open("big.gzip.html");
  await page.click('#vp .r[data-i="0"]');
  assert.equal(await text(page, "#dr-t"), "north / 1000000");
  await page.close();
});

test("download: the shown rows as CSV, quoting quotes, commas, LF and CR", async () => {
  const page = await open("basic.gzip.html");
  const changed = await download(page);
  assert.equal(changed.name, "changed.csv");
  const head = "id,name (A),name (B),city (A),city (B),amount (A),amount (B),note (A),note (B),changed_columns\n";
  assert.equal(
    changed.body,
    head +
      [
        "1,Ann,Anne,,,10,12,,,name;amount",
        "2,,,Oslo,,,,,,city",
        "10,,,,,9.5,9.75,,new,amount;note",
        '3,,,,,,,"line1\nline2","with ""quotes"", comma",note',
        '4,Bob,Rob,,,,,"cr\rhere",x,name;note',
      ].join("\n") +
      "\n",
  );
  await page.click('.chip:has-text("city")');
  assert.equal((await download(page)).body, head + "2,,,Oslo,,,,,,city\n");
  await page.click("#tab-added");
  await page.locator('#vp .th button:has-text("amount")').click();
  const added = await download(page);
  assert.equal(added.name, "added.csv");
  assert.equal(added.body, "id,name,city,amount,note\n9,Al,Oslo,-3.5,foo\n21,Yan,Paris,9,\n20,Zed,Rome,100,\n");
  await page.click("#tab-dups");
  const dups = await download(page);
  assert.equal(dups.name, "dups.csv");
  assert.equal(dups.body, "File,id,Rows\nA,1,2\nB,20,3\nB,21,2\n");
  await page.click("#tab-removed");
  assert.equal((await download(page)).name, "removed.csv");
  await page.click("#tab-columns");
  assert.equal(await page.isDisabled("#dl"), true);
});

test("keys: / focuses the filter, 1-5 switch tabs, arrows move the selection, Escape closes", async () => {
  const page = await open("basic.gzip.html");
  await page.keyboard.press("/");
  assert.equal(await page.evaluate(() => document.activeElement.id), "q");
  await page.keyboard.type("2");
  assert.equal(await selectedTab(page), "changed", "digits typed in the filter stay there");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.activeElement.id), "");
  await page.keyboard.press("2");
  assert.equal(await selectedTab(page), "added");
  await page.keyboard.press("4");
  assert.equal(await selectedTab(page), "dups");
  await page.keyboard.press("3");
  assert.equal(await selectedTab(page), "removed");
  await page.keyboard.press("5");
  assert.equal(await selectedTab(page), "columns");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.isHidden("#dr"), true, "arrows do nothing on the Columns tab");
  await page.keyboard.press("1");
  assert.equal(await selectedTab(page), "changed");
  await page.keyboard.press("ArrowDown");
  assert.equal(await text(page, "#dr-t"), "1");
  await page.keyboard.press("ArrowDown");
  assert.equal(await text(page, "#dr-t"), "2");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowUp");
  assert.equal(await text(page, "#dr-t"), "2");
  assert.equal(await page.$$eval("#vp .r.sel", (r) => r.map((e) => e.dataset.i)).then((x) => x.join()), "1");
  await page.keyboard.press("Escape");
  assert.equal(await page.isHidden("#dr"), true);
});

test("arrows scroll the selection into view among 50,000 rows", async () => {
  const page = await open("big.gzip.html");
  for (let i = 0; i < 40; i++) await page.keyboard.press("ArrowDown");
  assert.equal(await page.$$eval("#vp .r.sel", (r) => r.map((e) => e.dataset.i).join()), "39");
  const visible = await page.evaluate(() => {
    const vp = document.getElementById("vp");
    const r = document.querySelector("#vp .r.sel").getBoundingClientRect();
    const v = vp.getBoundingClientRect();
    return r.top >= v.top && r.bottom <= v.bottom + 1;
  });
  assert.ok(visible, "the selected row is in view");
  await page.close();
});

test("first tab: Changed, else Added, else Removed, else Columns", async () => {
  for (const [name, want] of [
    ["basic.gzip.html", "changed"],
    ["added-only.gzip.html", "added"],
    ["removed-only.json.html", "removed"],
    ["identical.gzip.html", "columns"],
  ]) {
    const page = await open(name);
    assert.equal(await selectedTab(page), want, name);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test("empty sections and no compared columns", async () => {
  const page = await open("identical.gzip.html");
  assert.equal(await text(page, "#empty"), "No columns were compared.");
  assert.equal(await counter(page), "0 columns");
  assert.equal(await text(page, "#sub"), "Compared on id across 0 columns. turbo, 0s, 2024-05-01 14:03.");
  const segs = await page.$$eval("#bar .seg", (s) => s.map((e) => e.style.width));
  assert.deepEqual(segs, ["100%", "0%", "0%", "0%"]);
  await page.click("#tab-changed");
  assert.equal(await text(page, "#empty"), "Nothing here.");
  assert.equal(await counter(page), "0 rows");
  assert.equal(await page.$$eval("#onlycols", (e) => e.length), 0);
  const one = await open("added-only.gzip.html");
  assert.equal(await text(one, "#sub"), "Compared on id across 1 column. turbo, 0s, 2024-05-01 14:03.");
});

test("Columns tab: headings, order, shares, bars, and a link to the changed rows", async () => {
  const page = await open("basic.gzip.html");
  await page.click(".lg-unchanged");
  assert.equal(await selectedTab(page), "columns");
  assert.equal(await counter(page), "4 columns");
  const head = await page.$$eval("#ct thead th", (h) => h.map((e) => e.innerText));
  assert.deepEqual(head, ["Column", "Changed", "% of matched", "Blanked in B", "Filled in B", ""]);
  const rows = await page.$$eval("#ct tbody tr", (r) => r.map((e) => [...e.children].slice(0, 5).map((c) => c.innerText)));
  assert.deepEqual(rows, [
    ["note", "3", "33.33%", "0", "1"],
    ["name", "2", "22.22%", "0", "0"],
    ["amount", "2", "22.22%", "0", "0"],
    ["city", "1", "11.11%", "1", "0"],
  ]);
  const bars = await page.$$eval("#ct .cbar", (b) => b.map((e) => e.style.width));
  assert.deepEqual(bars, ["100%", "66.67%", "66.67%", "33.33%"]);
  assert.equal(await page.getAttribute('#ct .link:has-text("city")', "title"), "Show changed rows for this column");
  await page.click('#ct .link:has-text("city")');
  assert.equal(await selectedTab(page), "changed");
  assert.equal(await page.getAttribute('.chip:has-text("city")', "aria-pressed"), "true");
  assert.equal(await counter(page), "1 of 5 rows");
  // The legend opens the other tabs.
  await page.click(".lg-added");
  assert.equal(await selectedTab(page), "added");
  await page.click(".lg-removed");
  assert.equal(await selectedTab(page), "removed");
  await page.click(".lg-changed");
  assert.equal(await selectedTab(page), "changed");
  // A column without changes has an invisible bar.
  const big = await open("big.gzip.html");
  await big.click("#tab-columns");
  const zero = await big.$$eval("#ct .cbar.zero", (b) => b.map((e) => getComputedStyle(e).visibility));
  assert.ok(zero.length === 3 && zero.every((v) => v === "hidden"), String(zero));
  await big.close();
});

test("Duplicate keys tab: A rows then B rows, File column 64 px", async () => {
  const page = await open("basic.gzip.html");
  await page.click("#tab-dups");
  const head = await page.$$eval("#vp .th > *", (h) => h.map((e) => [e.innerText, Math.round(e.getBoundingClientRect().width)]));
  assert.deepEqual(head.map((h) => h[0]), ["File", "id", "Rows"]);
  assert.equal(head[0][1], 64);
  const rows = await page.$$eval("#vp .r", (r) => r.map((e) => [...e.children].map((c) => c.innerText)));
  assert.deepEqual(rows, [["A", "1", "2"], ["B", "20", "3"], ["B", "21", "2"]]);
  const bold = await page.$$eval('#vp .r[data-i="0"] .c', (c) => c.map((e) => e.classList.contains("k")));
  assert.deepEqual(bold, [true, true, false]);
  await page.locator('#vp .th button:has-text("Rows")').click();
  assert.deepEqual(await shownColumn(page, 1), ["1", "21", "20"]);
});

test("50,000 rows per section: truncation note, virtual rows, scrolling to the end", async () => {
  const page = await open("big.gzip.html");
  assert.equal(await text(page, "#note"), "50,000 of 50,017 kept (--max-rows 50,000). Run with --export-dir for the full list.");
  assert.equal(await counter(page), "50,000 rows");
  const tabs = await tabState(page);
  assert.equal(tabs[3].text, "Duplicate keys 100,011");
  const drawn = await page.$$eval("#vp .r", (r) => r.length);
  const room = await page.evaluate(() => document.getElementById("vp").clientHeight);
  assert.ok(drawn <= Math.ceil(room / 34) + 11, `only the visible rows are drawn (${drawn})`);
  assert.equal(await page.evaluate(() => document.querySelector("#vp .tb").getBoundingClientRect().height), 50000 * 34);
  await page.evaluate(() => { const vp = document.getElementById("vp"); vp.scrollTop = vp.scrollHeight; });
  await page.waitForFunction(() => document.querySelector('#vp .r[data-i="49999"]'));
  const tail = await page.$$eval("#vp .r", (r) => r.length);
  assert.ok(tail <= Math.ceil(room / 34) + 11);
  await page.click("#tab-dups");
  assert.equal(await text(page, "#note"), "100,000 of 100,011 kept (--max-rows 50,000 per file).");
  await page.click("#tab-added");
  await typeFilter(page, "1000008");
  assert.equal(await counter(page), "1 of 50,000 rows");
  await page.locator("#q").fill("");
  await typeFilter(page, "");
  await page.locator('#vp .th button:has-text("customer")').click();
  assert.deepEqual((await shownColumn(page, 2)).slice(0, 2), ["Acme Corporation", "Acme Corporation"]);
  // A bigger window draws more rows.
  await page.setViewportSize({ width: 1280, height: 1200 });
  await page.waitForTimeout(100);
  assert.ok((await page.$$eval("#vp .r", (r) => r.length)) > drawn);
  assert.deepEqual(page.errors, []);
  await page.close();
});

for (const mode of ["gzip", "json"]) {
  test(`markup and script text in cells show as text and run nothing (${mode})`, async () => {
    const page = await open(`hostile.${mode}.html`);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.title(), "<i>a</i>.csv vs b&amp;\"'.csv");
    assert.match(await text(page, "h1"), /<i>a<\/i>\.csv\s*→\s*b&amp;"'\.csv/);
    assert.match(await text(page, "#onlycols"), /<u>legacy<\/u>/);
    const cells = await page.$$eval('#vp .r[data-i="0"] .c', (c) => c.map((e) => e.innerText));
    assert.equal(cells[0], "<!--<script>");
    assert.match(cells[1], /<img src=x onerror="window.__pwned=1">/);
    assert.match(cells[1], /<\/script><script>window.__pwned=2<\/script>/);
    assert.match(await text(page, ".chips"), /<b>name<\/b>/);
    await page.click('#vp .r[data-i="0"]');
    assert.equal(await text(page, "#dr-t"), "<!--<script>");
    await page.click("#tab-added");
    const added = await page.$$eval('#vp .r[data-i="0"] .c', (c) => c.map((e) => e.innerText));
    assert.deepEqual(added, [
      "</script><script>window.__pwned=2</script>",
      '<img src=x onerror="window.__pwned=1">',
      "<!--<script>",
      "<svg onload=window.__pwned=3>",
      "a & b",
    ]);
    await page.click('#vp .r[data-i="0"]');
    await page.click("#tab-removed");
    assert.deepEqual(await shownColumn(page, 2), ["</ScRiPt >", "Lima"]);
    await page.click("#tab-dups");
    await page.click("#tab-columns");
    const injected = await page.evaluate(
      () => document.querySelectorAll("#app img, #app svg, #app script, #app i:not(.nil), #app u, #dr img, #dr script").length,
    );
    assert.equal(injected, 0);
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test(`file names holding slot markers do not move the payload (${mode})`, async () => {
    const page = await open(`markers.${mode}.html`);
    assert.equal(await page.title(), "__PAYLOAD__.csv vs __TITLE__ __MODE__.csv");
    assert.match(await text(page, "h1"), /__PAYLOAD__\.csv\s*→\s*__TITLE__ __MODE__\.csv/);
    assert.equal(await counter(page), "5 rows");
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test("a payload that cannot be decoded shows the message and nothing else", async () => {
  const gz = fs.readFileSync(path.join(reportDir, "basic.gzip.html"), "utf8");
  const js = fs.readFileSync(path.join(reportDir, "basic.json.html"), "utf8");
  const swap = (page, content) =>
    page.replace(/(<script id="payload" type="application\/\w+">)[\s\S]*?(<\/script>)/, (_, a, b) => a + content + b);
  const cases = {
    "not-base64.html": swap(gz, "!!! not base64 !!!"),
    "not-gzip.html": swap(gz, "bm90IGd6aXA="),
    "empty-gzip.html": swap(gz, "H4sIAAAAAAAA/wMAAAAAAAAAAAA="),
    "truncated-gzip.html": gz.replace(/(<script id="payload" type="application\/gzip">)([\s\S]{200})[\s\S]*?(<\/script>)/, "$1$2$3"),
    "bad-json.html": swap(js, '{"meta":'),
    "not-a-report.html": swap(js, "[1,2,3]"),
    "unknown-mode.html": js.replace('type="application/json"', 'type="application/zstd"'),
  };
  for (const [name, body] of Object.entries(cases)) {
    const file = path.join(scratch, name);
    fs.writeFileSync(file, body);
    const page = await open(file).catch((e) => { throw new Error(name + ": " + e.message); });
    assert.equal(await text(page, "#app"), FAIL_TEXT, name);
    assert.equal(await page.$$eval(".tab", (t) => t.length), 0, name);
    await page.close();
  }
  const page = await open("basic.gzip.html", { init: () => { delete window.DecompressionStream; } });
  assert.equal(await text(page, "#app"), FAIL_TEXT);
  await page.close();
  // Without DecompressionStream a json report still works.
  const plain = await open("basic.json.html", { init: () => { delete window.DecompressionStream; } });
  assert.equal(await counter(plain), "5 rows");
  await plain.close();
});

test("light and dark palettes, narrow layout", async () => {
  const page = await open("basic.gzip.html");
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await bg(), "rgb(255, 255, 255)");
  await page.emulateMedia({ colorScheme: "dark" });
  assert.equal(await bg(), "rgb(17, 20, 25)");
  const added = await page.evaluate(() => getComputedStyle(document.querySelector(".s-added")).backgroundColor);
  assert.equal(added, "rgb(69, 201, 131)");
  await page.emulateMedia({ colorScheme: "light" });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".s-added")).backgroundColor), "rgb(31, 157, 85)");
  await page.setViewportSize({ width: 600, height: 800 });
  await page.waitForTimeout(50);
  const layout = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    pad: getComputedStyle(document.querySelector(".tools")).paddingLeft,
  }));
  assert.ok(layout.scroll <= 600, "no sideways scrolling of the page: " + layout.scroll);
  assert.equal(layout.pad, "12px");
  await page.click('#vp .r[data-i="0"]');
  assert.equal(await page.evaluate(() => Math.round(document.getElementById("dr").getBoundingClientRect().width)), 600);
  await page.close();
});

// ---- reports written by the quorvex binary ----

// A pair of CSV files with changed, added and removed rows, a duplicate key on each
// side, cells holding markup and script text, a cell with a comma, a quote and a
// line break, non-ASCII text, and file names that need HTML escaping.
const PAIR_A = 'q1 <old> & "draft".csv';
const PAIR_B = "q2 'neu' ü.csv";
const PAIR_CSV_A = [
  "id,name,city,amount,note",
  "1,Ann,Oslo,10,plain",
  '2,Bob,"Paris, FR",20,"say ""hi"", then\ngo"',
  "3,Cid,Rome,30,x",
  "3,Cid,Rome,99,second",
  "4,<img src=x onerror=alert(1)>,Lima,40,<!--<script>",
  "5,Zoë,Kraków,50,日本語",
  "7,Gus,Bonn,70,gone",
  "8,Hal,Kyiv,80,<script>alert(3)</script>",
  "10,Ida,Nice,100,",
  "",
].join("\n");
const PAIR_CSV_B = [
  "id,name,city,amount,note",
  "1,Anne,Oslo,12,plain",
  '2,Bob,"Paris, FR",20,"say ""hi"", then\nstop"',
  "3,Cid,Rome,30,x",
  "4,<img src=x onerror=alert(1)>,Lima,41,</script><script>alert(2)</script>",
  "5,Zoë,Krakow,50,日本語 🙂",
  "6,Eve,Berlin,60,new",
  "6,Eve,Berlin,61,dup",
  '9,<svg onload=alert(4)>,"a,""b""",90,&amp; café',
  "10,Ida,Nice,100,filled",
  "",
].join("\n");
const PAIR_COUNTS = "A 9 rows | B 9 rows | matched 6 (changed 5) | added 2 | removed 2 | dup keys A 1 B 1 | turbo";
// The changed rows in the binary's order (keys as unsigned bytes), each change as
// column, A value, B value; the page shows a null A value as "empty".
const PAIR_CHANGED = [
  ["1", [["name", "Ann", "Anne"], ["amount", "10", "12"]]],
  ["10", [["note", "empty", "filled"]]],
  ["2", [["note", 'say "hi", then\ngo', 'say "hi", then\nstop']]],
  ["4", [["amount", "40", "41"], ["note", "<!--<script>", "</script><script>alert(2)</script>"]]],
  ["5", [["city", "Kraków", "Krakow"], ["note", "日本語", "日本語 🙂"]]],
];
const SAME_CSV = "id,name,amount\n1,Ann,10\n2,,20\n3,Cid,30\n";
const MODES = ["gzip", "json"];
// Tests that run the binary; skipped when no --quorvex was given.
const binaryTest = (name, fn) => tests.push({ name, fn, binary: true });

function runQuorvex(args, cwd) {
  const r = spawnSync(quorvex, args, { cwd, encoding: "utf8", env: { PATH: process.env.PATH || "/usr/bin:/bin", TZ: "UTC" } });
  if (r.error) throw r.error;
  return { out: r.stdout, err: r.stderr, status: r.status };
}

// "A 9 rows | ... | turbo 0.004s\nReport: r.html (35 KB)\n" in its parts.
function parseCompareOutput(out) {
  const m = /^(A ([\d,]+) rows \| B ([\d,]+) rows \| matched ([\d,]+) \(changed ([\d,]+)\) \| added ([\d,]+) \| removed ([\d,]+) \| dup keys A ([\d,]+) B ([\d,]+) \| (\w+)) (\d+(?:\.\d+)?)s\nReport: (.*) \((\d+) KB\)\n$/.exec(out);
  assert.ok(m, "counts line and report line: " + JSON.stringify(out));
  const n = (i) => Number(m[i].replace(/,/g, ""));
  return {
    masked: m[1], a_rows: n(2), b_rows: n(3), matched: n(4), changed: n(5), added: n(6), removed: n(7),
    a_dup_keys: n(8), b_dup_keys: n(9), engine: m[10], seconds: m[11], report: m[12], kb: Number(m[13]),
  };
}

function roundHalfEven(x) {
  const f = Math.floor(x);
  if (x - f !== 0.5) return Math.round(x);
  return f % 2 === 0 ? f : f + 1;
}

// Runs the binary once per mode on the pair and on two identical files; every
// test that needs the pages calls this, the first call does the work.
let madeDir = null;
let madeRuns = null;
function made() {
  if (madeRuns) return madeRuns;
  madeDir = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-made-"));
  fs.writeFileSync(path.join(madeDir, PAIR_A), PAIR_CSV_A);
  fs.writeFileSync(path.join(madeDir, PAIR_B), PAIR_CSV_B);
  fs.writeFileSync(path.join(madeDir, "same-a.csv"), SAME_CSV);
  fs.writeFileSync(path.join(madeDir, "same-b.csv"), SAME_CSV);
  const runs = {};
  for (const mode of MODES) {
    const extra = mode === "json" ? ["--no-compress"] : [];
    for (const [kind, a, b] of [["pair", PAIR_A, PAIR_B], ["same", "same-a.csv", "same-b.csv"]]) {
      const report = `${kind}.${mode}.html`;
      const r = runQuorvex(["compare", a, b, "--key", "id", "-o", report, ...extra], madeDir);
      assert.equal(r.err, "", `${kind} ${mode}: standard error`);
      runs[`${kind}.${mode}`] = { ...r, file: path.join(madeDir, report), report };
    }
  }
  madeRuns = runs;
  return runs;
}

async function openMade(name) {
  const run = made()[name];
  const page = await open(run.file);
  page.run = run;
  return page;
}

const textContents = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

// The drawn rows in row order, each as its cells' texts.
async function shownRows(page) {
  return page.$$eval("#vp .tb .r", (rows) =>
    rows
      .map((r) => [Number(r.dataset.i), [...r.children].map((c) => c.textContent)])
      .sort((a, b) => a[0] - b[0])
      .map((x) => x[1]),
  );
}

async function drawerRows(page) {
  return page.$$eval("#dr-tab tr", (r) => r.map((e) => [...e.children].map((c) => c.textContent)));
}

for (const mode of MODES) {
  binaryTest(`quorvex compare: the page shows the counts of its counts line (${mode})`, async () => {
    const page = await openMade(`pair.${mode}`);
    const run = page.run;
    assert.equal(run.status, 1);
    const line = parseCompareOutput(run.out);
    assert.equal(line.masked, PAIR_COUNTS);
    assert.equal(line.report, run.report);
    assert.equal(line.kb, roundHalfEven(fs.statSync(run.file).size / 1024));
    const html = fs.readFileSync(run.file, "utf8");
    assert.equal((html.match(/<script id="payload" type="application\/(\w+)">/) || [])[1], mode);

    const unchanged = line.matched - line.changed;
    const legend = await page.$$eval(".lg", (b) => b.map((e) => e.innerText.replace(/\s+/g, " ").trim()));
    assert.deepEqual(legend, [
      `${unchanged} unchanged`,
      `${line.changed} changed`,
      `${line.removed} removed, only in A`,
      `${line.added} added, only in B`,
    ]);
    const total = unchanged + line.changed + line.removed + line.added;
    const segs = await page.$$eval("#bar .seg", (s) => s.map((e) => e.style.width));
    assert.deepEqual(segs, [unchanged, line.changed, line.removed, line.added].map((n) => (100 * n / total).toFixed(2).replace(/\.?0+$/, "") + "%"));
    const files = (await text(page, "#files")).replace(/\s+/g, " ");
    assert.ok(files.includes(`A ${PAIR_A}: ${line.a_rows} rows, 8 keys, ${line.a_dup_keys} duplicated (2 rows)`), files);
    assert.ok(files.includes(`B ${PAIR_B}: ${line.b_rows} rows, 8 keys, ${line.b_dup_keys} duplicated (2 rows)`), files);
    assert.deepEqual(await tabState(page), [
      { id: "changed", text: `Changed ${line.changed}`, title: "Press 1", on: true },
      { id: "added", text: `Added ${line.added}`, title: "Press 2", on: false },
      { id: "removed", text: `Removed ${line.removed}`, title: "Press 3", on: false },
      { id: "dups", text: `Duplicate keys ${line.a_dup_keys + line.b_dup_keys}`, title: "Press 4", on: false },
      { id: "columns", text: "Columns 4", title: "Press 5", on: false },
    ]);
    // The engine and seconds of the counts line; the generation time to the minute.
    const sub = await text(page, "#sub");
    const m = /^Compared on id across 4 columns\. (\w+), ([\d.]+)s, (\d{4}-\d\d-\d\d \d\d:\d\d)\.$/.exec(sub);
    assert.ok(m, sub);
    assert.equal(m[1], line.engine);
    assert.equal(m[2], line.seconds);
    const generated = Date.parse(m[3].replace(" ", "T") + ":00Z");
    assert.ok(Math.abs(Date.now() - generated) < 5 * 60 * 1000, "generated just now (TZ=UTC): " + m[3]);
    assert.equal(await counter(page), `${line.changed} rows`);
    const chips = await page.$$eval(".chip", (c) => c.map((e) => e.innerText.replace(/\s+/g, " ").trim()));
    assert.deepEqual(chips, ["note 4", "amount 2", "name 1", "city 1"]);
    await page.keyboard.press("5");
    const cols = await page.$$eval("#ct tbody tr", (r) => r.map((e) => [...e.children].slice(0, 5).map((c) => c.innerText)));
    assert.deepEqual(cols, [
      ["note", "4", "66.67%", "0", "1"],
      ["amount", "2", "33.33%", "0", "0"],
      ["name", "1", "16.67%", "0", "0"],
      ["city", "1", "16.67%", "0", "0"],
    ]);
    assert.equal(await counter(page), "4 columns");
    assert.deepEqual(page.errors, []);
  });

  binaryTest(`quorvex compare: changed rows show their differing cells, A → B (${mode})`, async () => {
    const page = await openMade(`pair.${mode}`);
    const rows = await page.$$eval("#vp .tb .r", (rs) =>
      rs
        .sort((x, y) => x.dataset.i - y.dataset.i)
        .map((r) => [
          r.querySelector(".c.k").textContent,
          [...r.querySelectorAll(".ch")].map((c) => [
            c.querySelector(".cn").textContent,
            c.querySelector(".va").textContent,
            c.querySelector(".vb").textContent,
            c.querySelector(".to").textContent,
          ]),
        ]),
    );
    assert.deepEqual(rows, PAIR_CHANGED.map(([key, changes]) => [key, changes.map((c) => [...c, "→"])]));
    // The null A value of key 10 is the muted word, not text.
    assert.equal(await page.$$eval('#vp .r[data-i="1"] .va.z .nil', (n) => n.length), 1);
    assert.deepEqual(page.errors, []);
  });

  binaryTest(`quorvex compare: filter narrows the rows, headers sort them (${mode})`, async () => {
    const page = await openMade(`pair.${mode}`);
    await typeFilter(page, "KRAKÓW");
    assert.equal(await counter(page), "1 of 5 rows");
    assert.deepEqual(await shownColumn(page, 0), ["5"]);
    await typeFilter(page, "日本語 🙂");
    assert.deepEqual(await shownColumn(page, 0), ["5"]);
    await typeFilter(page, '"hi", then');
    assert.deepEqual(await shownColumn(page, 0), ["2"]);
    await typeFilter(page, "<script>");
    assert.deepEqual(await shownColumn(page, 0), ["4"]);
    await typeFilter(page, "anneamount");
    assert.equal(await counter(page), "0 of 5 rows");
    assert.equal(await text(page, "#empty"), "No rows match the filter.");
    await typeFilter(page, "");
    assert.equal(await counter(page), "5 rows");
    // Keys come in byte order; the id header sorts them as numbers.
    assert.deepEqual(await shownColumn(page, 0), ["1", "10", "2", "4", "5"]);
    const header = (name) => page.locator(`#vp .th button:has-text("${name}")`);
    await header("id").click();
    assert.deepEqual(await shownColumn(page, 0), ["1", "2", "4", "5", "10"]);
    assert.equal(await header("id").getAttribute("aria-sort"), "ascending");
    await header("id").click();
    assert.deepEqual(await shownColumn(page, 0), ["10", "5", "4", "2", "1"]);
    assert.equal(await header("id").getAttribute("aria-sort"), "descending");
    await page.click("#tab-added");
    assert.deepEqual(await shownColumn(page, 0), ["6", "9"]);
    await header("amount").click();
    await header("amount").click();
    assert.deepEqual(await shownColumn(page, 0), ["9", "6"]);
    await typeFilter(page, "CAFÉ");
    assert.deepEqual(await shownColumn(page, 0), ["9"]);
    assert.equal(await counter(page), "1 of 2 rows");
    // Switching tabs keeps the filter text and clears the sort.
    await page.click("#tab-changed");
    assert.equal(await counter(page), "0 of 5 rows");
    await typeFilter(page, "");
    assert.deepEqual(await shownColumn(page, 0), ["1", "10", "2", "4", "5"]);
    assert.equal(await page.$$eval("#vp [aria-sort]", (h) => h.length), 0);
    assert.deepEqual(page.errors, []);
  });

  binaryTest(`quorvex compare: the drawer shows a row's changes or every column (${mode})`, async () => {
    const page = await openMade(`pair.${mode}`);
    await page.click('#vp .r[data-i="2"]');
    assert.equal(await page.isVisible("#dr"), true);
    assert.equal(await text(page, "#dr-t"), "2");
    assert.deepEqual(await drawerRows(page), [["Column", "A", "B"], ["note", 'say "hi", then\ngo', 'say "hi", then\nstop']]);
    await page.click("#dr-x");
    assert.equal(await page.isHidden("#dr"), true);
    await page.click('#vp .r[data-i="3"]');
    assert.deepEqual(await drawerRows(page), [
      ["Column", "A", "B"],
      ["amount", "40", "41"],
      ["note", "<!--<script>", "</script><script>alert(2)</script>"],
    ]);
    await page.click("#tab-added");
    assert.equal(await page.isHidden("#dr"), true);
    await page.click('#vp .r[data-i="1"]');
    assert.equal(await text(page, "#dr-t"), "9");
    assert.deepEqual(await drawerRows(page), [
      ["Column", "Value"],
      ["id", "9"],
      ["name", "<svg onload=alert(4)>"],
      ["city", 'a,"b"'],
      ["amount", "90"],
      ["note", "&amp; café"],
    ]);
    await page.keyboard.press("Escape");
    assert.equal(await page.isHidden("#dr"), true);
    await page.click("#tab-dups");
    assert.deepEqual(await shownRows(page), [["A", "3", "2"], ["B", "6", "2"]]);
    await page.click('#vp .r[data-i="1"]');
    assert.equal(await text(page, "#dr-t"), "6");
    assert.deepEqual(page.errors, []);
  });

  binaryTest(`quorvex compare: the CSV download holds the shown rows, quoted (${mode})`, async () => {
    const page = await openMade(`pair.${mode}`);
    const changed = await download(page);
    assert.equal(changed.name, "changed.csv");
    assert.equal(
      changed.body,
      [
        "id,name (A),name (B),city (A),city (B),amount (A),amount (B),note (A),note (B),changed_columns",
        "1,Ann,Anne,Oslo,Oslo,10,12,plain,plain,name;amount",
        "10,Ida,Ida,Nice,Nice,100,100,,filled,note",
        '2,Bob,Bob,"Paris, FR","Paris, FR",20,20,"say ""hi"", then\ngo","say ""hi"", then\nstop",note',
        "4,<img src=x onerror=alert(1)>,<img src=x onerror=alert(1)>,Lima,Lima,40,41,<!--<script>,</script><script>alert(2)</script>,amount;note",
        "5,Zoë,Zoë,Kraków,Krakow,50,50,日本語,日本語 🙂,city;note",
        "",
      ].join("\n"),
    );
    await typeFilter(page, "kraków");
    assert.equal(
      (await download(page)).body,
      "id,name (A),name (B),city (A),city (B),amount (A),amount (B),note (A),note (B),changed_columns\n5,Zoë,Zoë,Kraków,Krakow,50,50,日本語,日本語 🙂,city;note\n",
    );
    await typeFilter(page, "");
    await page.locator('#vp .th button:has-text("id")').click();
    await page.locator('#vp .th button:has-text("id")').click();
    const sorted = (await download(page)).body.split("\n").map((l) => l.split(",")[0]);
    assert.deepEqual(sorted.filter((k) => /^\d+$/.test(k)), ["10", "5", "4", "2", "1"]);
    await page.click("#tab-added");
    const added = await download(page);
    assert.equal(added.name, "added.csv");
    assert.equal(added.body, 'id,name,city,amount,note\n6,Eve,Berlin,60,new\n9,<svg onload=alert(4)>,"a,""b""",90,&amp; café\n');
    await page.click("#tab-removed");
    const removed = await download(page);
    assert.equal(removed.name, "removed.csv");
    assert.equal(removed.body, "id,name,city,amount,note\n7,Gus,Bonn,70,gone\n8,Hal,Kyiv,80,<script>alert(3)</script>\n");
    await page.click("#tab-dups");
    const dups = await download(page);
    assert.equal(dups.name, "dups.csv");
    assert.equal(dups.body, "File,id,Rows\nA,3,2\nB,6,2\n");
    assert.deepEqual(page.errors, []);
  });

  binaryTest(`quorvex compare: keys /, Escape, 1-5 and arrows (${mode})`, async () => {
    const page = await openMade(`pair.${mode}`);
    await page.keyboard.press("/");
    assert.equal(await page.evaluate(() => document.activeElement.id), "q");
    await page.keyboard.type("3");
    assert.equal(await selectedTab(page), "changed", "a digit typed in the filter stays there");
    await page.waitForFunction(() => document.getElementById("cnt").textContent === "0 of 5 rows");
    await page.keyboard.press("Escape");
    assert.equal(await page.inputValue("#q"), "");
    assert.equal(await page.evaluate(() => document.activeElement.id), "");
    assert.equal(await counter(page), "5 rows");
    for (const [key, id] of [["2", "added"], ["3", "removed"], ["4", "dups"], ["5", "columns"], ["1", "changed"]]) {
      await page.keyboard.press(key);
      assert.equal(await selectedTab(page), id, "key " + key);
    }
    await page.keyboard.press("ArrowDown");
    assert.equal(await text(page, "#dr-t"), "1");
    await page.keyboard.press("ArrowDown");
    assert.equal(await text(page, "#dr-t"), "10");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowUp");
    assert.equal(await text(page, "#dr-t"), "10");
    await page.keyboard.press("Escape");
    assert.equal(await page.isHidden("#dr"), true);
    await page.keyboard.press("5");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.isHidden("#dr"), true, "arrows do nothing on the Columns tab");
    assert.deepEqual(page.errors, []);
  });

  binaryTest(`quorvex compare: markup and script cells are text, nothing runs, the title is escaped (${mode})`, async () => {
    const page = await openMade(`pair.${mode}`);
    const html = fs.readFileSync(page.run.file, "utf8");
    assert.equal(
      (html.match(/<title>([\s\S]*?)<\/title>/) || [])[1],
      "q1 &lt;old&gt; &amp; &quot;draft&quot;.csv vs q2 &#x27;neu&#x27; ü.csv",
    );
    assert.equal(await page.title(), `${PAIR_A} vs ${PAIR_B}`);
    assert.deepEqual(await textContents(page, "h1 > span:not(.arrow)"), [PAIR_A, PAIR_B]);
    // Parsed as HTML, the page has its three script elements (the payload, the
    // changed rows' whole rows and its own script) and no more, and the payload
    // element's text decodes back to the cells as they were in the files.
    const parsed = await page.evaluate((source) => {
      const doc = new DOMParser().parseFromString(source, "text/html");
      const payload = doc.getElementById("payload");
      return {
        scripts: doc.querySelectorAll("script").length,
        comments: doc.createNodeIterator(doc, NodeFilter.SHOW_COMMENT).nextNode() !== null,
        last: doc.querySelectorAll("script")[2].textContent.includes("selectTab(first)"),
        type: payload.type,
        text: payload.textContent,
        whole: doc.getElementById("whole-rows").textContent,
      };
    }, html);
    assert.equal(parsed.scripts, 3);
    assert.equal(parsed.comments, false);
    assert.equal(parsed.last, true, "the page's own script survives whole");
    assert.equal(parsed.type, "application/" + mode);
    if (mode === "json") {
      assert.ok(!parsed.text.includes("</") && !parsed.text.includes("<!--"), "the payload is neutralised");
      assert.ok(!parsed.whole.includes("</") && !parsed.whole.includes("<!--"), "the whole rows are neutralised");
      const data = JSON.parse(parsed.text);
      assert.deepEqual(data.changed.rows[3], [
        "4",
        [[2, "40", "41"], [3, "<!--<script>", "</script><script>alert(2)</script>"]],
      ]);
      // Its whole row: the changed cells stand for the pairs of its changes.
      assert.deepEqual(JSON.parse(parsed.whole.split("\n")[3]), ["<img src=x onerror=alert(1)>", "Lima", 1, 1]);
      assert.deepEqual(data.removed.rows[1], ["8", "Hal", "Kyiv", "80", "<script>alert(3)</script>"]);
    } else {
      assert.match(parsed.text, /^[A-Za-z0-9+/]+=*$/);
    }
    // Every tab, and the drawer of every hostile row.
    for (const [tab, i] of [["changed", 3], ["added", 1], ["removed", 1]]) {
      await page.click("#tab-" + tab);
      await page.click(`#vp .r[data-i="${i}"]`);
      assert.equal(await page.isVisible("#dr"), true);
    }
    assert.deepEqual(await shownRows(page), [
      ["7", "Gus", "Bonn", "70", "gone"],
      ["8", "Hal", "Kyiv", "80", "<script>alert(3)</script>"],
    ]);
    await page.click("#tab-added");
    assert.deepEqual(await shownRows(page), [
      ["6", "Eve", "Berlin", "60", "new"],
      ["9", "<svg onload=alert(4)>", 'a,"b"', "90", "&amp; café"],
    ]);
    await page.click("#tab-dups");
    await page.click("#tab-columns");
    await page.click("#tab-changed");
    await page.click('#vp .r[data-i="3"]');
    const injected = await page.evaluate(
      () => document.querySelectorAll("#app img, #app svg, #app script, #dr img, #dr svg, #dr script, script:not([src])").length,
    );
    assert.equal(injected, 1, "only the page's own script element is left");
    await page.waitForTimeout(100);
    assert.deepEqual(page.errors, [], "no dialog opened and no script failed");
  });

  binaryTest(`quorvex compare: identical inputs exit 0 and show the empty state (${mode})`, async () => {
    const page = await openMade(`same.${mode}`);
    const run = page.run;
    assert.equal(run.status, 0);
    const line = parseCompareOutput(run.out);
    assert.equal(line.masked, "A 3 rows | B 3 rows | matched 3 (changed 0) | added 0 | removed 0 | dup keys A 0 B 0 | turbo");
    assert.equal(await selectedTab(page), "columns");
    assert.deepEqual(await tabState(page), [
      { id: "changed", text: "Changed 0", title: "Press 1", on: false },
      { id: "added", text: "Added 0", title: "Press 2", on: false },
      { id: "removed", text: "Removed 0", title: "Press 3", on: false },
      { id: "dups", text: "Duplicate keys 0", title: "Press 4", on: false },
      { id: "columns", text: "Columns 2", title: "Press 5", on: true },
    ]);
    const legend = await page.$$eval(".lg", (b) => b.map((e) => e.innerText.replace(/\s+/g, " ").trim()));
    assert.deepEqual(legend, ["3 unchanged", "0 changed", "0 removed, only in A", "0 added, only in B"]);
    assert.deepEqual(await page.$$eval("#bar .seg", (s) => s.map((e) => e.style.width)), ["100%", "0%", "0%", "0%"]);
    assert.equal((await text(page, "#files")).replace(/\s+/g, " ").trim(), "A same-a.csv: 3 rows, 3 keys B same-b.csv: 3 rows, 3 keys");
    assert.equal(await page.$$eval("#files .warn", (w) => w.length), 0);
    assert.equal(await counter(page), "2 columns");
    const cols = await page.$$eval("#ct tbody tr", (r) => r.map((e) => [...e.children].slice(0, 5).map((c) => c.innerText)));
    assert.deepEqual(cols, [["name", "0", "0.00%", "0", "0"], ["amount", "0", "0.00%", "0", "0"]]);
    const bars = await page.$$eval("#ct .cbar", (b) => b.map((e) => getComputedStyle(e).visibility));
    assert.deepEqual(bars, ["hidden", "hidden"]);
    assert.equal(await page.$$eval(".chip", (c) => c.length), 0);
    assert.equal(await page.isDisabled("#dl"), true);
    assert.equal(await page.isHidden("#note"), true);
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.isHidden("#dr"), true);
    const heads = [["changed", "id,name (A),name (B),amount (A),amount (B),changed_columns\n"], ["added", "id,name,amount\n"], ["removed", "id,name,amount\n"], ["dups", "File,id,Rows\n"]];
    for (const [tab, head] of heads) {
      await page.click("#tab-" + tab);
      assert.equal(await text(page, "#empty"), "Nothing here.", tab);
      assert.equal(await counter(page), "0 rows", tab);
      await page.keyboard.press("ArrowDown");
      assert.equal(await page.isHidden("#dr"), true, tab);
      const dl = await download(page);
      assert.equal(dl.name, tab + ".csv");
      assert.equal(dl.body, head);
    }
    assert.deepEqual(page.errors, []);
  });
}

// ---- run ----

const { passed, failed, skipped } = await runTests(tests, { context, only, canRun: (t) => !t.binary || !!quorvex || "no --quorvex given" });
await context.close();
fs.rmSync(scratch, { recursive: true, force: true });
if (madeDir) fs.rmSync(madeDir, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed` + (skipped ? `, ${skipped} skipped` : ""));
process.exit(failed ? 1 : 0);
