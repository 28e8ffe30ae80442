// Runs browser tests one after the other, printing "ok", "FAIL" or "skip" for each
// and closing the pages each test left open. Returns the counts.
// QUORVEX_BROWSER_SHARD=I/N runs only the tests whose place in the list is I modulo
// N (I from 1), so that CTest runs a file's tests as N entries side by side.
export async function runTests(tests, { context, only = "", canRun = () => true }) {
  const [shard, shards] = (process.env.QUORVEX_BROWSER_SHARD || "1/1").split("/").map(Number);
  if (!(shards >= 1 && shard >= 1 && shard <= shards)) throw new Error("QUORVEX_BROWSER_SHARD must be I/N with 1 <= I <= N");
  let passed = 0, failed = 0, skipped = 0;
  // A page whose renderer ends (killed for memory on a loaded machine, say) fails
  // its test with a bare timeout or "Target closed": say so beside the failure.
  let crashes = 0;
  context.on("page", (p) => p.on("crash", () => crashes++));
  for (const [i, t] of tests.entries()) {
    if (i % shards !== shard - 1) continue;
    if (only && !t.name.includes(only)) continue;
    const why = canRun(t);
    if (why !== true) {
      skipped++;
      console.log(`skip ${t.name} (${why})`);
      continue;
    }
    const started = Date.now();
    const crashesBefore = crashes;
    try {
      await t.fn();
      passed++;
      console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${t.name}\n     ${String((e && e.stack) || e).split("\n").join("\n     ")}`);
      if (crashes > crashesBefore) console.log(`     (${crashes - crashesBefore} page(s) of this test crashed)`);
    }
    for (const p of context.pages()) await p.close().catch(() => {});
  }
  return { passed, failed, skipped };
}
