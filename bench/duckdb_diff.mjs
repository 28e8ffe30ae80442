// DuckDB's diff of two files, for bench/compare_bench.sh: one FULL OUTER JOIN on
// the key that counts the added, removed, matched and changed keys (a changed key
// differs in at least one other column common to both files), with DuckDB's own
// readers and their type detection and all processors.
//
//   node bench/duckdb_diff.mjs KEY A B
//
// Prints one line: "duckdb SECONDS s added A removed R matched M changed C
// peak_rss_kb K". SECONDS covers the query alone (not the start of node or of
// DuckDB); K is this process's peak resident memory (DuckDB runs inside it).
import { createRequire } from 'node:module';
import fs from 'node:fs';

const require = createRequire(new URL('../tools/parquet-fixtures/package.json', import.meta.url));
const { DuckDBInstance } = require('@duckdb/node-api');

const [key, fileA, fileB] = process.argv.slice(2);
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

const instance = await DuckDBInstance.create(':memory:');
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
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const [added, removed, matched, changed] = rows[0].map(Number);
const hwm = /VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '0';
console.log(`duckdb ${seconds.toFixed(3)} s added ${added} removed ${removed} matched ${matched} changed ${changed} peak_rss_kb ${hwm}`);
