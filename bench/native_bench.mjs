// The native engine benchmark's DuckDB side (the @duckdb/node-api package
// installed under tools/parquet-fixtures):
//
//   node bench/native_bench.mjs gen A.csv B.csv ROWS
//       writes a pair of CSV files of about ROWS rows each, about 100 bytes and
//       nine columns a row, key "id": non-ASCII names, quoted cities holding a
//       comma, a note column with quotes on one row in ten. B drops one key in a
//       hundred, changes one row in twenty, repeats one in a thousand, adds one
//       new key per hundred, and holds its rows in another order than A.
//   node bench/native_bench.mjs diff A.csv B.csv THREADS
//       DuckDB's diff of the same files (both read from scratch, every column
//       compared as text, a full outer join on id) on THREADS threads; prints
//       "duckdb SECONDS removed N added N changed N".
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(new URL('../tools/parquet-fixtures/package.json', import.meta.url));
const { DuckDBInstance } = require('@duckdb/node-api');

const [command, fileA, fileB, arg] = process.argv.slice(2);
if (!['gen', 'diff'].includes(command) || !fileA || !fileB) {
  console.error('usage: node bench/native_bench.mjs gen A.csv B.csv ROWS | diff A.csv B.csv THREADS');
  process.exit(2);
}
const quote = (p) => `'${p.replaceAll("'", "''")}'`;
const instance = await DuckDBInstance.create(':memory:');
const con = await instance.connect();

if (command === 'gen') {
  const rows = Number(arg ?? 1_000_000);
  fs.mkdirSync(path.dirname(fileA), { recursive: true });
  fs.mkdirSync(path.dirname(fileB), { recursive: true });
  // Column values of row i; `v` 1 is B's version of a changed row.
  const columns = (v) => `
      'K' || lpad(i::VARCHAR, 10, '0') AS id,
      ['Zoë', 'Ångström', 'Nuñez', 'Müller', 'Łukasz', 'Søren', 'José', 'Chloé'][((hash(i * 3) % 8) + 1)::BIGINT]
        || ' ' || (hash(i * 5) % 100000)::VARCHAR AS name,
      ['São Paulo, BR', 'Zürich, CH', 'Kraków, PL', 'Montréal, CA', 'Reykjavík, IS', 'Malmö, SE'][((hash(i * 7) % 6) + 1)::BIGINT]
        AS city,
      ((hash(i * 11) % 10000000) / 100)::DECIMAL(12, 2) AS amount,
      ((hash(i * 13) % 1000) + CASE WHEN ${v} = 1 AND i % 20 = 3 THEN 1 ELSE 0 END)::INTEGER AS qty,
      (DATE '2020-01-01' + (hash(i * 17) % 1500)::INTEGER) AS day,
      ['alpha', 'bravo', 'charlie', 'delta'][((hash(i * 19) % 4) + 1)::BIGINT] AS category,
      (hash(i * 23) % 2 = 0) AS flag,
      CASE WHEN i % 10 = 0 THEN 'said "hi", then left' ELSE 'note ' || (hash(i * 29) % 1000000)::VARCHAR END AS note`;
  const options = '(HEADER, DELIMITER \',\')';
  await con.run(`COPY (SELECT ${columns(0)} FROM range(${rows}) t(i) ORDER BY i) TO ${quote(fileA)} ${options}`);
  await con.run(`COPY (
      SELECT * EXCLUDE (o) FROM (
        SELECT ${columns(1)}, hash(i * 31) AS o FROM range(${rows}) t(i) WHERE i % 100 <> 7
        UNION ALL SELECT ${columns(1)}, hash(i * 37) AS o FROM range(${rows}) t(i) WHERE i % 1000 = 5
        UNION ALL SELECT ${columns(1)}, hash(i * 41) AS o FROM range(${rows}, ${rows + Math.floor(rows / 100)}) t(i))
      ORDER BY o) TO ${quote(fileB)} ${options}`);
  for (const f of [fileA, fileB]) console.log(`${f} ${fs.statSync(f).size} bytes`);
} else {
  await con.run(`SET threads = ${Number(arg ?? 1)}`);
  const compared = ['name', 'city', 'amount', 'qty', 'day', 'category', 'flag', 'note'];
  const changed = compared.map((c) => `a.${c} IS DISTINCT FROM b.${c}`).join(' OR ');
  const read = (f) => `read_csv(${quote(f)}, header = true, all_varchar = true)`;
  const start = performance.now();
  const reader = await con.runAndReadAll(`
      SELECT count(*) FILTER (WHERE b.id IS NULL) AS removed,
             count(*) FILTER (WHERE a.id IS NULL) AS added,
             count(*) FILTER (WHERE a.id IS NOT NULL AND b.id IS NOT NULL AND (${changed})) AS changed
      FROM ${read(fileA)} a FULL OUTER JOIN ${read(fileB)} b ON a.id = b.id`);
  const seconds = (performance.now() - start) / 1000;
  const [removed, added, changedRows] = reader.getRows()[0].map(Number);
  console.log(`duckdb ${seconds.toFixed(3)} removed ${removed} added ${added} changed ${changedRows}`);
}
