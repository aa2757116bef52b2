// Headless Chromium (the system's) through puppeteer-core, on a fresh
// profile that is removed when it closes, set to prefer Portuguese, as the
// page's users do (a test that wants another language says so).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createRequire } from "node:module";

export async function launch(modules) {
  const require = createRequire(join(resolve(modules), "package.json"));
  const puppeteer = require("puppeteer-core");
  const profile = mkdtempSync(join(tmpdir(), "potential-chromium-"));
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`,
                "--window-size=1280,900", "--accept-lang=pt-BR,pt"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true, args, defaultViewport: { width: 1280, height: 900 },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try { await close(); } finally { rmSync(profile, { recursive: true, force: true }); }
  };
  return browser;
}
