// The web page's speed in headless Chromium, opened from file://, beside
// the native program's on one core, all in one run:
// - element steps per second of a whole picture of every potential for a
//   bar of 10,000 (318 x 198 pixels, 2 l elements each): the page's workers
//   one alone and all of them, the page's one-thread evaluator (in node),
//   and the native evaluator on one core with the division and without;
// - for bars of 8,000 and a million, the median time from Enter to the
//   last column in the page, with its workers and on its own thread alone,
//   against the whole native process on one core
//   (`taskset -c 0 potential --view=none -o F L`);
// - during a drawing of a million, the longest the page went without a
//   turn of its event loop, and the time from a key to the drawing's stop.
//
//   node bench_page.mjs BUILD WEB_BUILD NPM_MODULES   (make bench-web)
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { launch } from "../tests/web/browser.mjs";

const [build, webBuild, modules] = process.argv.slice(2).map((p) => resolve(p));
const pagePath = join(webBuild, "potential.html");
const native = join(build, "potential");
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const steps = (l) => 318 * 198 * 2 * l;
const giga = (s) => (s / 1e9).toFixed(2) + " G";

const browser = await launch(modules);
const folder = mkdtempSync(join(tmpdir(), "potential-bench-page-"));
try {
  // A fresh page, its workers started (workers=N in the address: that many).
  async function openPage(workers) {
    const page = await browser.newPage();
    page.on("pageerror", (e) => console.log("the page's script failed: " + e.message));
    await page.goto(pathToFileURL(pagePath).href + (workers === undefined ? "" : `?workers=${workers}`));
    await page.waitForFunction(() => potentialPage.consoleLines().some((l) => l.endsWith("tela):")),
                               { timeout: 60000 });
    await page.waitForFunction(() => {
      const f = potentialWorkers.figures();
      return f.failed || f.ready === f.workers;
    }, { timeout: 60000 });
    // As long as someone takes to type a length: the engine's second,
    // optimising compilation of the busy code is done by then.
    await new Promise((r) => setTimeout(r, 500));
    return page;
  }

  // Element steps per second.
  const l = 10000;
  async function workerSteps(workers) {
    const page = await openPage(workers);
    const result = await page.evaluate(async (l) => {
      const xs = new Float32Array(318).map((_, i) => i + 1), ys = new Float32Array(198).map((_, i) => i + 1);
      const x0 = Math.fround(159 - l / 2);
      let best = Infinity;
      for (let run = 0; run < 5; ++run) best = Math.min(best, await potentialWorkers.measure(xs, ys, x0, 99, l));
      return { ms: best, workers: potentialWorkers.figures().workers };
    }, l);
    await page.close();
    return result;
  }
  const one = await workerSteps(1), all = await workerSteps();
  const nodeBench = execFileSync("node", [join(webBuild, "web", "potential-bench.js")], { encoding: "utf8" });
  const oneThread = Number(/column evaluator.*?([\d.e+]+) element steps/.exec(nodeBench)[1]);
  const out = join(folder, "native.json");
  execFileSync(join(build, "bench", "bench_field"), [
    "--benchmark_filter=BM_(Division|WithoutDivision)OneCore/10000/", `--benchmark_out=${out}`,
    "--benchmark_out_format=json"], { stdio: "ignore" });
  const nativeJson = JSON.parse(readFileSync(out, "utf8"));
  const nativeSteps = (name) => nativeJson.benchmarks.find((b) => b.name.startsWith(name))["element_steps/s"];
  const division = nativeSteps("BM_DivisionOneCore"), best = nativeSteps("BM_WithoutDivisionOneCore");
  const workers = all.workers;
  console.log(`Element steps per second, a whole picture of every potential, l = ${l}:`);
  console.log(`  the page, one worker             ${giga(steps(l) / one.ms * 1e3)}  (${one.ms.toFixed(1)} ms)`);
  console.log(`  the page, ${String(workers).padEnd(2)} workers in all      ${giga(steps(l) / all.ms * 1e3)}` +
              `  (${all.ms.toFixed(1)} ms; ${giga(steps(l) / all.ms * 1e3 / workers)} a worker)`);
  console.log(`  the page's own thread (node, l = 1000) ${giga(oneThread)}`);
  console.log(`  native one core, division        ${giga(division)}`);
  console.log(`  native one core, without it      ${giga(best)}`);
  console.log(`  one worker against native one core (division, without): ` +
              `${(steps(l) / one.ms * 1e3 / division).toFixed(2)}x, ${(steps(l) / one.ms * 1e3 / best).toFixed(2)}x;` +
              ` all the workers: ${(steps(l) / all.ms * 1e3 / best).toFixed(2)}x`);

  // From Enter to the last column: the page (with its workers, or with
  // none) and the native process, taken in turns.
  async function pageDrawing(length, workers) {
    const page = await openPage(workers);
    await page.keyboard.type(length);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => "scan ended" in potentialPage.times, { timeout: 170000 });
    const t = await page.evaluate(() => potentialPage.times);
    await page.close();
    return t["scan ended"] - t.line;
  }
  function nativeDrawing(length) {
    const png = join(folder, "native.png");
    const t0 = performance.now();
    const run = spawnSync("taskset", ["-c", "0", native, "--view=none", "-o", png, length], { stdio: "ignore" });
    const t = performance.now() - t0;
    if (run.status !== 0) throw new Error(`the native program failed for ${length}`);
    return t;
  }
  console.log(`\nFrom Enter to the last column, medians (the whole native process on one core):`);
  for (const [length, runs, ownRuns] of [["8000", 9, 5], ["1e6", 7, 3]]) {
    const page = [], own = [], nat = [];
    for (let i = 0; i < runs; ++i) {
      page.push(await pageDrawing(length));
      nat.push(nativeDrawing(length));
      if (i < ownRuns) own.push(await pageDrawing(length, 0));
    }
    const p = median(page), n = median(nat), o = median(own);
    console.log(`  l = ${length.padEnd(5)} page, ${workers} workers ${p.toFixed(1)} ms   page, own thread ${o.toFixed(1)} ms` +
                `   native one core ${n.toFixed(1)} ms   page / native: ${(p / n).toFixed(2)}x with the workers,` +
                ` ${(o / n).toFixed(2)}x without`);
  }

  // A drawing of a million: the longest time without a turn of the page's
  // event loop (a timer of 1 ms, again and again, from the picture's
  // opening to the end of its drawing), and from a key, pressed once the
  // second column is drawn, to the end of the drawing; and then how long
  // the workers still sum the units they had been handed.
  console.log(`\nDuring a drawing of a million (a key once two columns are drawn):`);
  for (const workers of [undefined, 0]) {
    const gaps = [], stops = [], idles = [], drawn = [];
    for (let run = 0; run < 3; ++run) {
      const page = await openPage(workers);
      await page.evaluate(() => {
        window.benchGap = { last: 0, longest: 0, on: true };
        document.addEventListener("keydown", () => { window.benchGap.key = performance.now(); }, true);
        const tick = () => {
          const g = window.benchGap, now = performance.now();
          if (g.last >= (potentialPage.times.graphics || Infinity)) g.longest = Math.max(g.longest, now - g.last);
          g.last = now;
          if (!("scan ended" in potentialPage.times)) setTimeout(tick, 1);
        };
        tick();
      });
      await page.keyboard.type("1e6");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => potentialPage.polls >= 3, { timeout: 170000, polling: 5 });
      await page.keyboard.press("x");
      await page.waitForFunction(() => "scan ended" in potentialPage.times, { timeout: 170000 });
      await page.waitForFunction(() => potentialWorkers.figures().busy === 0, { timeout: 170000, polling: 1 });
      const r = await page.evaluate(() => ({
        gap: window.benchGap.longest, stop: potentialPage.times["scan ended"] - window.benchGap.key,
        idle: performance.now() - potentialPage.times["scan ended"], drawn: potentialPage.polls - 1,
      }));
      gaps.push(r.gap);
      stops.push(r.stop);
      idles.push(r.idle);
      drawn.push(r.drawn);
      await page.close();
    }
    console.log(`  ${workers === 0 ? "own thread" : `${all.workers} workers`}: longest gap ${Math.max(...gaps).toFixed(1)} ms,` +
                ` key to stop ${median(stops).toFixed(1)} ms (median of ${stops.length}, longest ${Math.max(...stops).toFixed(1)};` +
                ` ${drawn.join(", ")} columns drawn)` +
                (workers === 0 ? "" : `, the workers idle ${median(idles).toFixed(1)} ms after the stop`));
  }
} finally {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}
