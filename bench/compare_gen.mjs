// Writes the input pairs of bench/compare_bench.sh with DuckDB (the
// @duckdb/node-api package installed under tools/parquet-fixtures):
//
//   node bench/compare_gen.mjs FOLDER ROWS [FILE,...]
//
// into FOLDER/rows-ROWS/:
//   a.csv         A in key order
//   a-shuf.csv    the same rows as a.csv in a random order
//   b.csv         B in a random order (not the order of a-shuf.csv)
//   a.ndjson, b.ndjson     the rows of a.csv and b.csv, newline-delimited JSON
//   a.parquet, b.parquet   the same, zstd Parquet with typed columns
//
// Eleven columns, about 110 bytes a CSV row: the key "id", names and cities in
// non-ASCII text, cities holding commas and notes holding commas and double
// quotes (so about one CSV row in five has quoted fields), decimals, integers,
// doubles, dates, timestamps, booleans and nulls. Of the keys, 1% are only in A
// (removed), 1% only in B (added), 5% of the common keys have one changed cell
// and 0.1% are on two rows in both files.
//
// FILE,... (e.g. a.csv,b.csv) writes only those files. Only the keys are sorted
// (DuckDB spills to TMPDIR what does not fit in memory); each row's columns are
// computed from its key as it is written, so 100M-row files need little memory.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(new URL('../tools/parquet-fixtures/package.json', import.meta.url));
const { DuckDBInstance } = require('@duckdb/node-api');

const [dir, rowsArg, only] = process.argv.slice(2);
if (!dir || !rowsArg) {
  console.error('usage: node bench/compare_gen.mjs FOLDER ROWS [FILE,...]');
  process.exit(2);
}
const rows = Number(rowsArg);
const out = path.join(dir, `rows-${rows}`);
fs.mkdirSync(out, { recursive: true });

const list = (items) => `[${items.map((s) => `'${s.replaceAll("'", "''")}'`).join(', ')}]`;
const pick = (items, seed) => `${list(items)}[(hash(i * ${seed}) % ${items.length} + 1)::BIGINT]`;
const first = ['Zoë', 'José', 'Åsa', 'Łukasz', 'Antonín', 'Søren', 'Jürgen', 'Renée', 'Iñigo', 'Ólafur', 'Ngô',
  'Þóra', 'Çağla', 'Αλέξανδρος', '李雷', 'Мария', 'Anna', 'John'];
const last = ['Dvořák', 'Müller', 'Ødegaard', 'Nuñez', 'Kowalski', 'Smith', 'Łopieńska', 'García', 'Ibáñez',
  'Öztürk', 'Сидоров', '王'];
const cities = ['Paris, France', 'São Paulo', 'Zürich', 'New York, NY', 'Kraków', 'Reykjavík', 'Tokyo', 'Berlin',
  'Malmö', 'Århus', 'Lyon'];
const categories = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot'];

// kind: < 10 removed (A only), 10..19 added (B only), 20..69 changed, 999 on two rows.
const kind = `(hash(i + 7777777) % 1000)`;
const columns = (changed) => `
    'K' || lpad(i::VARCHAR, 10, '0') AS id,
    ${pick(first, 3)} || ' ' || ${pick(last, 5)} AS name,
    ${pick(cities, 7)} AS city,
    ((hash(i * 11) % 100000000) / 100)::DECIMAL(12, 2) AS amount,
    ((hash(i * 13) % 1000) + CASE WHEN ${changed} AND i % 2 = 0 THEN 1 ELSE 0 END)::INTEGER AS qty,
    DATE '2015-01-01' + (hash(i * 17) % 4000)::INTEGER AS day,
    TIMESTAMP '2020-01-01' + to_seconds((hash(i * 19) % 150000000)::BIGINT) AS created,
    ${pick(categories, 23)} AS category,
    hash(i * 29) % 3 = 0 AS flag,
    round((hash(i * 31) % 10000000) / 7.0, 3) AS score,
    CASE WHEN ${changed} AND i % 2 = 1 THEN 'changed "' || (i % 97)::VARCHAR || '", again'
         WHEN hash(i * 37) % 10 = 0 THEN 'said "hi", then ' || (hash(i * 41) % 1000)::VARCHAR
         WHEN hash(i * 37) % 10 = 1 THEN NULL
         ELSE 'note ' || lower(hex(hash(i * 43) % 4294967296)) END AS note`;

const instance = await DuckDBInstance.create(':memory:');
const con = await instance.connect();
if (process.env.TMPDIR) await con.run(`SET temp_directory = '${process.env.TMPDIR.replaceAll("'", "''")}'`);
const t0 = Date.now();
// The keys of each side: i, and copy 1 for the second row of a key on two rows.
await con.run(`CREATE TABLE a AS
  SELECT i, 0 AS copy FROM range(${rows}) t(i) WHERE NOT (${kind} BETWEEN 10 AND 19)
  UNION ALL SELECT i, 1 AS copy FROM range(${rows}) t(i) WHERE ${kind} = 999`);
await con.run(`CREATE TABLE b AS
  SELECT i, 0 AS copy FROM range(${rows}) t(i) WHERE ${kind} >= 10
  UNION ALL SELECT i, 1 AS copy FROM range(${rows}) t(i) WHERE ${kind} = 999`);
// A second row of a key is never changed: its kind is 999.
const changedIn = { a: 'false', b: `${kind} BETWEEN 20 AND 69` };
const ordered = (table, order) => `(SELECT ${columns(changedIn[table])} FROM (SELECT i FROM ${table} ORDER BY ${order}))`;
const inKeyOrder = 'i, copy';
const shuffledA = 'hash(i * 2 + copy + 11), i, copy';
const shuffledB = 'hash(i * 2 + copy + 99), i, copy';
const all = [
  ['a.csv', ordered('a', inKeyOrder), "(HEADER, DELIMITER ',')"],
  ['a-shuf.csv', ordered('a', shuffledA), "(HEADER, DELIMITER ',')"],
  ['b.csv', ordered('b', shuffledB), "(HEADER, DELIMITER ',')"],
  ['a.ndjson', ordered('a', inKeyOrder), '(FORMAT json)'],
  ['b.ndjson', ordered('b', shuffledB), '(FORMAT json)'],
  ['a.parquet', ordered('a', inKeyOrder), '(FORMAT parquet, COMPRESSION zstd)'],
  ['b.parquet', ordered('b', shuffledB), '(FORMAT parquet, COMPRESSION zstd)'],
];
const wanted = only ? only.split(',') : all.map(([name]) => name);
const files = all.filter(([name]) => wanted.includes(name));
if (files.length !== wanted.length) {
  console.error(`unknown file in ${only}: the files are ${all.map(([name]) => name).join(', ')}`);
  process.exit(2);
}
for (const [name, query, options] of files) {
  const file = path.join(out, name);
  await con.run(`COPY ${query} TO '${file}.tmp' ${options}`);
  fs.renameSync(`${file}.tmp`, file);
  console.log(`${file} ${fs.statSync(file).size} bytes`);
}
console.log(`generated in ${((Date.now() - t0) / 1000).toFixed(1)}s`);
