// Starts Debian's chromium, headless, the one way the browser tests, the report
// benchmark and the screenshot script start it: a fresh profile folder, the same
// switches, an English locale, a 1280x800 page, downloads allowed, the light theme.
// QUORVEX_CHROMIUM names another chromium binary.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const chromiumPath = process.env.QUORVEX_CHROMIUM || "/usr/bin/chromium";

// No sandbox (tests run as root in containers), no GPU, and nothing that reaches the network.
export const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A persistent browser context in a profile folder of its own; `options` add to or
// replace the context's options. Its close() also removes the profile folder.
export async function launchBrowser(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "quorvex-chromium-"));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args: chromiumArgs,
      locale: "en-US",
      viewport: { width: 1280, height: 800 },
      acceptDownloads: true,
      colorScheme: "light",
      ...options,
    });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return context;
}
