// Lighthouse's figures for the web page, as a phone and as a desktop
// browser see it: the page served over HTTP from this machine's loopback
// address by a plain static server (no compression, as the simplest server
// would serve it), in headless Chromium. Figures, not a verdict.
//
//   node bench/page_audit.mjs build-web/potential.html web [QUERY...]
// Each QUERY (e.g. "?l=300") is audited beside the page's bare address.
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { launch } from "../tests/web/browser.mjs";

const [pagePath, modules, ...queries] = process.argv.slice(2);
const require = createRequire(join(resolve(modules), "package.json"));
const lighthouse = (await import(require.resolve("lighthouse"))).default;
const desktop = (await import(require.resolve("lighthouse/core/config/desktop-config.js"))).default;

const page = readFileSync(pagePath);
const server = createServer((request, response) => {
  if (new URL(request.url, "http://localhost").pathname !== "/potential.html") {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Content-Length": page.length });
  response.end(page);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}/potential.html`;

const browser = await launch(modules);
try {
  const port = Number(new URL(browser.wsEndpoint()).port);
  const ms = (a, id) => (a[id] ? `${(a[id].numericValue / 1000).toFixed(2)} s` : "-");
  console.log(`the page: ${page.length} bytes`);
  for (const query of ["", ...queries]) {
    for (const [form, config] of [["mobile", undefined], ["desktop", desktop]]) {
      const { lhr } = await lighthouse(base + query, {
        port, output: "json", logLevel: "error",
        onlyCategories: ["performance", "accessibility", "best-practices"],
      }, config);
      const c = lhr.categories, a = lhr.audits;
      const score = (k) => Math.round(c[k].score * 100);
      console.log(`${form} ${query || "(no query)"}: performance ${score("performance")}, ` +
                  `accessibility ${score("accessibility")}, best practices ${score("best-practices")}; ` +
                  `FCP ${ms(a, "first-contentful-paint")}, LCP ${ms(a, "largest-contentful-paint")}, ` +
                  `TBT ${a["total-blocking-time"].numericValue.toFixed(0)} ms, ` +
                  `CLS ${a["cumulative-layout-shift"].numericValue.toFixed(3)}, SI ${ms(a, "speed-index")}, ` +
                  `script ${ms(a, "bootup-time")}`);
      for (const [id, audit] of Object.entries(a)) {
        if (audit.score !== null && audit.score < 0.9 && audit.scoreDisplayMode !== "informative" &&
            audit.scoreDisplayMode !== "notApplicable" && audit.scoreDisplayMode !== "manual")
          console.log(`  ${id}: ${audit.displayValue || audit.title}`);
      }
    }
  }
} finally {
  await browser.close();
  server.close();
}
