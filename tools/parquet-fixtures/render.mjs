// The text each Parquet value must be read back as, computed from the values the
// writers were given (never from a reader). Kept independent of the C++ reader:
// dates go through the JavaScript Date object, floats through Number's own
// shortest round-trip form.

export function fmtInt(v) {
  return BigInt(v).toString();
}

// unscaled: BigInt, scale: number.
export function fmtDecimal(unscaled, scale) {
  const negative = unscaled < 0n;
  let digits = (negative ? -unscaled : unscaled).toString();
  let out;
  if (scale > 0) {
    if (scale < digits.length) {
      out = digits.slice(0, digits.length - scale) + '.' + digits.slice(digits.length - scale);
    } else {
      out = '0.' + '0'.repeat(scale - digits.length) + digits;
    }
  } else {
    out = digits + '0'.repeat(-scale);
  }
  return (negative ? '-' : '') + out;
}

function pad(n, width) {
  return String(n).padStart(width, '0');
}

// days since 1970-01-01 (a Number well inside the range of Date).
export function fmtDate(days) {
  const d = new Date(Number(days) * 86400000);
  const y = d.getUTCFullYear();
  const year = y < 0 ? '-' + pad(-y, 3) : pad(y, 4);
  return `${year}-${pad(d.getUTCMonth() + 1, 2)}-${pad(d.getUTCDate(), 2)}`;
}

const DIVISORS = { millis: 1000n, micros: 1000000n, nanos: 1000000000n };
const WIDTHS = { millis: 3, micros: 6, nanos: 9 };

function floorDiv(a, b) {
  const q = a / b;
  return a % b !== 0n && (a < 0n) !== (b < 0n) ? q - 1n : q;
}

function fraction(rem, unit) {
  if (rem === 0n) return '';
  return '.' + rem.toString().padStart(WIDTHS[unit], '0').replace(/0+$/, '');
}

function clock(secondOfDay) {
  const s = Number(secondOfDay);
  return `${pad(Math.floor(s / 3600), 2)}:${pad(Math.floor(s / 60) % 60, 2)}:${pad(s % 60, 2)}`;
}

// value: BigInt count of `unit` since midnight.
export function fmtTime(value, unit) {
  const div = DIVISORS[unit];
  const seconds = floorDiv(value, div);
  const rem = value - seconds * div;
  const sod = seconds - floorDiv(seconds, 86400n) * 86400n;
  return clock(sod) + fraction(rem, unit);
}

// value: BigInt count of `unit` since 1970-01-01T00:00:00.
export function fmtTimestamp(value, unit, utc) {
  const div = DIVISORS[unit];
  const seconds = floorDiv(value, div);
  const rem = value - seconds * div;
  const days = floorDiv(seconds, 86400n);
  const sod = seconds - days * 86400n;
  return fmtDate(days) + 'T' + clock(sod) + fraction(rem, unit) + (utc ? 'Z' : '');
}

// ECMAScript Number::toString is the form itself; -0 already gives "0".
export function fmtDouble(x) {
  return String(x);
}

// The shortest digits that read back to the same 32-bit float, in the same form.
export function fmtFloat(x) {
  if (Number.isNaN(x) || !Number.isFinite(x) || x === 0) return String(x);
  for (let p = 1; p <= 9; p++) {
    const candidate = Number(x.toPrecision(p));
    if (Math.fround(candidate) === x) return String(candidate);
  }
  throw new Error(`no shortest form for ${x}`);
}

export function fmtBool(b) {
  return b ? 'true' : 'false';
}

// A deterministic generator, so that the files are the same on every run.
export function makeRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Expected cells as CSV: null is \N unquoted, every other cell is quoted with
// inner quotes doubled. Cells are strings (UTF-8) or Buffers (raw bytes).
export function expectedCsv(names, rows) {
  const parts = [];
  const quote = (cell) => {
    const bytes = Buffer.isBuffer(cell) ? cell : Buffer.from(cell, 'utf8');
    const out = [Buffer.from('"')];
    let start = 0;
    for (let i = 0; i < bytes.length; i++) {
      if (bytes[i] === 0x22) {
        out.push(bytes.subarray(start, i + 1), Buffer.from('"'));
        start = i + 1;
      }
    }
    out.push(bytes.subarray(start), Buffer.from('"'));
    return Buffer.concat(out);
  };
  const line = (cells) => {
    const pieces = [];
    cells.forEach((cell, i) => {
      if (i > 0) pieces.push(Buffer.from(','));
      pieces.push(cell === null ? Buffer.from('\\N') : quote(cell));
    });
    pieces.push(Buffer.from('\n'));
    return Buffer.concat(pieces);
  };
  parts.push(line(names));
  for (const row of rows) parts.push(line(row));
  return Buffer.concat(parts);
}
