// How long a report of 200,000 changed rows takes to open in headless chromium:
// writes two CSV files that differ in every row (one in four rows with a white
// space change, one in four with a long text), runs `quorvex compare` on them and
// times the page from navigation to its first drawn rows, then the first drawer.
//   node bench/report_bench.mjs PATH/TO/quorvex [ROWS] [--template FILE]
// --template FILE times the same payload in another page template (e.g. an older
// src/output/report_template.html, from `git show`), for a before and after.
// chromium starts through tests/browser/launch.mjs; playwright-core comes from
// tests/browser/node_modules (tests/browser/run.sh installs it).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { launchBrowser } from "../tests/browser/launch.mjs";

const quorvex = path.resolve(process.argv[2] || "");
const rows = Number(process.argv[3] && !process.argv[3].startsWith("--") ? process.argv[3] : 200000);
const templateAt = process.argv.indexOf("--template");
const template = templateAt > 0 ? fs.readFileSync(process.argv[templateAt + 1], "utf8") : null;
if (!process.argv[2]) {
  console.error("usage: node bench/report_bench.mjs PATH/TO/quorvex [ROWS]");
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-open-bench-"));
const LONG = "the quick brown fox jumps over the lazy dog while the farmer sleeps in the barn";
let a = "id,name,city,note,amount\n", b = a;
for (let i = 0; i < rows; i++) {
  const name = "Customer " + i, note = i % 4 === 1 ? LONG + " " + i : "n" + i;
  a += `${i},${name},Oslo,${note},${i}\n`;
  const nameB = i % 4 === 0 ? name + " " : name;
  const noteB = i % 4 === 1 ? note.replace("farmer", "miller") : note;
  b += `${i},${nameB},Oslo,${noteB},${i + 1}\n`;
}
fs.writeFileSync(path.join(work, "a.csv"), a);
fs.writeFileSync(path.join(work, "b.csv"), b);
const run = spawnSync(quorvex, ["compare", "a.csv", "b.csv", "-k", "id", "-o", "r.html", "--max-rows", String(rows)], {
  cwd: work,
  encoding: "utf8",
});
if (run.status !== 1) {
  console.error(run.stderr || run.stdout);
  process.exit(1);
}
if (template) {
  // The payload and title of the page written, in the other template.
  const page = fs.readFileSync(path.join(work, "r.html"), "utf8");
  const payload = /<script id="payload" type="application\/(\w+)">([\s\S]*?)<\/script>/.exec(page);
  const title = /<title>([\s\S]*?)<\/title>/.exec(page)[1];
  const filled = template.replace("__TITLE__", () => title).replace("__MODE__", () => payload[1]).replace("__PAYLOAD__", () => payload[2]);
  fs.writeFileSync(path.join(work, "r.html"), filled);
}
const size = fs.statSync(path.join(work, "r.html")).size;

const context = await launchBrowser();
const opens = [], drawers = [];
for (let i = 0; i < 5; i++) {
  const page = await context.newPage();
  const started = Date.now();
  await page.goto(pathToFileURL(path.join(work, "r.html")).href);
  await page.waitForSelector("#vp .r", { timeout: 60000 });
  opens.push(Date.now() - started);
  const t = Date.now();
  await page.click('#vp .r[data-i="1"]');
  await page.waitForSelector("#dr-tab");
  drawers.push(Date.now() - t);
  await page.close();
}
await context.close();
fs.rmSync(work, { recursive: true, force: true });
const median = (x) => x.slice().sort((p, q) => p - q)[Math.floor(x.length / 2)];
console.log(`${rows.toLocaleString("en-US")} changed rows, report ${(size / 1048576).toFixed(1)} MB`);
console.log(`  open to first rows   median ${median(opens)} ms  (runs: ${opens.join(", ")})`);
console.log(`  first drawer         median ${median(drawers)} ms  (runs: ${drawers.join(", ")})`);
