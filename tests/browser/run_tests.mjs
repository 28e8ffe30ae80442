// Runs browser tests one after the other, printing "ok", "FAIL" or "skip" for each
// and closing the pages each test left open. Returns the counts.
export async function runTests(tests, { context, only = "", canRun = () => true }) {
  let passed = 0, failed = 0, skipped = 0;
  for (const t of tests) {
    if (only && !t.name.includes(only)) continue;
    const why = canRun(t);
    if (why !== true) {
      skipped++;
      console.log(`skip ${t.name} (${why})`);
      continue;
    }
    const started = Date.now();
    try {
      await t.fn();
      passed++;
      console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${t.name}\n     ${String((e && e.stack) || e).split("\n").join("\n     ")}`);
    }
    for (const p of context.pages()) await p.close().catch(() => {});
  }
  return { passed, failed, skipped };
}
