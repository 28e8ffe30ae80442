// DuckDB's diff of two Parquet files on a key, for the benchmarks: the rows of
// each side, the matched keys, those whose compared columns differ, the added and
// the removed keys, with a full outer join (@duckdb/node-api, installed under
// tools/parquet-fixtures). Prints one line of counts and the seconds it took.
//
//   node bench/duckdb_diff.mjs A.parquet B.parquet KEY
import { createRequire } from 'node:module';

const require = createRequire(new URL('../tools/parquet-fixtures/package.json', import.meta.url));
const { DuckDBInstance } = require('@duckdb/node-api');

const [a, b, key] = process.argv.slice(2);
if (!key) {
  console.error('usage: node bench/duckdb_diff.mjs A.parquet B.parquet KEY');
  process.exit(2);
}
const started = process.hrtime.bigint();
const instance = await DuckDBInstance.create(':memory:');
const con = await instance.connect();
const columns = (await (await con.run(`DESCRIBE SELECT * FROM read_parquet('${a}')`)).getRows()).map((r) => r[0]);
const compared = columns.filter((c) => c !== key);
const differs = compared.map((c) => `a."${c}" IS DISTINCT FROM b."${c}"`).join(' OR ') || 'false';
const sql = `
  SELECT
    (SELECT count(*) FROM read_parquet('${a}')) AS a_rows,
    (SELECT count(*) FROM read_parquet('${b}')) AS b_rows,
    count(*) FILTER (WHERE a."${key}" IS NOT NULL AND b."${key}" IS NOT NULL) AS matched,
    count(*) FILTER (WHERE a."${key}" IS NOT NULL AND b."${key}" IS NOT NULL AND (${differs})) AS changed,
    count(*) FILTER (WHERE a."${key}" IS NULL) AS added,
    count(*) FILTER (WHERE b."${key}" IS NULL) AS removed
  FROM read_parquet('${a}') a FULL OUTER JOIN read_parquet('${b}') b ON a."${key}" = b."${key}"`;
const row = (await (await con.run(sql)).getRows())[0].map(Number);
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
console.log(`A ${row[0]} rows | B ${row[1]} rows | matched ${row[2]} (changed ${row[3]}) | added ${row[4]} | removed ${row[5]} | duckdb ${seconds.toFixed(3)}s`);
