/*
 * Holds the fixed help texts as raw string constants and hands them out: one per command, plus
 * program_help joining the overview with all four. dispatch prints program_help on standard output
 * for help, -h and --help, and on standard error when no command or an unknown one is given. The
 * texts are data only: renaming an option here does not change what the parsers accept, so they
 * must be kept in step with build_compare_settings and the other command readers.
 */
#include "cli/help_text.h"

#include <string>

namespace quorvex {

namespace {

// The overview ends with an empty line, which separates it from the compare text that follows it
// in program_help.
constexpr std::string_view kOverview = R"HELP(usage: quorvex <command> [options]

commands:
  compare A B     Compare two tables on a composite key and write an HTML report
  columns FILE    Print one file's column names, one per line
  head FILE       Print the first rows of one file (default 10)
  merge PARTS...  Add up the partial files of a comparison run as shards
  version         Print the version (also --version)
  help            Print this help (also --help); `quorvex COMMAND --help` prints one command's

Every command reads CSV, newline-delimited JSON (NDJSON) and Parquet, recognised
by their first bytes, never by their names; gzip and zstd compressed files too,
and `-` reads standard input.

)HELP";

// The defaults stated here match CompareSettings: 50000 rows per section, engine auto, encoding
// UTF-8. The short names -k, -c, -i and -p are the ones build_compare_settings looks up, and it
// refuses --summary together with --out or --export-dir. Exit status 2 for an error matches what
// dispatch returns.
constexpr std::string_view kCompare = R"HELP(usage: quorvex compare A B --key COLS [options]

Compares two files (CSV, NDJSON or Parquet; gzip or zstd compressed too) on a
composite key and tells which rows were added, removed and changed: an HTML report,
and on request a JSON summary and export CSVs, and a counts line on standard output.

compare options:
  -k, --key COLS          Comma-separated key column(s) (or from --profile); may be
                          given more than once: -k id -k region means -k id,region
  -c, --compare COLS      Columns to compare (default: all common non-key columns);
                          may be given more than once
  -i, --ignore COLS       Columns to skip; may be given more than once
      --map X=Y           Compare A's column X with B's column Y, shown as "X (Y)"
  -p, --profile NAME      Profile name from quorvex.toml
      --config PATH       Path to quorvex.toml (default: ./quorvex.toml, else
                          ~/.config/quorvex/quorvex.toml)
      --trim              Strip whitespace before comparing
      --ignore-case       Compare text regardless of letter case
      --empty-is-null     Treat empty string and null as equal
      --numeric           Compare cells that both read as numbers by value (1.0 = 1)
      --tolerance N       Absolute numeric tolerance (implies --numeric); per column:
                          price=0.01,qty=0 (a plain number for the other columns)
      --rel-tolerance R   Relative tolerance: equal when |a - b| <= R * max(|a|, |b|);
                          per column like --tolerance
      --max-rows N        Rows embedded per section (default 50000)
      --delimiter D       Force delimiter: one character, or tab, comma, semicolon,
                          pipe (default: auto)
      --encoding ENC      Encoding of text inputs, any name ICU knows: latin1,
                          windows-1252, UTF-16, Shift_JIS... (default: UTF-8)
      --engine E          auto | turbo | sortmerge | native (see engines below)
      --threads N         Workers to use (default: every processor)
      --memory SIZE       Memory to plan for, e.g. 8G (default: what the machine or
                          container has free); decides when large files are joined
                          in one pass instead of two
      --export-dir DIR    Write full changed/added/removed CSVs here
  -o, --out PATH          Report path (default: <a>__vs__<b>.html in the current directory)
      --json PATH         Also write a JSON summary (counts + column stats) here;
                          --json - writes it to standard output (the counts line
                          then goes to standard error)
      --markdown PATH     Also write a short Markdown summary (counts, the most
                          changed columns, the first changed keys) here; - for
                          standard output
      --no-compress       Embed plain JSON instead of gzip (older browsers)
      --summary           Print the counts and write no report and no export (the way to
                          run without leaving a file behind); --json and --markdown
                          are still written
      --fail-on-dups      Exit 3 when either file has duplicate keys
      --shard I/N         Compare only the keys of shard I (0 to N-1) of N; needs
                          --partial (see quorvex merge --help)
      --partial PATH      Write the shard's partial result here, for quorvex merge,
                          instead of a report (no --out, --json, --markdown or
                          --export-dir)
  -h, --help              Print this help

An option that takes one value is given once; --key, --compare and --ignore may be
repeated.

engines:
  auto, turbo   The default: reads every format on all cores. Two Parquet files go
                to the Parquet column engine, which reads only the columns it
                compares (unless turbo is asked for). auto compares files too large
                for memory in parts split by key, in a scratch folder in TMPDIR
                (else /tmp); turbo compares in memory as asked.
  native        CSV only, one thread, in memory: a plain reference for small files.
  sortmerge     CSV or NDJSON, one thread, any size in bounded memory: sorted runs
                are spilled to a scratch folder in TMPDIR (else /tmp).

duplicate keys:
  When a key appears more than once in a file, only its first row is compared; the
  repeated keys are listed in the report's duplicate-key section and counted in the
  counts line. --fail-on-dups makes them exit 3.

examples:
  quorvex compare old.csv new.csv --key id
  quorvex compare a.parquet b.csv.gz -k order_id -k region --ignore updated_at -o diff.html
  quorvex compare a.ndjson b.ndjson --key id --tolerance price=0.01 --summary
  quorvex compare big_a.csv big_b.csv --key id --engine sortmerge --export-dir out/
  quorvex compare a.csv b.csv --profile nightly --json summary.json
  quorvex compare a.csv b.csv --key id --summary --json - | jq .counts

Exit codes: 0 identical, 1 differences found, 2 error, 3 duplicate keys (with --fail-on-dups).
)HELP";

// Its two options are the ones apply_read_options reads, through the same delimiter and encoding
// parsing as compare.
constexpr std::string_view kColumns = R"HELP(usage: quorvex columns FILE [options]

Prints one file's column names, one per line, and on standard error its format,
column count and (when known without a full read) row count. Reads CSV, NDJSON and
Parquet (gzip or zstd compressed too); on Parquet it reads the footer alone.

columns options:
      --delimiter D       Force delimiter: one character, or tab, comma, semicolon,
                          pipe (default: auto)
      --encoding ENC      Encoding of a text input (default: UTF-8)
  -h, --help              Print this help
)HELP";

// The aligned table is what format_head_table builds, with cells shortened to 32 characters; --csv
// chooses comma-joined lines like those of format_csv_line.
constexpr std::string_view kHead = R"HELP(usage: quorvex head FILE [options]

Prints the first rows of one file as an aligned table. Reads CSV, NDJSON and
Parquet (gzip or zstd compressed too), and no more of the file than it shows: on
Parquet it stops at the first page.

head options:
  -n, --rows N            Rows to show (default 10)
      --csv               Print as CSV instead of an aligned table
      --delimiter D       Force delimiter: one character, or tab, comma, semicolon,
                          pipe (default: auto)
      --encoding ENC      Encoding of a text input (default: UTF-8)
  -h, --help              Print this help
)HELP";

// Describes the shard workflow across two commands: compare with --shard and --partial writes one
// partial file per shard, and merge adds them up. Its exit codes repeat those of compare.
constexpr std::string_view kMerge = R"HELP(usage: quorvex merge PARTIAL... [options]

Adds up the partial files of one comparison run as N shards and writes what the
comparison run whole writes: the report, the JSON summary, the export CSVs, the
counts line and the exit code. Each shard is run anywhere, on its own:

  quorvex compare A B --key id --shard I/N --partial shard-I.part   (I = 0 .. N-1)
  quorvex merge shard-*.part -o report.html

A key's shard is a fixed function of the key as compared (under --trim,
--ignore-case and --empty-is-null), the same on every machine and run; every
shard reads both inputs whole and keeps its own keys' rows. The partial files
must come from one comparison (the same inputs, by name, size and modification
time, and the same settings), one for each shard, from this version of quorvex.
A shard run with --summary holds the counts only: merge it with --summary.
The merge reads the partial files only: the inputs need not be there.

merge options:
  -o, --out PATH          Report path (default: <a>__vs__<b>.html in the current directory)
      --json PATH         Also write a JSON summary here (- for standard output)
      --markdown PATH     Also write a short Markdown summary here (- for standard output)
      --export-dir DIR    Write full changed/added/removed CSVs here
      --max-rows N        Rows embedded per section: at most the shards' --max-rows
                          (default: theirs)
      --no-compress       Embed plain JSON instead of gzip (older browsers)
      --summary           Print the counts and write no report
      --fail-on-dups      Exit 3 when either file has duplicate keys
  -h, --help              Print this help

Exit codes: 0 identical, 1 differences found, 2 error, 3 duplicate keys (with --fail-on-dups).
)HELP";

}  // namespace

// Built once, on the first call, into a function-local static, whose initialisation C++ makes
// thread-safe; the returned view stays valid for the rest of the program. Each text ends with a
// line feed, so the "\n" added after compare, columns and head leaves one empty line between the
// sections.
std::string_view program_help() {
    static const std::string text = std::string(kOverview) + std::string(kCompare) + "\n" + std::string(kColumns) +
                                    "\n" + std::string(kHead) + "\n" + std::string(kMerge);
    return text;
}

// These return views of the constants themselves, valid for the whole program; each is printed
// alone for that command's --help.
std::string_view compare_help() { return kCompare; }
std::string_view columns_help() { return kColumns; }
std::string_view head_help() { return kHead; }
std::string_view merge_help() { return kMerge; }

}  // namespace quorvex
