// Opens a report written by the quorvex binary whose files have columns that are
// not compared (only in A, only in B, ignored) and checks that the page shows a
// changed row's whole row in the drawer, finds rows by their unchanged cells,
// shows the not-compared cells of added and removed rows, names the not-compared
// columns in its header, and downloads changed rows as changed.csv has them. Usage:
//   node report_whole_row.test.mjs --quorvex PATH/TO/quorvex
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { launchBrowser } from "./launch.mjs";
import { runTests } from "./run_tests.mjs";

const binaryAt = process.argv.indexOf("--quorvex");
const quorvex = binaryAt > 0 ? process.argv[binaryAt + 1] : null;
const only = process.env.QUORVEX_BROWSER_ONLY || "";
if (!quorvex) {
  console.log("skip report whole row (no --quorvex given)");
  process.exit(0);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-whole-row-"));
fs.writeFileSync(
  path.join(work, "a.csv"),
  "id,sku,price,email,note\n1,SKU-00000,10,ann@x,n1\n2,SKU-00002,20,bob@x,n2\n3,SKU-00003,30,cid@x,n3\n",
);
fs.writeFileSync(
  path.join(work, "b.csv"),
  "id,sku,price,note,phone\n1,SKU-00000,11,n1x,555-1\n2,SKU-00002,20,n2,555-2\n4,SKU-00004,40,n4,555-4\n",
);
const r = spawnSync(
  quorvex,
  ["compare", "a.csv", "b.csv", "--key", "id", "--ignore", "note", "-o", "r.html", "--export-dir", "out"],
  { cwd: work, encoding: "utf8", env: { PATH: process.env.PATH || "/usr/bin:/bin", TZ: "UTC" } },
);
if (r.error) throw r.error;
assert.equal(r.status, 1, r.stderr);
assert.equal(r.stderr, "note: not compared: email (only in A), phone (only in B)\n");

const context = await launchBrowser();

async function open(scheme, file = "r.html") {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await page.emulateMedia({ colorScheme: scheme });
  await page.goto(pathToFileURL(path.join(work, file)).href);
  await page.waitForSelector("#tab-changed");
  page.errors = errors;
  return page;
}
async function filter(page, value) {
  await page.locator("#q").fill(value);
  await page.waitForTimeout(300);
}
const cellsOf = (page, selector) =>
  page.$$eval(selector, (rows) => rows.map((row) => [...row.children].map((c) => c.textContent)));

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

for (const scheme of ["light", "dark"]) {
  test(`the drawer shows a changed row's whole row, not-compared columns marked (${scheme})`, async () => {
    const page = await open(scheme);
    await page.locator("#vp .r").first().click();
    assert.deepEqual(await cellsOf(page, "#dr-tab tbody tr"), [["price", "10", "11"]]);
    assert.deepEqual(await cellsOf(page, "#dr-row tbody tr"), [
      ["id", "1", "1"],
      ["sku", "SKU-00000", "SKU-00000"],
      ["price", "10", "11"],
      ["emailnot compared", "ann@x", ""],
      ["notenot compared", "n1", "n1x"],
      ["phonenot compared", "", "555-1"],
    ]);
    assert.equal(await page.locator("#dr-row .ncm").first().getAttribute("title"), "not compared: only in A");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test(`the filter finds a row by an unchanged cell and by a not-compared one (${scheme})`, async () => {
    const page = await open(scheme);
    await filter(page, "SKU-00000");
    assert.equal(await page.locator("#vp .r").count(), 1);
    await filter(page, "555-1");
    assert.equal(await page.locator("#vp .r").count(), 1);
    await filter(page, "SKU-00002");
    assert.equal(await page.locator("#vp .r").count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test("added and removed rows show their not-compared cells after the compared ones", async () => {
  const page = await open("light");
  await page.click("#tab-removed");
  assert.deepEqual(await page.$$eval("#vp .th > *", (h) => h.map((e) => e.textContent)), [
    "id", "sku", "price", "email (not compared)", "note (not compared)",
  ]);
  assert.deepEqual(await cellsOf(page, "#vp .r"), [["3", "SKU-00003", "30", "cid@x", "n3"]]);
  assert.equal(await page.locator("#vp .r .c.nc").count(), 2);
  await page.click("#tab-added");
  assert.deepEqual(await cellsOf(page, "#vp .r"), [["4", "SKU-00004", "40", "n4", "555-4"]]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the header names the not-compared columns and why", async () => {
  const page = await open("light");
  assert.equal(
    await page.locator('#settings [data-k="not_compared"] b').textContent(),
    "email (only in A), note (ignored), phone (only in B)",
  );
  await page.close();
});

test("a file too wide to show its other columns: the header says how many are left out", async () => {
  const header = "id,v," + Array.from({ length: 65600 }, (_, i) => "c" + i).join(",") + "\n";
  const filler = ",".repeat(65600) + "\n";
  fs.writeFileSync(path.join(work, "wide_a.csv"), header + "1,a" + filler + "2,b" + filler);
  fs.writeFileSync(path.join(work, "wide_b.csv"), header + "1,c" + filler + "3,d" + filler);
  const wide = spawnSync(quorvex, ["compare", "wide_a.csv", "wide_b.csv", "--key", "id", "--compare", "v", "-o", "wide.html"], {
    cwd: work,
    encoding: "utf8",
  });
  assert.equal(wide.status, 1, wide.stderr);
  for (const scheme of ["light", "dark"]) {
    const page = await open(scheme, "wide.html");
    assert.equal(
      await page.locator('#settings [data-k="not_compared_left_out"] b').textContent(),
      "65,600 columns neither compared nor shown (with them a row would show more than 65536 columns)",
    );
    assert.equal(await page.locator('#settings [data-k="not_compared"]').count(), 0);
    await page.click("#tab-added");
    assert.deepEqual(await page.$$eval("#vp .th > *", (h) => h.map((e) => e.textContent)), ["id", "v"]);
    assert.deepEqual(await cellsOf(page, "#vp .r"), [["3", "d"]]);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test("downloads of shown rows hold the columns of the export files", async () => {
  const page = await open("light");
  for (const tab of ["changed", "added", "removed"]) {
    await page.click("#tab-" + tab);
    const [dl] = await Promise.all([page.waitForEvent("download"), page.click("#dl")]);
    const body = fs.readFileSync(await dl.path(), "utf8");
    assert.equal(body, fs.readFileSync(path.join(work, "out", tab + ".csv"), "utf8"), tab);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

const { passed, failed } = await runTests(tests, { context, only });
await context.close();
fs.rmSync(work, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
