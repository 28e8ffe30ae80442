// Writes pairs of Parquet files for the Parquet benchmarks with parquet-wasm
// (arrow-rs compiled to WebAssembly, installed under tools/parquet-fixtures), the
// second independent writer beside DuckDB's (bench/parquet_gen.mjs):
//
//   node bench/parquet_wasm_gen.mjs FOLDER [ROWS] [typed|text]
//
// typed (the default): FOLDER/wasm-a-ROWS.parquet and FOLDER/wasm-b-ROWS.parquet,
// zstd, the columns of DuckDB's typed pair (int64 key, strings, a decimal, a double,
// an int32, a timestamp, a date, a boolean, a nullable string).
// text: FOLDER/wasm-text-a-ROWS.parquet and FOLDER/wasm-text-b-ROWS.parquet, Snappy,
// version-1 pages, eight string columns (keys, customers, statuses, cities with
// non-ASCII names, amounts, timestamps, quoted comments, a nullable hash).
// The writer's own defaults otherwise: dictionaries that fall back to PLAIN, row
// groups of 1,048,576 rows. B drops one row in a hundred, changes one in fifty,
// adds new ones, and holds its rows in another order (a stride through the keys).
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { Writable } from 'node:stream';

const require = createRequire(new URL('../tools/parquet-fixtures/package.json', import.meta.url));
const arrow = require('apache-arrow');
const pw = require('parquet-wasm');

const [dir, rowsArg, kind = 'typed'] = process.argv.slice(2);
if (!dir || !['typed', 'text'].includes(kind)) {
  console.error('usage: node bench/parquet_wasm_gen.mjs FOLDER [ROWS] [typed|text]');
  process.exit(2);
}
const rows = Number(rowsArg ?? 10_000_000);
fs.mkdirSync(dir, { recursive: true });
const BATCH = 65536;

// A well-mixed 32-bit hash of (i, salt).
function hash(i, salt) {
  let x = (Math.imul(i | 0, 0x9e3779b1) ^ Math.imul((i / 4294967296) | 0, 0x85ebca6b) ^ Math.imul(salt, 0xc2b2ae35)) >>> 0;
  x = Math.imul(x ^ (x >>> 16), 0x7feb352d) >>> 0;
  x = Math.imul(x ^ (x >>> 15), 0x846ca68b) >>> 0;
  return (x ^ (x >>> 16)) >>> 0;
}
const pad = (n, width) => String(n).padStart(width, '0');
const STATUSES = ['new', 'paid', 'shipped', 'cancelled', 'returned'];
const CITIES = ['Zürich', 'Genève', 'São Paulo', 'Kraków', 'Malmö', 'Москва', '東京', 'Paris', 'Lyon', 'Oslo'];
const COMMENTS = ['said "hi", left', 'call back, later', 'ok', '', 'gift; wrap it'];
const hex = (i) => hash(i, 41).toString(16).padStart(8, '0') + hash(i, 43).toString(16).padStart(8, '0') +
  hash(i, 47).toString(16).padStart(8, '0') + hash(i, 53).toString(16).padStart(8, '0');

const encoder = new TextEncoder();
function validity(values) {
  let nulls = 0;
  const bitmap = new Uint8Array((values.length + 7) >> 3);
  values.forEach((v, i) => (v === null ? nulls++ : (bitmap[i >> 3] |= 1 << (i & 7))));
  return { nullCount: nulls, nullBitmap: nulls ? bitmap : null };
}
function strings(values) {
  const parts = values.map((v) => (v === null ? new Uint8Array(0) : encoder.encode(v)));
  const valueOffsets = new Int32Array(values.length + 1);
  parts.forEach((p, i) => (valueOffsets[i + 1] = valueOffsets[i] + p.length));
  const data = new Uint8Array(valueOffsets[values.length]);
  parts.forEach((p, i) => data.set(p, valueOffsets[i]));
  return arrow.makeData({ type: new arrow.Utf8(), length: values.length, ...validity(values), valueOffsets, data });
}
const fixed = (type, data) => arrow.makeData({ type, length: data.length, nullCount: 0, data });
function bools(values) {
  const data = new Uint8Array((values.length + 7) >> 3);
  values.forEach((v, i) => v && (data[i >> 3] |= 1 << (i & 7)));
  return arrow.makeData({ type: new arrow.Bool(), length: values.length, nullCount: 0, data });
}
function decimals(values, precision, scale) {
  const data = new Uint32Array(values.length * 4);
  values.forEach((v, i) => {
    let x = BigInt.asUintN(128, BigInt(v));
    for (let w = 0; w < 4; w++, x >>= 32n) data[i * 4 + w] = Number(x & 0xffffffffn);
  });
  return arrow.makeData({ type: new arrow.Decimal(scale, precision, 128), length: values.length, nullCount: 0, data });
}

// The columns of the rows with these keys; `changed` marks B's changed rows.
function typedColumns(keys, changed) {
  const n = keys.length;
  const id = new BigInt64Array(n), price = new Float64Array(n), qty = new Int32Array(n);
  const created = new BigInt64Array(n), day = new Int32Array(n);
  const customer = [], amount = [], status = [], flag = [], note = [];
  keys.forEach((i, r) => {
    id[r] = BigInt(i);
    customer.push('cust-' + pad(hash(i, 3) % 1000000, 7));
    amount.push(hash(i, 5) % 100000000);
    price[r] = (hash(i, 7) % 10000000) / 7;
    qty[r] = (hash(i, 11) % 1000) + (changed && i % 50 === 3 ? 1 : 0);
    status.push(STATUSES[hash(i, 13) % 5]);
    created[r] = (1577836800n + BigInt(hash(i, 17) % 150000000)) * 1000000n;
    day[r] = 16436 + (hash(i, 19) % 4000);
    flag.push(hash(i, 23) % 3 === 0);
    note.push(i % 13 === 0 ? null : hex(i));
  });
  return {
    id: fixed(new arrow.Int64(), id), customer: strings(customer), amount: decimals(amount, 12, 2),
    price: fixed(new arrow.Float64(), price), qty: fixed(new arrow.Int32(), qty), status: strings(status),
    created: fixed(new arrow.TimestampMicrosecond(), created), day: fixed(new arrow.DateDay(), day),
    flag: bools(flag), note: strings(note),
  };
}

function textColumns(keys, changed) {
  const cols = { id: [], customer: [], status: [], city: [], amount: [], created: [], comment: [], note: [] };
  for (const i of keys) {
    cols.id.push('ord-' + pad(i, 9));
    cols.customer.push('cust-' + pad(hash(i, 3) % 1000000, 7));
    cols.status.push(STATUSES[hash(i, 13) % 5]);
    cols.city.push(CITIES[hash(i, 29) % 10]);
    const cents = (hash(i, 5) % 10000000) + (changed && i % 50 === 3 ? 1 : 0);
    cols.amount.push(Math.floor(cents / 100) + '.' + pad(cents % 100, 2));
    cols.created.push(new Date((1577836800 + (hash(i, 17) % 150000000)) * 1000).toISOString().slice(0, 19).replace('T', ' '));
    cols.comment.push(COMMENTS[hash(i, 31) % 5]);
    cols.note.push(i % 13 === 0 ? null : hex(i));
  }
  return Object.fromEntries(Object.entries(cols).map(([k, v]) => [k, strings(v)]));
}

// One wasm record batch of the rows with these keys.
function batchOf(keys, changed) {
  const cols = (kind === 'text' ? textColumns : typedColumns)(keys, changed);
  const fields = Object.entries(cols).map(([name, data]) => new arrow.Field(name, data.type, name === 'note'));
  const schema = new arrow.Schema(fields);
  const batch = new arrow.RecordBatch(schema, arrow.makeData({
    type: new arrow.Struct(fields), length: keys.length, nullCount: 0, children: Object.values(cols),
  }));
  const table = pw.Table.fromIPCStream(arrow.tableToIPC(new arrow.Table(schema, [batch]), 'stream'));
  return table.recordBatch(0);
}

// The keys of A in order; B's keys: A's without one in a hundred, and one in a
// hundred new ones, visited with a stride coprime to their count.
function* keysOf(side) {
  if (side === 'a') {
    for (let i = 0; i < rows; i++) yield i;
    return;
  }
  const all = rows + Math.floor(rows / 100);
  const gcd = (x, y) => (y ? gcd(y, x % y) : x);
  let stride = Math.floor(all * 0.618) | 1;
  while (gcd(stride, all) !== 1) stride += 2;
  for (let j = 0, k = 0; j < all; j++, k = (k + stride) % all) {
    if (k < rows && k % 100 === 7) continue;
    yield k;
  }
}

async function write(side, file) {
  const keys = keysOf(side);
  const source = new ReadableStream({
    pull(controller) {
      const chunk = [];
      while (chunk.length < BATCH) {
        const next = keys.next();
        if (next.done) break;
        chunk.push(next.value);
      }
      if (chunk.length === 0) controller.close();
      else controller.enqueue(batchOf(chunk, side === 'b'));
    },
  });
  let props = new pw.WriterPropertiesBuilder();
  props = kind === 'text'
    ? props.setCompression(pw.Compression.SNAPPY).setWriterVersion(pw.WriterVersion.V1)
    : props.setCompression(pw.Compression.ZSTD);
  const bytes = await pw.transformParquetStream(source, props.build());
  await bytes.pipeTo(Writable.toWeb(fs.createWriteStream(file)));
  console.log(`${file} ${fs.statSync(file).size} bytes`);
}

const prefix = kind === 'text' ? 'wasm-text' : 'wasm';
await write('a', path.join(dir, `${prefix}-a-${rows}.parquet`));
await write('b', path.join(dir, `${prefix}-b-${rows}.parquet`));
