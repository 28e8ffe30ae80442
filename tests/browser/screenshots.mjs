// Writes the README's pictures of the report: builds a small pair of customer
// files here, compares them with the given quorvex binary, opens the report in
// headless chromium and saves PNGs of the header with the run's settings, of the
// whole page (header and rows table) and of the drawer of a changed row with its
// whole row, each in the light and the dark theme. Usage:
//   node tests/browser/screenshots.mjs PATH/TO/quorvex [OUT_DIR]   (OUT_DIR: docs/)
// playwright-core comes from tests/browser/node_modules (tests/browser/run.sh installs it).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchBrowser } from "./launch.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
if (!process.argv[2]) {
  console.error("usage: node tests/browser/screenshots.mjs PATH/TO/quorvex [OUT_DIR]");
  process.exit(2);
}
const quorvex = path.resolve(process.argv[2]);
const outDir = path.resolve(process.argv[3] || path.join(here, "../../docs"));

// ---- the compared files ----

// Customers of two months. B has no email column; both files carry a synced
// column the run ignores. Among the changed rows are a doubled space, a no-break
// space, a one-word change in a long note, a moved city and changed totals (and a
// trailing space that --trim takes away); a few customers left and a few joined.
const FIRST = ["Ana", "Bruno", "Chiara", "Dmitri", "Elif", "Farah", "Goran", "Hana", "Ivo", "Jun", "Kofi", "Lena"];
const LAST = ["Silva", "Rossi", "Novak", "Kaya", "Haddad", "Berg", "Tanaka", "Okafor", "Moreau", "Lindqvist"];
const CITIES = ["Lisbon", "Turin", "Zagreb", "Izmir", "Beirut", "Oslo", "Osaka", "Lagos", "Lyon", "Uppsala"];
const NOTE =
  "Prefers delivery before noon on weekdays; call the front desk first and leave parcels with the concierge if nobody answers";

function csvLine(cells) {
  return cells.map((c) => (/[",\n\r]/.test(c) ? '"' + c.replace(/"/g, '""') + '"' : c)).join(",") + "\n";
}

function customer(i) {
  const first = FIRST[i % FIRST.length], last = LAST[(i * 7) % LAST.length];
  return {
    id: String(1000 + i),
    name: `${first} ${last}`,
    city: CITIES[(i * 3) % CITIES.length],
    note: i % 5 === 2 ? NOTE : "",
    total: ((i * 37) % 900 + 100).toFixed(2),
    email: `${first}.${last}@example.com`.toLowerCase(),
    synced: `2026-11-${String((i % 28) + 1).padStart(2, "0")}`,
  };
}

const CUSTOMERS = 400;
let a = csvLine(["id", "name", "city", "note", "total", "email", "synced"]);
let b = csvLine(["id", "name", "city", "note", "total", "synced"]);
for (let i = 0; i < CUSTOMERS; i++) {
  const row = customer(i);
  const next = { ...row, synced: row.synced.replace("2026-11", "2026-12") };
  if (i === 1) next.name = row.name.replace(" ", "  ");
  else if (i === 2) next.note = NOTE.replace("concierge", "neighbour");
  else if (i === 4) next.name = row.name.replace(" ", "\u00a0");
  else if (i === 6) next.city = row.city + " ";  // trimmed away: not a change
  else if (i % 6 === 0 || i % 9 === 0) next.total = (Number(row.total) + 10).toFixed(2);
  else if (i % 31 === 3) next.city = CITIES[(i * 3 + 1) % CITIES.length];
  if (i % 97 !== 5) a += csvLine([row.id, row.name, row.city, row.note, row.total, row.email, row.synced]);
  if (i % 53 !== 8) b += csvLine([next.id, next.name, next.city, next.note, next.total, next.synced]);
}
for (let i = CUSTOMERS; i < CUSTOMERS + 6; i++) {
  const row = customer(i);
  b += csvLine([row.id, row.name, row.city, row.note, row.total, "2026-12-01"]);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-screenshots-"));
fs.writeFileSync(path.join(work, "customers-2026-11.csv"), a);
fs.writeFileSync(path.join(work, "customers-2026-12.csv"), b);
const args = ["compare", "customers-2026-11.csv", "customers-2026-12.csv", "--key", "id", "--trim",
  "--ignore", "synced", "--max-rows", "40", "-o", "report.html"];
const run = spawnSync(quorvex, args, { cwd: work, encoding: "utf8", env: { PATH: process.env.PATH || "/usr/bin:/bin", TZ: "UTC" } });
if (run.error) throw run.error;
if (run.status !== 1) {
  console.error(`quorvex ${args.join(" ")} exited with ${run.status}\n${run.stderr}`);
  process.exit(1);
}
process.stdout.write(run.stdout + run.stderr);

// ---- the pictures ----

const context = await launchBrowser({ deviceScaleFactor: 1 });
fs.mkdirSync(outDir, { recursive: true });
const written = [];
async function shoot(page, name, options = {}) {
  const file = path.join(outDir, name);
  await page.screenshot({ path: file, ...options });
  written.push(file);
}
for (const scheme of ["light", "dark"]) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.emulateMedia({ colorScheme: scheme });
  await page.goto(pathToFileURL(path.join(work, "report.html")).href);
  await page.waitForSelector("#vp .r");
  // The rows show white space changes and changed spans once the fonts are in.
  await page.evaluate(() => document.fonts.ready);

  await shoot(page, `report-${scheme}.png`);
  const header = await page.locator("header.hd").boundingBox();
  await shoot(page, `report-header-${scheme}.png`, {
    clip: { x: 0, y: 0, width: 1280, height: Math.ceil(header.y + header.height + 8) },
  });
  // The doubled space, and the row around it.
  await page.locator("#vp .r", { hasText: "1001" }).first().click();
  await page.waitForSelector("#dr-row");
  await shoot(page, `report-drawer-${scheme}.png`);
  if (errors.length) throw new Error(`the page reported errors: ${errors.join("; ")}`);
  await page.close();
}
await context.close();
fs.rmSync(work, { recursive: true, force: true });
for (const file of written) console.log(`wrote ${file} (${Math.round(fs.statSync(file).size / 1024)} KB)`);
