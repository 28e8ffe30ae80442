// Opens reports written by the quorvex binary and checks the details a reader
// relies on: white space made visible, the changed span marked, values cut by
// their column shown whole, the --max-rows cut told everywhere, the settings in the
// header, and downloads in the shape of the export files. Usage:
//   node report_details.test.mjs --quorvex PATH/TO/quorvex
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
  console.log("skip report details (no --quorvex given)");
  process.exit(0);
}

// ---- the compared files ----

const LONG = "The quick brown fox jumps over the lazy dog while the farmer sleeps in the barn and the rain keeps falling";
const WIDE = "Avenida Presidente Juscelino Kubitschek 1909, Torre Sul, 25 andar, Vila Nova Conceição, São Paulo";
const CHANGED = 300;
const KEPT = 74;

function csvLine(cells) {
  return cells.map((c) => (/[",\n\r]/.test(c) ? '"' + c.replace(/"/g, '""') + '"' : c)).join(",") + "\n";
}
function files(changed = CHANGED) {
  let a = csvLine(["id", "name", "note", "city", "amount"]);
  let b = a;
  const pairs = [
    [["1", "García", "x", "Oslo", "1"], ["1", "García ", "x", "Oslo", "1"]],
    [["2", "Ann Lee", "x", "Oslo", "2"], ["2", "Ann\u00a0Lee", "x", "Oslo", "2"]],
    [["3", "Bo", LONG, "Oslo", "3"], ["3", "Bo", LONG.replace("farmer", "miller"), "Oslo", "3"]],
    [["4", "Cy", "one line", "Rome\tNorth", "4"], ["4", "Cy", "one\nline", "Rome  North", "4"]],
  ];
  for (let i = 5; i <= changed; i++) pairs.push([[String(i), "N" + i, "x", "Oslo", String(i)], [String(i), "N" + i, "x", "Oslo", String(i + 1)]]);
  for (const [ra, rb] of pairs) {
    a += csvLine(ra);
    b += csvLine(rb);
  }
  for (let i = 0; i < 120; i++) b += csvLine([String(1000 + i), "New" + i, "", i === 0 ? WIDE : "Lima", "0"]);
  return { a, b };
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-details-"));
function run(args) {
  const r = spawnSync(quorvex, args, { cwd: work, encoding: "utf8", env: { PATH: process.env.PATH || "/usr/bin:/bin", TZ: "UTC" } });
  if (r.error) throw r.error;
  // Only the note that the report keeps fewer rows than a section has.
  assert.match(r.stderr, /^(note: the report keeps [^\n]*\n)?$/, `quorvex ${args.join(" ")} exited ${r.status} and wrote:\n${r.stderr}`);
  return r;
}
const { a, b } = files();
fs.writeFileSync(path.join(work, "a.csv"), a);
fs.writeFileSync(path.join(work, "b.csv"), b);
fs.writeFileSync(path.join(work, "quorvex.toml"), '[profiles.nightly]\nkey = ["id"]\ntrim = true\n');
const REPORTS = {
  // Every row kept, exported.
  whole: ["compare", "a.csv", "b.csv", "--key", "id", "-o", "whole.html", "--export-dir", "whole-out"],
  // Cut to 74 rows, exported.
  cutExported: ["compare", "a.csv", "b.csv", "--key", "id", "-o", "cut-exported.html", "--max-rows", String(KEPT), "--export-dir", "cut-out"],
  // Cut to 74 rows, not exported, without compression.
  cut: ["compare", "a.csv", "b.csv", "--key", "id", "-o", "cut.html", "--max-rows", String(KEPT), "--no-compress"],
  // From a profile.
  profile: ["compare", "a.csv", "b.csv", "--profile", "nightly", "--config", "quorvex.toml", "-o", "profile.html"],
};
for (const args of Object.values(REPORTS)) run(args);
const reportOf = (name) => path.join(work, REPORTS[name][REPORTS[name].indexOf("-o") + 1]);

// ---- the browser ----

const context = await launchBrowser();

async function open(name, scheme = "light") {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await page.emulateMedia({ colorScheme: scheme });
  await page.goto(pathToFileURL(reportOf(name)).href);
  await page.waitForSelector("#tab-changed");
  page.errors = errors;
  return page;
}

// The filter applies 120 ms after the last key.
async function filter(page, value) {
  await page.locator("#q").fill(value);
  await page.waitForTimeout(300);
}

async function download(page) {
  const [dl] = await Promise.all([page.waitForEvent("download"), page.click("#dl")]);
  return { name: dl.suggestedFilename(), body: fs.readFileSync(await dl.path(), "utf8") };
}

// The white space marks of an element: each mark's class, title and drawn symbol.
async function marks(locator) {
  return locator.evaluate((el) =>
    [...el.querySelectorAll(".ws")].map((m) => {
      const after = getComputedStyle(m, "::after").content, before = getComputedStyle(m, "::before").content;
      return { kind: m.className.replace("ws ", ""), title: m.title, text: m.textContent, symbol: after !== "none" ? after : before };
    }),
  );
}
const row = (page, key) => page.locator("#vp .r", { has: page.locator(`.c.k:text-is("${key}")`) });

// ---- tests ----

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

for (const scheme of ["light", "dark"]) {
  test(`white space changes are marked in the row and the drawer (${scheme})`, async () => {
    const page = await open("whole", scheme);
    await filter(page, "garc");
    const trailing = row(page, "1");
    assert.equal(await trailing.locator(".vb").textContent(), "García ", "the value itself is kept");
    assert.deepEqual(await marks(trailing.locator(".vb")), [{ kind: "sp", title: "space", text: " ", symbol: '"·"' }]);
    assert.deepEqual(await marks(trailing.locator(".va")), []);
    // The added space is the changed span.
    assert.deepEqual(await trailing.locator(".vb mark.dx").allTextContents(), [" "]);
    await filter(page, "ann");
    const nbsp = row(page, "2");
    assert.deepEqual(await marks(nbsp.locator(".vb")), [{ kind: "nb", title: "no-break space U+00A0", text: "\u00a0", symbol: '"␣"' }]);
    assert.deepEqual(await nbsp.locator(".vb mark.dx").allTextContents(), ["\u00a0"]);
    // The marked box is drawn: an outline around the character.
    assert.notEqual(await nbsp.locator(".vb .ws").evaluate((e) => getComputedStyle(e).outlineStyle), "none");
    await filter(page, "rome");
    const tabs = row(page, "4");
    // note "one line" → "one\nline", then city "Rome\tNorth" → "Rome  North".
    assert.deepEqual((await marks(tabs.locator(".c.d"))).map((m) => [m.kind, m.symbol]), [["nl", '"⏎"'], ["tb", '"→"'], ["sp", '"·"'], ["sp", '"·"']]);
    // The row stays one line high; the drawer breaks the line where the value does.
    assert.equal(await tabs.evaluate((e) => e.getBoundingClientRect().height), 34);
    await tabs.click();
    const drawer = await page.$$eval("#dr-tab tbody tr", (rows) => rows.map((r) => [r.children[0].textContent, r.children[2].textContent]));
    assert.deepEqual(drawer, [["note", "one\nline"], ["city", "Rome  North"]]);
    assert.deepEqual((await marks(page.locator("#dr-tab tbody tr").first().locator(".vb"))).map((m) => m.kind), ["nl"]);
    const lines = await page.locator("#dr-tab tbody tr").first().locator(".vb").evaluate((e) => {
      const r = document.createRange();
      r.selectNodeContents(e);
      return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size;
    });
    assert.ok(lines >= 2, "the drawer shows the line break: " + lines);
    assert.deepEqual(page.errors, []);
  });
}

test("the changed word of a long value is marked, the rest is not", async () => {
  const page = await open("whole");
  await filter(page, "miller");
  const r = row(page, "3");
  assert.deepEqual(await r.locator(".va mark.dx").allTextContents(), ["farmer"]);
  assert.deepEqual(await r.locator(".vb mark.dx").allTextContents(), ["miller"]);
  assert.equal(await r.locator(".vb").textContent(), LONG.replace("farmer", "miller"));
  await r.click();
  assert.deepEqual(await page.locator("#dr-tab .vb mark.dx").allTextContents(), ["miller"]);
  // Short values mark the changed characters.
  await filter(page, "77");
  assert.deepEqual(await row(page, "77").locator(".va mark.dx").allTextContents(), ["7"], "77 → 78: the last digit");
  assert.deepEqual(await row(page, "77").locator(".vb mark.dx").allTextContents(), ["8"]);
  assert.deepEqual(page.errors, []);
});

test("columns take the room their values need; a cut value is whole in its title and the drawer", async () => {
  const page = await open("whole");
  await page.click("#tab-added");
  await filter(page, "avenida");
  const cell = page.locator("#vp .r .c").nth(3);
  assert.equal(await cell.textContent(), WIDE);
  const fits = await cell.evaluate((e) => e.scrollWidth <= e.clientWidth);
  assert.ok(fits, "a 1280 px window shows the whole address");
  await page.setViewportSize({ width: 700, height: 800 });
  await page.waitForTimeout(100);
  const cut = await cell.evaluate((e) => e.scrollWidth > e.clientWidth);
  assert.ok(cut, "a 700 px window cuts it");
  assert.equal(await cell.getAttribute("title"), WIDE);
  assert.ok((await page.evaluate(() => document.querySelector("#vp .th").scrollWidth)) <= 720, "the columns fit the narrow window");
  await cell.click();
  assert.ok((await page.locator("#dr-tab").textContent()).includes(WIDE));
  assert.deepEqual(page.errors, []);
});

for (const [name, full] of [["cutExported", "The full list is in cut-out/changed.csv."], ["cut", "Run with --export-dir for the full list."]]) {
  test(`a cut section says how many rows it keeps and where the rest is (${name})`, async () => {
    const page = await open(name);
    const note = await page.locator("#note").textContent();
    assert.equal(note, `${KEPT} of ${CHANGED} kept (--max-rows ${KEPT}). ${full}`);
    assert.equal(note.includes("--export-dir"), name === "cut", "the banner names --export-dir only when it was not given");
    // The amount chip: 296 changed, as many kept as the chip shows rows.
    const chip = page.locator('.chip:has-text("amount")');
    await chip.click();
    const kept = (await page.locator("#cnt").textContent()).match(/^(\d+) of 74 rows$/)[1];
    assert.equal((await chip.textContent()).replace(/\s+/g, " ").trim(), `amount ${kept} of ${CHANGED - 4} kept`);
    await chip.click();
    await filter(page, "no such value");
    assert.equal(await page.locator("#empty").textContent(), `No rows match the filter. The section is cut: ${KEPT} of ${CHANGED} kept. ${full}`);
    await page.click("#tab-added");
    await filter(page, "no such value");
    assert.equal(
      await page.locator("#empty").textContent(),
      `No rows match the filter. The section is cut: ${KEPT} of 120 kept. ${full.replace("changed.csv", "added.csv")}`,
    );
    assert.deepEqual(page.errors, []);
  });
}

test("a whole section has no cut note and plain chips", async () => {
  const page = await open("whole");
  assert.equal(await page.isHidden("#note"), true);
  assert.equal((await page.locator('.chip:has-text("amount")').textContent()).replace(/\s+/g, " ").trim(), "amount 296");
  await filter(page, "no such value");
  assert.equal(await page.locator("#empty").textContent(), "No rows match the filter.");
});

for (const scheme of ["light", "dark"]) {
  test(`the header says how the report was made (${scheme})`, async () => {
    const plain = await open("cut", scheme);
    const settings = await plain.$$eval("#settings > span[data-k]", (s) => s.map((e) => [e.dataset.k, e.textContent]));
    assert.deepEqual(settings, [
      ["key", "Key id"],
      ["compared", "Compared name, note, city, amount"],
      ["trim", "Trim off"],
      ["ignore_case", "Ignore case off"],
      ["empty_is_null", "Empty is null off"],
      ["tolerance", "Tolerance 0"],
      ["engine", "Engine " + (await plain.evaluate(() => document.getElementById("sub").textContent.match(/\. (\w+),/)[1]))],
      ["max_rows", "Max rows 74"],
    ]);
    const box = await plain.locator("#settings").boundingBox();
    assert.ok(box.height < 24, "one line");
    const made = await open("profile", scheme);
    const more = await made.$$eval("#settings > span[data-k]", (s) => s.map((e) => [e.dataset.k, e.textContent]));
    assert.deepEqual(more.filter(([k]) => k === "trim" || k === "profile"), [["trim", "Trim on"], ["profile", "Profile nightly"]]);
    assert.match(await made.locator("#settings").getAttribute("title"), /^Key: id\nCompared: name, note, city, amount\nTrim: on\n/);
    assert.deepEqual(plain.errors.concat(made.errors), []);
  });
}

test("downloads hold what the export files hold", async () => {
  const page = await open("whole");
  const changed = await download(page);
  const exported = fs.readFileSync(path.join(work, "whole-out", "changed.csv"), "utf8");
  assert.equal(changed.name, "changed.csv");
  assert.equal(changed.body.split("\n")[0], "id,name (A),name (B),note (A),note (B),city (A),city (B),amount (A),amount (B),changed_columns");
  assert.equal(changed.body.split("\n")[0], exported.split("\n")[0]);
  // Each row's key, its changed cells and its changed columns are the export's.
  const changedCells = (body) =>
    body.trim().split("\n").slice(1).filter((l) => /^\d+,/.test(l)).map((l) => [l.split(",")[0], l.split(",").at(-1)]).sort();
  assert.deepEqual(changedCells(changed.body), changedCells(exported));
  await page.click('.chip:has-text("amount")');
  const amount = await download(page);
  const keptLines = exported.split("\n").filter((l) => /^([5-9]|\d\d+),/.test(l));
  assert.deepEqual(amount.body.split("\n").slice(1, -1).map((l) => l.replace(/^(\d+),.*,(\d+),(\d+),amount$/, "$1 $2 $3")),
    keptLines.map((l) => l.replace(/^(\d+),.*,(\d+),(\d+),amount$/, "$1 $2 $3")));
  for (const tab of ["added", "removed"]) {
    await page.click("#tab-" + tab);
    const dl = await download(page);
    assert.equal(dl.body, fs.readFileSync(path.join(work, "whole-out", tab + ".csv"), "utf8"), tab);
  }
  assert.deepEqual(page.errors, []);
});

// ---- run ----

const { passed, failed } = await runTests(tests, { context, only });
await context.close();
fs.rmSync(work, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
