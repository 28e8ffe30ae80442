// DuckDB's diff of two files, for bench/compare_bench.sh: one FULL OUTER JOIN on
// the key that counts the added, removed, matched and changed keys (a changed key
// differs in at least one other column common to both files), with DuckDB's own
// readers and their type detection and all processors.
//
//   node bench/duckdb_diff.mjs KEY A B [EXPORT_FOLDER]
//
// With EXPORT_FOLDER it also writes the rows as the export files hold them, in key
// order: added.csv (B's rows no key of A matches), removed.csv (A's rows no key of
// B matches) and changed.csv (the key, then each compared column of A and of B, of
// the matched keys that differ), all in the same timed run.
//
// Prints one line: "duckdb SECONDS s added A removed R matched M changed C
// peak_rss_kb K". SECONDS covers the queries alone (not the start of node or of
// DuckDB); K is this process's peak resident memory (DuckDB runs inside it).
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(new URL('../tools/parquet-fixtures/package.json', import.meta.url));
const { DuckDBInstance } = require('@duckdb/node-api');

const [key, fileA, fileB, exportDir] = process.argv.slice(2);
if (!key || !fileB) {
  console.error('usage: node bench/duckdb_diff.mjs KEY A B');
  process.exit(2);
}
const quote = (s) => `'${s.replaceAll("'", "''")}'`;
const reader = (file) => {
  if (file.endsWith('.parquet')) return `read_parquet(${quote(file)})`;
  if (file.endsWith('.ndjson') || file.endsWith('.jsonl')) return `read_json(${quote(file)}, format = 'newline_delimited')`;
  return `read_csv(${quote(file)})`;
};
const ident = (s) => `"${s.replaceAll('"', '""')}"`;

// DuckDB spills to a folder of its own in the system's temp folder (not to .tmp in
// the current folder), removed when the run ends; a run killed for want of memory
// leaves it there, never in the checkout.
const spill = fs.mkdtempSync(path.join(os.tmpdir(), 'duckdb-diff-'));
process.on('exit', () => fs.rmSync(spill, { recursive: true, force: true }));
const instance = await DuckDBInstance.create(':memory:', { temp_directory: spill });
const con = await instance.connect();
const names = async (file) => (await (await con.run(`DESCRIBE SELECT * FROM ${reader(file)}`)).getRows()).map((r) => r[0]);
const namesA = await names(fileA);
const namesB = new Set(await names(fileB));
const compared = namesA.filter((n) => n !== key && namesB.has(n));
const differs = compared.map((c) => `a.${ident(c)} IS DISTINCT FROM b.${ident(c)}`).join(' OR ') || 'false';
const k = ident(key);
const query = `SELECT
    count(*) FILTER (WHERE a.${k} IS NULL) AS added,
    count(*) FILTER (WHERE b.${k} IS NULL) AS removed,
    count(*) FILTER (WHERE a.${k} IS NOT NULL AND b.${k} IS NOT NULL) AS matched,
    count(*) FILTER (WHERE a.${k} IS NOT NULL AND b.${k} IS NOT NULL AND (${differs})) AS changed
  FROM ${reader(fileA)} a FULL OUTER JOIN ${reader(fileB)} b ON a.${k} = b.${k}`;
const start = process.hrtime.bigint();
const rows = await (await con.run(query)).getRows();
if (exportDir) {
  fs.mkdirSync(exportDir, { recursive: true });
  const to = (name) => `TO ${quote(`${exportDir}/${name}`)} (HEADER, DELIMITER ',')`;
  await con.run(`COPY (SELECT b.* FROM ${reader(fileB)} b ANTI JOIN ${reader(fileA)} a ON a.${k} = b.${k}
    ORDER BY b.${k}) ${to('added.csv')}`);
  await con.run(`COPY (SELECT a.* FROM ${reader(fileA)} a ANTI JOIN ${reader(fileB)} b ON a.${k} = b.${k}
    ORDER BY a.${k}) ${to('removed.csv')}`);
  const pairs = compared.map((c) => `a.${ident(c)} AS ${ident(`${c} (A)`)}, b.${ident(c)} AS ${ident(`${c} (B)`)}`);
  await con.run(`COPY (SELECT a.${k}${pairs.length ? ', ' + pairs.join(', ') : ''}
    FROM ${reader(fileA)} a JOIN ${reader(fileB)} b ON a.${k} = b.${k} WHERE ${differs}
    ORDER BY a.${k}) ${to('changed.csv')}`);
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const [added, removed, matched, changed] = rows[0].map(Number);
const hwm = /VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '0';
console.log(`duckdb ${seconds.toFixed(3)} s added ${added} removed ${removed} matched ${matched} changed ${changed} peak_rss_kb ${hwm}`);
