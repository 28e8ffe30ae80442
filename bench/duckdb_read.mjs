// DuckDB reading two files whole, for bench/parquet_bench.sh: the floor under a
// diff by DuckDB, with every value of every column of both files decoded (each
// column's values hashed and folded into one number) and nothing joined.
//
//   node bench/duckdb_read.mjs A B
//
// Prints one line: "duckdb-read SECONDS s", the queries alone, as duckdb_diff.mjs times them.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../tools/parquet-fixtures/package.json', import.meta.url));
const { DuckDBInstance } = require('@duckdb/node-api');

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node bench/duckdb_read.mjs A [B ...]');
  process.exit(2);
}
const quote = (s) => `'${s.replaceAll("'", "''")}'`;
const instance = await DuckDBInstance.create(':memory:');
const con = await instance.connect();
const start = process.hrtime.bigint();
for (const file of files) await (await con.run(`SELECT bit_xor(hash(COLUMNS(*))) FROM read_parquet(${quote(file)})`)).getRows();
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`duckdb-read ${seconds.toFixed(3)} s`);
