// Writes a pair of zstd Parquet files for the Parquet benchmarks with DuckDB
// (the @duckdb/node-api package installed under tools/parquet-fixtures):
//
//   node bench/parquet_gen.mjs FOLDER [ROWS] [text]
//
// FOLDER/bench-a-ROWS.parquet and FOLDER/bench-b-ROWS.parquet, ten columns of
// mixed types (integers, decimals, doubles, timestamps, dates, booleans, strings
// of high and low cardinality, a nullable column). B drops one row in a hundred,
// changes one in fifty and adds new ones, so the pair also serves comparisons.
// With the default 10,000,000 rows each file is about 400 MB.
//
// With "text", FOLDER/text-a-ROWS.parquet and FOLDER/text-b-ROWS.parquet instead:
// eight text columns (VARCHAR: keys, customers, statuses, cities with non-ASCII
// names, amounts, timestamps, quoted comments, a nullable hash), Snappy, version-1
// pages, the column-at-a-time engine's case. B holds its rows in another order,
// drops one row in a hundred, changes one in fifty and adds new ones. With
// 10,000,000 rows each file is about 0.65 GB.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(new URL('../tools/parquet-fixtures/package.json', import.meta.url));
const { DuckDBInstance } = require('@duckdb/node-api');

const [dir, rowsArg, kind] = process.argv.slice(2);
if (!dir) {
  console.error('usage: node bench/parquet_gen.mjs FOLDER [ROWS]');
  process.exit(2);
}
const rows = Number(rowsArg ?? 10_000_000);
fs.mkdirSync(dir, { recursive: true });

if (kind === 'text') {
  await writeTextPair();
  process.exit(0);
}

const columns = (i) => `
    ${i} AS id,
    'cust-' || lpad((hash(${i} * 3) % 1000000)::VARCHAR, 7, '0') AS customer,
    ((hash(${i} * 5) % 100000000) / 100)::DECIMAL(12, 2) AS amount,
    (hash(${i} * 7) % 10000000) / 7.0 AS price,
    (hash(${i} * 11) % 1000)::INTEGER AS qty,
    ['new', 'paid', 'shipped', 'cancelled', 'returned'][((hash(${i} * 13) % 5) + 1)::BIGINT] AS status,
    TIMESTAMP '2020-01-01' + to_seconds((hash(${i} * 17) % 150000000)::BIGINT) AS created,
    (DATE '2015-01-01' + ((hash(${i} * 19) % 4000)::INTEGER)) AS day,
    (hash(${i} * 23) % 3 = 0) AS flag,
    CASE WHEN ${i} % 13 = 0 THEN NULL ELSE md5(${i}::VARCHAR) END AS note`;

const instance = await DuckDBInstance.create(':memory:');
const con = await instance.connect();
const options = "(FORMAT parquet, COMPRESSION zstd)";
const a = path.join(dir, `bench-a-${rows}.parquet`);
const b = path.join(dir, `bench-b-${rows}.parquet`);
await con.run(`COPY (SELECT ${columns('i')} FROM range(${rows}) t(i)) TO '${a}' ${options}`);
await con.run(`COPY (
    SELECT * REPLACE (CASE WHEN id % 50 = 3 THEN qty + 1 ELSE qty END AS qty)
    FROM (SELECT ${columns('i')} FROM range(${rows}) t(i)) WHERE id % 100 <> 7
    UNION ALL
    SELECT ${columns('i')} FROM range(${rows}, ${rows} + ${Math.floor(rows / 100)}) t(i)
  ) TO '${b}' ${options}`);
for (const f of [a, b]) console.log(`${f} ${fs.statSync(f).size} bytes`);

async function writeTextPair() {
  const text = (i) => `
    'ord-' || lpad(${i}::VARCHAR, 9, '0') AS id,
    'cust-' || lpad((hash(${i} * 3) % 1000000)::VARCHAR, 7, '0') AS customer,
    ['new', 'paid', 'shipped', 'cancelled', 'returned'][((hash(${i} * 13) % 5) + 1)::BIGINT] AS status,
    ['Zürich', 'Genève', 'São Paulo', 'Kraków', 'Malmö', 'Москва', '東京', 'Paris', 'Lyon', 'Oslo']
      [((hash(${i} * 29) % 10) + 1)::BIGINT] AS city,
    ((hash(${i} * 5) % 10000000) / 100)::DECIMAL(12, 2)::VARCHAR AS amount,
    strftime(TIMESTAMP '2020-01-01' + to_seconds((hash(${i} * 17) % 150000000)::BIGINT), '%Y-%m-%d %H:%M:%S') AS created,
    ['said "hi", left', 'call back, later', 'ok', '', 'gift; wrap it'][((hash(${i} * 31) % 5) + 1)::BIGINT] AS comment,
    CASE WHEN ${i} % 13 = 0 THEN NULL ELSE md5(${i}::VARCHAR) END AS note`;
  const instance = await DuckDBInstance.create(':memory:');
  const con = await instance.connect();
  const options = '(FORMAT parquet, COMPRESSION snappy, PARQUET_VERSION V1)';
  const a = path.join(dir, `text-a-${rows}.parquet`);
  const b = path.join(dir, `text-b-${rows}.parquet`);
  await con.run(`COPY (SELECT ${text('i')} FROM range(${rows}) t(i)) TO '${a}' ${options}`);
  await con.run(`COPY (
      SELECT * EXCLUDE (i) FROM (
        SELECT * REPLACE (CASE WHEN i % 50 = 3 THEN status || '!' ELSE status END AS status)
        FROM (SELECT i, ${text('i')} FROM range(${rows}) t(i)) WHERE i % 100 <> 7
        UNION ALL
        SELECT i, ${text('i')} FROM range(${rows}, ${rows} + ${Math.floor(rows / 100)}) t(i))
      ORDER BY hash(i * 7919)
    ) TO '${b}' ${options}`);
  for (const f of [a, b]) console.log(`${f} ${fs.statSync(f).size} bytes`);
}
