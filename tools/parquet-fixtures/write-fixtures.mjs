// Writes the Parquet test files of tests/data/parquet with three independent
// writers (DuckDB, parquet-wasm over apache-arrow, @dsnp/parquetjs), the CSVs of
// the text every cell must be read back as, and manifest.tsv, which pairs each
// file with its CSV or with the error that reading it must end with. The
// expected texts come from the values handed to the writers, formatted by
// render.mjs, never from reading the files back. The output is deterministic.
//
//   npm install && node write-fixtures.mjs ../../tests/data/parquet

import fs from 'node:fs';
import path from 'node:path';

import { DuckDBInstance } from '@duckdb/node-api';
import * as arrow from 'apache-arrow';
import * as pw from 'parquet-wasm';
import parquetjs from '@dsnp/parquetjs';

import {
  expectedCsv,
  fmtBool,
  fmtDate,
  fmtDecimal,
  fmtDouble,
  fmtFloat,
  fmtInt,
  fmtTime,
  fmtTimestamp,
  makeRandom,
} from './render.mjs';

const outDir = path.resolve(process.argv[2] ?? '../../tests/data/parquet');
fs.mkdirSync(outDir, { recursive: true });
for (const f of fs.readdirSync(outDir)) {
  if (/\.(parquet|csv|tsv)$/.test(f)) fs.rmSync(path.join(outDir, f));
}

// manifest.tsv: one line per Parquet file, its name, a tab, and either the name
// of the CSV holding the text of every cell or "!" followed by the error that
// reading it must end with. Files written from one table share one CSV.
const manifest = [];

function saveExpected(csvName, names, rows) {
  fs.writeFileSync(path.join(outDir, csvName), expectedCsv(names, rows));
}

function save(name, bytes, csvName) {
  fs.writeFileSync(path.join(outDir, `${name}.parquet`), bytes);
  manifest.push(`${name}.parquet\t${csvName}`);
}

function saveRefused(name, bytes, message) {
  fs.writeFileSync(path.join(outDir, `${name}.parquet`), bytes);
  manifest.push(`${name}.parquet\t!${message}`);
}

// ---------------------------------------------------------------------------
// Shared value pools.

const rnd = makeRandom(20240611);
const pick = (arr) => arr[Math.floor(rnd() * arr.length)];
const randInt = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1)); // Numbers
function randBig(lo, hi) {
  // A BigInt uniformly-ish in [lo, hi].
  const span = hi - lo + 1n;
  let r = 0n;
  for (let i = 0; i < 3; i++) r = (r << 32n) | BigInt(Math.floor(rnd() * 4294967296));
  return lo + (r % span);
}

const WORDS = ['alpha', 'beta', 'gamma', 'delta', 'épée', 'naïve', '中文', '😀 smile', 'a,b', 'say "hi"', 'line\nbreak', 'tab\there', ''];
function randText() {
  const n = randInt(0, 4);
  const parts = [];
  for (let i = 0; i < n; i++) parts.push(pick(WORDS));
  return parts.join(' ');
}

function randFloat32() {
  const kind = randInt(0, 3);
  if (kind === 0) return Math.fround((rnd() - 0.5) * 2000);
  if (kind === 1) return Math.fround((rnd() - 0.5) * 1e-6);
  if (kind === 2) return Math.fround((rnd() - 0.5) * 1e30);
  return Math.fround(randInt(-100000, 100000));
}
function randDouble() {
  const kind = randInt(0, 3);
  if (kind === 0) return (rnd() - 0.5) * 2000;
  if (kind === 1) return (rnd() - 0.5) * 1e-9;
  if (kind === 2) return (rnd() - 0.5) * 1e300;
  return randInt(-1000000, 1000000) / 8;
}

const FLOAT_EDGES = [0.1, -0, NaN, Infinity, -Infinity, 3.4028234663852886e38, 1.401298464324817e-45, 16777216, 1e-7, 0.5, -2.5].map(Math.fround);
const DOUBLE_EDGES = [0.1, 1e21, 1e-7, 1.2345678901234568e20, -0, NaN, Infinity, -Infinity, 5e-324, 1.7976931348623157e308, 0.000001, 100, -1.5];

const DAY_MIN = -719162; // 0001-01-01
const DAY_MAX = 2932896; // 9999-12-31
const DATE_EDGES = [0, -1, DAY_MIN, DAY_MAX, 11016, -25567];

// ---------------------------------------------------------------------------
// DuckDB: every COMPRESSION with PARQUET_VERSION V1 and V2.

function sqlString(s) {
  return "'" + s.replace(/'/g, "''") + "'";
}
function sqlBlob(buf) {
  let s = '';
  for (const b of buf) s += '\\x' + b.toString(16).padStart(2, '0').toUpperCase();
  return `'${s}'::BLOB`;
}
function uuidText(buf) {
  const h = buf.toString('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// Each column: name, SQL type, and value(i) returning null or [sql literal, expected text].
function duckColumns() {
  const cols = [];
  const add = (name, type, edges, random, toSql, toText) => {
    cols.push({ name, type, value: (i) => {
      const v = i < edges.length ? edges[i] : random(i);
      return [toSql(v), toText(v)];
    } });
  };
  const intCol = (name, type, lo, hi) =>
    add(name, type, [lo, hi, 0n, 1n, lo < 0n ? -1n : 2n], () => randBig(lo, hi), (v) => `'${v}'::${type}`, fmtInt);
  add('b', 'BOOLEAN', [true, false], () => rnd() < 0.5, (v) => String(v), fmtBool);
  intCol('i8', 'TINYINT', -128n, 127n);
  intCol('i16', 'SMALLINT', -32768n, 32767n);
  intCol('i32', 'INTEGER', -2147483648n, 2147483647n);
  intCol('i64', 'BIGINT', -9223372036854775808n, 9223372036854775807n);
  intCol('u8', 'UTINYINT', 0n, 255n);
  intCol('u16', 'USMALLINT', 0n, 65535n);
  intCol('u32', 'UINTEGER', 0n, 4294967295n);
  intCol('u64', 'UBIGINT', 0n, 18446744073709551615n);
  add('seq', 'INTEGER', [], (i) => BigInt(i * 3 - 100), (v) => `${v}`, fmtInt);
  add('f32', 'FLOAT', FLOAT_EDGES, randFloat32,
      (v) => (Object.is(v, -0) ? "'-0.0'::FLOAT" : `'${fmtFloat(v)}'::FLOAT`), fmtFloat);
  add('f64', 'DOUBLE', DOUBLE_EDGES, randDouble,
      (v) => (Object.is(v, -0) ? "'-0.0'::DOUBLE" : `'${String(v)}'::DOUBLE`), fmtDouble);
  const decCol = (name, precision, scale) => {
    const max = 10n ** BigInt(precision) - 1n;
    const type = `DECIMAL(${precision},${scale})`;
    add(name, type, [0n, -1n, 5n, max, -max], () => randBig(-max, max),
        (v) => `'${fmtDecimal(v, scale)}'::${type}`, (v) => fmtDecimal(v, scale));
  };
  decCol('dec9', 9, 2);
  decCol('dec18', 18, 4);
  decCol('dec38', 38, 10);
  decCol('dec4', 4, 0);
  add('s', 'VARCHAR', ['', 'a', 'quote"inside', 'comma,here', 'new\nline', 'é ü 中文 😀', 'x'.repeat(300)], randText,
      sqlString, (v) => v);
  add('color', 'VARCHAR', [], () => pick(['red', 'green', 'blue']), sqlString, (v) => v);
  add('blob', 'BLOB', [Buffer.from([0, 255, 34, 10]), Buffer.alloc(0)],
      () => Buffer.from(Array.from({ length: randInt(0, 12) }, () => randInt(0, 255))), sqlBlob, (v) => v);
  add('dt', 'DATE', DATE_EDGES, () => randInt(DAY_MIN, DAY_MAX), (v) => `DATE '${fmtDate(v)}'`, fmtDate);
  add('tm', 'TIME', [0n, 86399999999n, 45296000001n], () => randBig(0n, 86399999999n),
      (v) => `TIME '${fmtTime(v, 'micros')}'`, (v) => fmtTime(v, 'micros'));
  const TS_MICRO_MIN = -62135596800000000n; // 0001-01-01
  const TS_MICRO_MAX = 253402300799999999n; // 9999-12-31T23:59:59.999999
  add('ts', 'TIMESTAMP', [0n, -1n, 1700000000123000n], () => randBig(TS_MICRO_MIN, TS_MICRO_MAX),
      (v) => `TIMESTAMP '${fmtTimestamp(v, 'micros', false)}'`, (v) => fmtTimestamp(v, 'micros', false));
  add('ts_ms', 'TIMESTAMP_MS', [0n, -1n, 1700000000123n], () => randBig(TS_MICRO_MIN / 1000n, TS_MICRO_MAX / 1000n),
      (v) => `'${fmtTimestamp(v, 'millis', false)}'::TIMESTAMP_MS`, (v) => fmtTimestamp(v, 'millis', false));
  add('ts_ns', 'TIMESTAMP_NS', [0n, -1n, 1700000000123456789n],
      () => randBig(-9000000000000000000n, 9000000000000000000n),
      (v) => `'${fmtTimestamp(v, 'nanos', false)}'::TIMESTAMP_NS`, (v) => fmtTimestamp(v, 'nanos', false));
  add('ts_s', 'TIMESTAMP_S', [0n, -1n], () => randBig(-62135596800n, 253402300799n),
      (v) => `'${fmtTimestamp(v * 1000000n, 'micros', false)}'::TIMESTAMP_S`, (v) => fmtTimestamp(v * 1000000n, 'micros', false));
  add('tstz', 'TIMESTAMPTZ', [0n, -1n, 1700000000123000n], () => randBig(0n, 4102444800000000n),
      (v) => `'${fmtTimestamp(v, 'micros', false)}+00'::TIMESTAMPTZ`, (v) => fmtTimestamp(v, 'micros', true));
  add('uuid', 'UUID', [Buffer.from('00112233445566778899aabbccddeeff', 'hex')],
      () => Buffer.from(Array.from({ length: 16 }, () => randInt(0, 255))),
      (v) => `'${uuidText(v)}'::UUID`, (v) => v);
  cols.push({ name: 'nothing', type: 'INTEGER', value: () => null, allNull: true });
  return cols;
}

async function writeDuckdb() {
  const instance = await DuckDBInstance.create(':memory:');
  const con = await instance.connect();
  await con.run("SET TimeZone = 'UTC'").catch(() => {});
  const cols = duckColumns();
  const ROWS = 300;
  const names = cols.map((c) => c.name);
  const rows = [];
  const literals = [];
  for (let i = 0; i < ROWS; i++) {
    const row = [];
    const lits = [];
    cols.forEach((c, ci) => {
      const v = c.value(i);
      // Nulls away from the edge rows, at a different rhythm per column.
      const isNull = v === null || (i >= 16 && (i * 7 + ci * 3) % 11 === 0);
      row.push(isNull ? null : v[1]);
      lits.push(isNull ? `NULL::${c.type}` : v[0]);
    });
    rows.push(row);
    literals.push(`(${lits.join(', ')})`);
  }
  const defs = cols.map((c) => `"${c.name}" ${c.type}`).join(', ');
  await con.run(`CREATE TABLE t (${defs})`);
  for (let i = 0; i < literals.length; i += 50)
    await con.run(`INSERT INTO t VALUES ${literals.slice(i, i + 50).join(', ')}`);
  const tmp = path.join(outDir, 'duckdb.tmp.parquet');
  // Version 2 writes floats as BYTE_STREAM_SPLIT, which is not read: those files
  // leave the float columns out, and one file keeps them to show the refusal.
  const floats = new Set(['f32', 'f64']);
  const v2Names = names.filter((n) => !floats.has(n));
  const v2Select = v2Names.map((n) => `"${n}"`).join(', ');
  for (const codec of ['uncompressed', 'snappy', 'gzip', 'zstd', 'lz4_raw']) {
    await con.run(`COPY t TO '${tmp}' (FORMAT parquet, COMPRESSION ${codec}, PARQUET_VERSION V1, ROW_GROUP_SIZE 2048)`);
    save(`duckdb_${codec}_v1`, fs.readFileSync(tmp), 'duckdb_v1.expected.csv');
    await con.run(`COPY (SELECT ${v2Select} FROM t) TO '${tmp}' (FORMAT parquet, COMPRESSION ${codec}, PARQUET_VERSION V2, ROW_GROUP_SIZE 2048)`);
    save(`duckdb_${codec}_v2`, fs.readFileSync(tmp), 'duckdb_v2.expected.csv');
  }
  // DuckDB's remaining codecs: 'lz4' is written as LZ4_RAW; Brotli is refused.
  await con.run(`COPY t TO '${tmp}' (FORMAT parquet, COMPRESSION lz4)`);
  save('duckdb_lz4_v1', fs.readFileSync(tmp), 'duckdb_v1.expected.csv');
  await con.run(`COPY t TO '${tmp}' (FORMAT parquet, COMPRESSION brotli)`);
  saveRefused('duckdb_brotli', fs.readFileSync(tmp),
    'this Parquet file is compressed with Brotli, which this reader does not decode');
  await con.run(`COPY (SELECT f64 FROM t) TO '${tmp}' (FORMAT parquet, PARQUET_VERSION V2)`);
  saveRefused('duckdb_v2_byte_stream_split', fs.readFileSync(tmp),
    'this Parquet file uses encoding 9, which this reader does not decode; rewrite it with PLAIN or dictionary encoding');
  fs.rmSync(tmp);
  saveExpected('duckdb_v1.expected.csv', names, rows);
  const keep = names.map((n) => !floats.has(n));
  saveExpected('duckdb_v2.expected.csv', v2Names, rows.map((r) => r.filter((_, i) => keep[i])));
}

// ---------------------------------------------------------------------------
// parquet-wasm with apache-arrow: explicit encodings, dictionary fall-back,
// delta encodings, every logical type, required and optional columns.

function bitmapOf(values) {
  const bitmap = new Uint8Array(Math.ceil(values.length / 8));
  let nulls = 0;
  values.forEach((v, i) => {
    if (v === null) nulls++;
    else bitmap[i >> 3] |= 1 << (i & 7);
  });
  return { bitmap, nulls };
}

// Fixed-width primitive vector from values (null allowed) in a typed array.
function fixedVector(type, values, ArrayType, convert = (v) => v) {
  const data = new ArrayType(values.length);
  values.forEach((v, i) => {
    if (v !== null) data[i] = convert(v);
  });
  const { bitmap, nulls } = bitmapOf(values);
  return arrow.makeVector(arrow.makeData({ type, length: values.length, nullCount: nulls, nullBitmap: nulls ? bitmap : null, data }));
}

function binaryVector(type, values) {
  const buffers = values.map((v) => (v === null ? Buffer.alloc(0) : Buffer.isBuffer(v) ? v : Buffer.from(v, 'utf8')));
  const offsets = new Int32Array(values.length + 1);
  buffers.forEach((b, i) => (offsets[i + 1] = offsets[i] + b.length));
  const data = new Uint8Array(offsets[values.length]);
  buffers.forEach((b, i) => data.set(b, offsets[i]));
  const { bitmap, nulls } = bitmapOf(values);
  return arrow.makeVector(arrow.makeData({ type, length: values.length, nullCount: nulls, nullBitmap: nulls ? bitmap : null, valueOffsets: offsets, data }));
}

function fixedBinaryVector(width, values) {
  const data = new Uint8Array(values.length * width);
  values.forEach((v, i) => v !== null && data.set(v, i * width));
  const { bitmap, nulls } = bitmapOf(values);
  return arrow.makeVector(arrow.makeData({ type: new arrow.FixedSizeBinary(width), length: values.length, nullCount: nulls, nullBitmap: nulls ? bitmap : null, data }));
}

function boolVector(values) {
  const data = new Uint8Array(Math.ceil(values.length / 8));
  values.forEach((v, i) => v && (data[i >> 3] |= 1 << (i & 7)));
  const { bitmap, nulls } = bitmapOf(values);
  return arrow.makeVector(arrow.makeData({ type: new arrow.Bool(), length: values.length, nullCount: nulls, nullBitmap: nulls ? bitmap : null, data }));
}

// Decimal values as little-endian 32-bit words, `words` per value (4 or 8).
function decimalVector(precision, scale, bitWidth, values) {
  const words = bitWidth / 32;
  const data = new Uint32Array(values.length * words);
  values.forEach((v, i) => {
    if (v === null) return;
    let x = BigInt.asUintN(bitWidth, v);
    for (let w = 0; w < words; w++) {
      data[i * words + w] = Number(x & 0xffffffffn);
      x >>= 32n;
    }
  });
  const { bitmap, nulls } = bitmapOf(values);
  return arrow.makeVector(arrow.makeData({ type: new arrow.Decimal(scale, precision, bitWidth), length: values.length, nullCount: nulls, nullBitmap: nulls ? bitmap : null, data }));
}

// A column of the Arrow table: the vector, whether it is nullable, and the
// expected texts.
function arrowColumns(rows, withNulls) {
  const cols = [];
  const nullAt = (i, ci) => withNulls && i >= 8 && (i * 5 + ci) % 7 === 0;
  const add = (name, make, gen, text) => {
    const ci = cols.length;
    const values = [];
    for (let i = 0; i < rows; i++) values.push(nullAt(i, ci) ? null : gen(i));
    cols.push({ name, vector: make(values), texts: values.map((v) => (v === null ? null : text(v))) });
  };
  const edgesThen = (edges, random) => (i) => (i < edges.length ? edges[i] : random(i));
  add('bool', boolVector, edgesThen([true, false], () => rnd() < 0.3), fmtBool);
  add('i8', (v) => fixedVector(new arrow.Int8(), v, Int8Array), edgesThen([-128, 127], () => randInt(-128, 127)), fmtInt);
  add('i16', (v) => fixedVector(new arrow.Int16(), v, Int16Array), edgesThen([-32768, 32767], () => randInt(-32768, 32767)), fmtInt);
  add('i32', (v) => fixedVector(new arrow.Int32(), v, Int32Array),
      edgesThen([2147483647, -2147483648, 0, -1], () => randInt(-2147483648, 2147483647)), fmtInt);
  add('i32_seq', (v) => fixedVector(new arrow.Int32(), v, Int32Array), (i) => 1000 + i * 7 - (i % 5), fmtInt);
  add('i64', (v) => fixedVector(new arrow.Int64(), v, BigInt64Array),
      edgesThen([9223372036854775807n, -9223372036854775808n, 0n], () => randBig(-9223372036854775808n, 9223372036854775807n)), fmtInt);
  add('i64_small', (v) => fixedVector(new arrow.Int64(), v, BigInt64Array), () => BigInt(randInt(-50, 50)), fmtInt);
  add('u8', (v) => fixedVector(new arrow.Uint8(), v, Uint8Array), edgesThen([255, 0], () => randInt(0, 255)), fmtInt);
  add('u16', (v) => fixedVector(new arrow.Uint16(), v, Uint16Array), edgesThen([65535], () => randInt(0, 65535)), fmtInt);
  add('u32', (v) => fixedVector(new arrow.Uint32(), v, Uint32Array), edgesThen([4294967295, 2147483648], () => randInt(0, 4294967295)), fmtInt);
  add('u64', (v) => fixedVector(new arrow.Uint64(), v, BigUint64Array),
      edgesThen([18446744073709551615n, 9223372036854775808n], () => randBig(0n, 18446744073709551615n)), fmtInt);
  add('f32', (v) => fixedVector(new arrow.Float32(), v, Float32Array), edgesThen(FLOAT_EDGES, randFloat32), fmtFloat);
  add('f64', (v) => fixedVector(new arrow.Float64(), v, Float64Array), edgesThen(DOUBLE_EDGES, randDouble), fmtDouble);
  add('dec_i32', (v) => decimalVector(9, 3, 128, v), edgesThen([0n, -1n, 999999999n, -999999999n], () => randBig(-999999999n, 999999999n)),
      (v) => fmtDecimal(v, 3));
  add('dec_i64', (v) => decimalVector(18, 0, 128, v), edgesThen([999999999999999999n], () => randBig(-999999999999999999n, 999999999999999999n)),
      (v) => fmtDecimal(v, 0));
  const max38 = 10n ** 38n - 1n;
  add('dec_flba16', (v) => decimalVector(38, 20, 128, v), edgesThen([max38, -max38, 1n], () => randBig(-max38, max38)), (v) => fmtDecimal(v, 20));
  const max76 = 10n ** 76n - 1n;
  add('dec_flba32', (v) => decimalVector(76, 30, 256, v),
      edgesThen([max76, -max76, -1n, 170141183460469231731687303715884105728n], () => randBig(-max76, max76)), (v) => fmtDecimal(v, 30));
  add('date', (v) => fixedVector(new arrow.DateDay(), v, Int32Array), edgesThen(DATE_EDGES.concat([-719528, -800000]), () => randInt(-800000, DAY_MAX)), fmtDate);
  add('time_ms', (v) => fixedVector(new arrow.TimeMillisecond(), v, Int32Array), edgesThen([0, 45296789, 86399999], () => randInt(0, 86399999)),
      (v) => fmtTime(BigInt(v), 'millis'));
  add('time_us', (v) => fixedVector(new arrow.TimeMicrosecond(), v, BigInt64Array), edgesThen([45296000001n], () => randBig(0n, 86399999999n)),
      (v) => fmtTime(v, 'micros'));
  add('time_ns', (v) => fixedVector(new arrow.TimeNanosecond(), v, BigInt64Array), edgesThen([1n], () => randBig(0n, 86399999999999n)),
      (v) => fmtTime(v, 'nanos'));
  add('ts_ms_utc', (v) => fixedVector(new arrow.TimestampMillisecond('UTC'), v, BigInt64Array),
      edgesThen([-1n, 0n, 1700000000123n], () => randBig(-62135596800000n, 253402300799999n)), (v) => fmtTimestamp(v, 'millis', true));
  add('ts_us', (v) => fixedVector(new arrow.TimestampMicrosecond(), v, BigInt64Array),
      edgesThen([1700000000123000n, -1n], () => randBig(-62135596800000000n, 253402300799999999n)), (v) => fmtTimestamp(v, 'micros', false));
  add('ts_ns_utc', (v) => fixedVector(new arrow.TimestampNanosecond('+02:00'), v, BigInt64Array),
      edgesThen([1n, -9223372036854775807n], () => randBig(-9000000000000000000n, 9000000000000000000n)), (v) => fmtTimestamp(v, 'nanos', true));
  add('utf8', (v) => binaryVector(new arrow.Utf8(), v), edgesThen(['', 'quote"inside', 'new\nline'], randText), (v) => v);
  add('prefixes', (v) => binaryVector(new arrow.Utf8(), v),
      (i) => ['apple', 'apply', 'banana', 'band', 'bandana', 'bandanas'][i % 6] + (i % 13 === 0 ? '' : String(Math.floor(i / 6))), (v) => v);
  add('color', (v) => binaryVector(new arrow.Utf8(), v), () => pick(['red', 'green', 'blue', 'cyan']), (v) => v);
  add('binary', (v) => binaryVector(new arrow.Binary(), v),
      edgesThen([Buffer.from([0, 255, 128])], () => Buffer.from(Array.from({ length: randInt(0, 9) }, () => randInt(0, 255)))), (v) => v);
  add('fixed3', (v) => fixedBinaryVector(3, v), () => Buffer.from([randInt(0, 255), randInt(0, 255), randInt(0, 255)]), (v) => v);
  add('half', (v) => fixedVector(new arrow.Float16(), v, Uint16Array), () => randInt(0, 65535),
      (v) => Buffer.from([v & 255, v >> 8]));
  return cols;
}

function arrowTable(cols, nullable) {
  const fields = cols.map((c) => new arrow.Field(c.name, c.vector.type, nullable));
  const schema = new arrow.Schema(fields);
  const batch = new arrow.RecordBatch(schema, arrow.makeData({
    type: new arrow.Struct(fields), length: cols[0].vector.length, nullCount: 0,
    children: cols.map((c) => c.vector.data[0]),
  }));
  return new arrow.Table(schema, [batch]);
}

function writeWasm(table, configure) {
  const ipc = arrow.tableToIPC(table, 'stream');
  const wasmTable = pw.Table.fromIPCStream(ipc);
  let builder = new pw.WriterPropertiesBuilder();
  builder = configure(builder);
  return pw.writeParquet(wasmTable, builder.build());
}

function tableRows(cols) {
  const rows = [];
  for (let i = 0; i < cols[0].texts.length; i++) rows.push(cols.map((c) => c.texts[i]));
  return rows;
}

function writeParquetWasm() {
  const ROWS = 300;
  const E = pw.Encoding;
  const V1 = pw.WriterVersion.V1, V2 = pw.WriterVersion.V2;
  for (const nullable of [false, true]) {
    const cols = arrowColumns(ROWS, nullable);
    const table = arrowTable(cols, nullable);
    const names = cols.map((c) => c.name);
    const rows = tableRows(cols);
    const tag = nullable ? 'optional' : 'required';
    const csv = `wasm_${tag}.expected.csv`;
    saveExpected(csv, names, rows);
    const small = (b) => b.setDataPageSizeLimit(512).setMaxRowGroupSize(120).setWriteBatchSize(64);
    for (const [vname, version] of [['v1', V1], ['v2', V2]]) {
      // PLAIN everywhere, many pages and row groups.
      save(`wasm_plain_${tag}_${vname}`, writeWasm(table, (b) =>
        small(b).setWriterVersion(version).setDictionaryEnabled(false).setEncoding(E.PLAIN)), csv);
      // Dictionaries with a small dictionary page: high-cardinality columns fall back to PLAIN.
      save(`wasm_dict_${tag}_${vname}`, writeWasm(table, (b) =>
        small(b).setWriterVersion(version).setDictionaryEnabled(true).setDictionaryPageSizeLimit(300)
          .setCompression(pw.Compression.SNAPPY)), csv);
      // Delta encodings where they apply, PLAIN elsewhere.
      save(`wasm_delta_${tag}_${vname}`, writeWasm(table, (b) => {
        b = small(b).setWriterVersion(version).setDictionaryEnabled(false).setCompression(pw.Compression.ZSTD);
        for (const c of ['i8', 'i16', 'i32', 'i32_seq', 'i64', 'i64_small', 'u8', 'u16', 'u32', 'u64', 'dec_i32', 'dec_i64',
          'date', 'time_ms', 'time_us', 'time_ns', 'ts_ms_utc', 'ts_us', 'ts_ns_utc'])
          b = b.setColumnEncoding(c, E.DELTA_BINARY_PACKED);
        b = b.setColumnEncoding('utf8', E.DELTA_LENGTH_BYTE_ARRAY).setColumnEncoding('binary', E.DELTA_LENGTH_BYTE_ARRAY);
        b = b.setColumnEncoding('prefixes', E.DELTA_BYTE_ARRAY).setColumnEncoding('color', E.DELTA_BYTE_ARRAY)
          .setColumnEncoding('fixed3', E.DELTA_BYTE_ARRAY).setColumnEncoding('dec_flba16', E.DELTA_BYTE_ARRAY);
        return b;
      }), csv);
    }
    // RLE booleans (a v2 writer's choice) and the remaining codecs.
    save(`wasm_rle_bool_${tag}_v2`, writeWasm(table, (b) =>
      small(b).setWriterVersion(V2).setDictionaryEnabled(false).setColumnEncoding('bool', E.RLE)
        .setCompression(pw.Compression.LZ4_RAW)), csv);
    save(`wasm_gzip_${tag}_v1`, writeWasm(table, (b) => small(b).setWriterVersion(V1).setCompression(pw.Compression.GZIP)), csv);
  }

  // INT32_MAX followed by INT32_MIN: the writer's deltas wrap in 32 bits.
  {
    const values = [];
    for (let i = 0; i < 300; i++) values.push(i % 2 === 0 ? 2147483647 : -2147483648);
    values.push(0, -1, 2147483647, 5, -2147483648, -2147483647);
    const cols = [{ name: 'wrap', vector: fixedVector(new arrow.Int32(), values, Int32Array), texts: values.map(fmtInt) }];
    for (const [vname, version] of [['v1', V1], ['v2', V2]])
      save(`wasm_delta_int32_wrap_${vname}`, writeWasm(arrowTable(cols, false), (b) =>
        b.setWriterVersion(version).setDictionaryEnabled(false).setColumnEncoding('wrap', E.DELTA_BINARY_PACKED)),
        'wasm_delta_int32_wrap.expected.csv');
    saveExpected('wasm_delta_int32_wrap.expected.csv', ['wrap'], tableRows(cols));
  }

  // BYTE_STREAM_SPLIT is not read: the file is refused with the encoding message.
  {
    const values = [1.5, 2.5, -3.25];
    const cols = [{ name: 'split', vector: fixedVector(new arrow.Float64(), values, Float64Array), texts: values.map(fmtDouble) }];
    saveRefused('wasm_byte_stream_split', writeWasm(arrowTable(cols, false), (b) =>
      b.setDictionaryEnabled(false).setColumnEncoding('split', E.BYTE_STREAM_SPLIT)),
      'this Parquet file uses encoding 9, which this reader does not decode; rewrite it with PLAIN or dictionary encoding');
  }
}

// ---------------------------------------------------------------------------
// @dsnp/parquetjs: INT96 timestamps and the legacy converted types.

async function writeParquetjs() {
  const { ParquetSchema, ParquetWriter } = parquetjs;
  const tmp = path.join(outDir, 'parquetjs.tmp.parquet');
  const ROWS = 200;
  for (const optional of [false, true]) {
      const cols = [];
      const add = (name, def, gen, text) => cols.push({ name, def, gen, text });
      const edgesThen = (edges, random) => (i) => (i < edges.length ? edges[i] : random(i));
      // INT96: this writer stores a small integer in the nanosecond word and a
      // Julian day of 0, so the reading wraps as 64-bit arithmetic does.
      add('int96', { type: 'INT96' }, edgesThen([0, 1, 2 ** 53 - 1], () => randInt(0, 2 ** 53 - 1)),
          (v) => fmtTimestamp(BigInt.asIntN(64, -2440588n * 86400000000000n + BigInt(v)), 'nanos', false));
      add('ts_millis', { type: 'TIMESTAMP_MILLIS' }, edgesThen([0, -1], () => randInt(-5e12, 5e12)),
          (ms) => fmtTimestamp(BigInt(ms), 'millis', true));
      add('ts_micros', { type: 'TIMESTAMP_MICROS' }, edgesThen([0n, 1n], () => randBig(0n, 5000000000000000n)),
          (us) => fmtTimestamp(us, 'micros', true));
      add('time_millis', { type: 'TIME_MILLIS' }, edgesThen([0, 45296789], () => randInt(0, 86399999)),
          (ms) => fmtTime(BigInt(ms), 'millis'));
      add('time_micros', { type: 'TIME_MICROS' }, edgesThen([45296000001n], () => randBig(0n, 86399999999n)),
          (us) => fmtTime(us, 'micros'));
      add('date', { type: 'DATE' }, edgesThen([0, -1, 2932896], () => randInt(-719162, 2932896)), fmtDate);
      add('u8', { type: 'UINT_8' }, edgesThen([255, 0], () => randInt(0, 255)), fmtInt);
      add('u16', { type: 'UINT_16' }, edgesThen([65535], () => randInt(0, 65535)), fmtInt);
      // This writer keeps unsigned values in the signed range of their physical type.
      add('u32', { type: 'UINT_32' }, edgesThen([2147483647], () => randInt(0, 2147483647)), fmtInt);
      add('u64', { type: 'UINT_64' }, edgesThen([9223372036854775807n], () => randBig(0n, 9223372036854775807n)), fmtInt);
      add('i8', { type: 'INT_8' }, edgesThen([-128, 127], () => randInt(-128, 127)), fmtInt);
      add('i16', { type: 'INT_16' }, edgesThen([-32768], () => randInt(-32768, 32767)), fmtInt);
      add('i32', { type: 'INT_32' }, edgesThen([-2147483648, 2147483647], () => randInt(-2147483648, 2147483647)), fmtInt);
      add('i64', { type: 'INT_64' }, edgesThen([-9223372036854775808n], () => randBig(-9223372036854775808n, 9223372036854775807n)), fmtInt);
      add('int32', { type: 'INT32' }, () => randInt(0, 100000), fmtInt);
      add('int64', { type: 'INT64' }, () => randBig(-1000000n, 1000000n), fmtInt);
      add('utf8', { type: 'UTF8' }, edgesThen(['', 'quote"inside', 'é'], randText), (s) => s);
      add('json', { type: 'JSON' }, () => ({ k: randInt(0, 9) }), (o) => JSON.stringify(o));
      add('bytes', { type: 'BYTE_ARRAY' }, () => Buffer.from(Array.from({ length: randInt(0, 6) }, () => randInt(0, 255))), (b) => b);
      add('bool', { type: 'BOOLEAN' }, edgesThen([true, false], () => rnd() < 0.5), fmtBool);
      add('bool_rle', { type: 'BOOLEAN', encoding: 'RLE', typeLength: 1 }, () => rnd() < 0.8, fmtBool);
      add('float', { type: 'FLOAT' }, edgesThen([Math.fround(0.1), Math.fround(-2.5)], randFloat32), fmtFloat);
      add('double', { type: 'DOUBLE' }, edgesThen([0.1, 1e21, 1e-7], randDouble), fmtDouble);
      // Decimals on INT64: this writer takes a Number and stores floor(x × 10^scale).
      const scaled = (scale) => (u) => Number(u) / 10 ** scale;
      const stored = (scale) => (x) => fmtDecimal(BigInt(Math.floor(x * 10 ** scale)), scale);
      add('dec9', { type: 'DECIMAL', precision: 9, scale: 2 },
          (i) => scaled(2)(i < 4 ? [0n, -1n, 5n, 123456789n][i] : randBig(-999999999n, 999999999n)), stored(2));
      add('dec18', { type: 'DECIMAL', precision: 18, scale: 5 },
          (i) => scaled(5)(i < 2 ? [0n, 1n][i] : randBig(-(10n ** 12n), 10n ** 12n)), stored(5));
      add('dec_bytes', { type: 'DECIMAL', precision: 30, scale: 4 }, edgesThen([0n, -1n, 255n, -128n, 10n ** 30n - 1n], () => randBig(-(10n ** 30n) + 1n, 10n ** 30n - 1n)),
          (v) => fmtDecimal(v, 4));
      add('dec_fixed', { type: 'DECIMAL', precision: 38, scale: 6, typeLength: 16 }, edgesThen([0n, -1n, 10n ** 38n - 1n], () => randBig(-(10n ** 38n) + 1n, 10n ** 38n - 1n)),
          (v) => fmtDecimal(v, 6));

      const tag = optional ? 'optional' : 'required';
      const records = [];
      const rows = [];
      for (let i = 0; i < ROWS; i++) {
        const record = {};
        const row = [];
        cols.forEach((c, ci) => {
          const isNull = optional && i >= 8 && (i * 3 + ci) % 5 === 0;
          if (isNull) {
            row.push(null);
            return;
          }
          const v = c.gen(i);
          row.push(c.text(v));
          record[c.name] = writerValue(c.name, v);
        });
        rows.push(row);
        records.push(record);
      }
      const csv = `parquetjs_${tag}.expected.csv`;
      saveExpected(csv, cols.map((c) => c.name), rows);
      for (const [variant, compression, pageV2] of [
        ['plain_v1', 'UNCOMPRESSED', false],
        ['gzip_v1', 'GZIP', false],
        ['snappy_v2', 'SNAPPY', true],
        ['gzip_v2', 'GZIP', true],
      ]) {
        const fields = {};
        for (const c of cols) fields[c.name] = { ...c.def, optional, compression };
        const writer = await ParquetWriter.openFile(new ParquetSchema(fields), tmp,
          { useDataPageV2: pageV2, rowGroupSize: 128, pageSize: 50 });
        for (const record of records) await writer.appendRow(record);
        await writer.close();
        save(`parquetjs_${variant}_${tag}`, fs.readFileSync(tmp), csv);
      }
  }
  // RLE values on an INT32 column (this writer's own extension) are refused.
  {
    const schema = new ParquetSchema({ n: { type: 'INT32', encoding: 'RLE', typeLength: 32 } });
    const writer = await ParquetWriter.openFile(schema, tmp, { useDataPageV2: false });
    for (const n of [1, 2, 3]) await writer.appendRow({ n });
    await writer.close();
    saveRefused('parquetjs_rle_int32', fs.readFileSync(tmp),
      'this Parquet file uses encoding 3, which this reader does not decode; rewrite it with PLAIN or dictionary encoding');
  }
  fs.rmSync(tmp);
}

// Minimal big-endian two's complement bytes of a BigInt, or exactly `width` bytes.
function twosComplement(v, width) {
  let n = width ?? 1;
  if (width === undefined) while (v < -(1n << BigInt(8 * n - 1)) || v >= 1n << BigInt(8 * n - 1)) n++;
  let x = BigInt.asUintN(8 * n, v);
  const out = Buffer.alloc(n);
  for (let i = n - 1; i >= 0; i--) {
    out[i] = Number(x & 255n);
    x >>= 8n;
  }
  return out;
}

// How @dsnp/parquetjs wants each kind of value handed to it.
function writerValue(name, v) {
  switch (name) {
    case 'ts_millis':
      return new Date(v);
    case 'date':
      return new Date(v * 86400000);
    case 'dec_bytes':
      return twosComplement(v);
    case 'dec_fixed':
      return twosComplement(v, 16);
    default:
      return v;
  }
}

// ---------------------------------------------------------------------------
// Pairs of text tables for the Parquet column engine: A and a changed B, written
// by DuckDB (dictionary-encoded low-cardinality columns, PLAIN elsewhere) and by
// parquet-wasm (dictionaries that fall back to PLAIN, PLAIN only, and variants
// that only the full reader reads). Both engines must agree on every pair.

function engineTables() {
  const r = makeRandom(20250101);
  const pickR = (arr) => arr[Math.floor(r() * arr.length)];
  const words = ['alpha', 'beta', 'gamma', 'épée', 'naïve', '中文', '😀', 'a,b', 'say "hi"', 'line\nbreak', 'tab\there'];
  const text = () => Array.from({ length: 1 + Math.floor(r() * 3) }, () => pickR(words)).join(' ');
  const colors = ['red', 'green', 'blue', 'Red', ' red', '', null];
  const amounts = ['10', '10.0', '10.00', '1e1', '-2.5', '0.001', 'n/a', ''];
  const a = [];
  for (let i = 0; i < 400; i++) {
    const id = i === 3 ? null : i === 4 ? '' : i === 5 ? 'ключ-5' : `id-${String(i).padStart(4, '0')}`;
    a.push([id, text(), pickR(colors), pickR(amounts), i % 5 === 0 ? text() : null]);
  }
  a.push(['id-0010', 'second row of a key', 'blue', '1', null]);
  const b = [];
  a.forEach((row, i) => {
    if (i % 37 === 5) return; // removed
    const [id, name, color, amount, note] = row;
    b.push([
      id,
      i % 23 === 1 ? name + ' changed' : name,
      i % 19 === 2 && color ? color.toUpperCase() : i % 29 === 3 && color ? color + ' ' : color,
      i % 31 === 4 && amount === '10' ? '10.001' : i % 41 === 6 ? '' : amount,
      i % 10 === 0 ? null : i % 10 === 5 ? 'filled' : note,
    ]);
  });
  for (let i = 400; i < 412; i++) b.push([`id-${i}`, text(), pickR(colors), pickR(amounts), null]);
  b.push(['id-0020', 'a duplicate in B', 'green', '2', 'dup']);
  b.push(['id-0020', 'another duplicate', 'green', '3', null]);
  // B in another row order.
  for (let i = b.length - 1; i > 0; i--) {
    const j = Math.floor(r() * (i + 1));
    [b[i], b[j]] = [b[j], b[i]];
  }
  return { names: ['id', 'name', 'color', 'amount', 'note'], a, b };
}

async function writeEngineFixtures() {
  const { names, a, b } = engineTables();
  const instance = await DuckDBInstance.create(':memory:');
  const con = await instance.connect();
  const tmp = path.join(outDir, 'duckdb.tmp.parquet');
  const sqlText = (v) => (v === null ? 'NULL::VARCHAR' : sqlString(v));
  for (const [side, rows] of [['a', a], ['b', b]]) {
    saveExpected(`pqdiff_${side}.expected.csv`, names, rows);
    await con.run(`CREATE OR REPLACE TABLE t (${names.map((n) => `"${n}" VARCHAR`).join(', ')})`);
    await con.run(`INSERT INTO t VALUES ${rows.map((row) => `(${row.map(sqlText).join(', ')})`).join(', ')}`);
    for (const codec of ['snappy', 'uncompressed']) {
      await con.run(`COPY t TO '${tmp}' (FORMAT parquet, COMPRESSION ${codec}, PARQUET_VERSION V1, ROW_GROUP_SIZE 2048)`);
      save(`pqdiff_duckdb_${side}_${codec}_v1`, fs.readFileSync(tmp), `pqdiff_${side}.expected.csv`);
    }
  }
  // The version-2 encodings in version-1 pages (DELTA_LENGTH_BYTE_ARRAY): the full reader's.
  await con.run(`COPY t TO '${tmp}' (FORMAT parquet, COMPRESSION snappy, PARQUET_VERSION V2)`);
  save('pqdiff_duckdb_b_delta_v1', fs.readFileSync(tmp), 'pqdiff_b.expected.csv');
  fs.rmSync(tmp);

  const E = pw.Encoding;
  const vectors = (rows) => names.map((n, c) => binaryVector(new arrow.Utf8(), rows.map((row) => row[c])));
  const table = (rows) => {
    const vs = vectors(rows);
    return arrowTable(names.map((n, c) => ({ name: n, vector: vs[c] })), true);
  };
  const small = (bld) => bld.setDataPageSizeLimit(512).setMaxRowGroupSize(150).setWriteBatchSize(64);
  for (const [side, rows] of [['a', a], ['b', b]]) {
    const csv = `pqdiff_${side}.expected.csv`;
    // Dictionaries whose small page limit makes high-cardinality columns fall back to PLAIN.
    save(`pqdiff_wasm_${side}_dict_v1`, writeWasm(table(rows), (bld) =>
      small(bld).setWriterVersion(pw.WriterVersion.V1).setDictionaryEnabled(true).setDictionaryPageSizeLimit(200)
        .setCompression(pw.Compression.SNAPPY)), csv);
    save(`pqdiff_wasm_${side}_plain_v1`, writeWasm(table(rows), (bld) =>
      small(bld).setWriterVersion(pw.WriterVersion.V1).setDictionaryEnabled(false).setEncoding(E.PLAIN)), csv);
  }
  // What only the full reader reads: data pages v2, DELTA_BYTE_ARRAY, gzip.
  const csvB = 'pqdiff_b.expected.csv';
  save('pqdiff_wasm_b_v2', writeWasm(table(b), (bld) =>
    small(bld).setWriterVersion(pw.WriterVersion.V2).setDictionaryEnabled(true).setCompression(pw.Compression.SNAPPY)), csvB);
  save('pqdiff_wasm_b_delta_v1', writeWasm(table(b), (bld) =>
    small(bld).setWriterVersion(pw.WriterVersion.V1).setDictionaryEnabled(false).setEncoding(E.DELTA_BYTE_ARRAY)), csvB);
  save('pqdiff_wasm_b_gzip_v1', writeWasm(table(b), (bld) =>
    small(bld).setWriterVersion(pw.WriterVersion.V1).setCompression(pw.Compression.GZIP)), csvB);
}

// Two small files with a LIST and a STRUCT column beside flat ones, for the
// comparisons that leave nested columns out (tests/e2e/parquet_nested_columns_test.cpp).
// They are not in the manifest: their nested columns have no one text per row.
async function writeNestedFixtures() {
  const instance = await DuckDBInstance.create(':memory:');
  const con = await instance.connect();
  const tmp = path.join(outDir, 'duckdb.tmp.parquet');
  const sides = {
    a: "(1, 'x', ['red', 'blue'], {'city': 'Oslo', 'zip': 1}), (2, 'y', [], NULL), (3, 'z', NULL, {'city': NULL, 'zip': 3})",
    b: "(1, 'x', ['red'], {'city': 'Rome', 'zip': 1}), (2, 'Y', ['green'], NULL), (4, 'w', ['a', 'b', 'c'], {'city': 'Lima', 'zip': 4})",
  };
  for (const [side, values] of Object.entries(sides)) {
    await con.run(`COPY (SELECT id::VARCHAR AS id, v, tags, place FROM (VALUES ${values}) AS t(id, v, tags, place)) ` +
      `TO '${tmp}' (FORMAT parquet, COMPRESSION snappy)`);
    fs.writeFileSync(path.join(outDir, `duckdb_nested_${side}.parquet`), fs.readFileSync(tmp));
  }
  fs.rmSync(tmp);
}

await writeDuckdb();
await writeNestedFixtures();
writeParquetWasm();
await writeParquetjs();
await writeEngineFixtures();
fs.writeFileSync(path.join(outDir, 'manifest.tsv'), manifest.join('\n') + '\n');
console.log(`wrote fixtures to ${outDir}`);
