// Drives the web page in headless Chromium, opened from file://, as a user
// would: types at the console, waits for the picture, presses keys, and
// compares what the page shows with the native program.
//
//   node page_test.mjs CASE PAGE NATIVE_PROGRAM NPM_MODULES
// CASE is one of the names in `cases` below. Ends with status 0 when every
// check holds, 1 otherwise (each failed check on its own line).
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { inflateSync } from "node:zlib";
import { launch } from "./browser.mjs";

const [name, pagePath, native, modules] = process.argv.slice(2);
let failures = 0;
function check(ok, what) {
  if (!ok) {
    ++failures;
    console.log("FAILED: " + what);
  }
}
function checkEqual(actual, expected, what) {
  check(JSON.stringify(actual) === JSON.stringify(expected),
        `${what}\n  expected: ${JSON.stringify(expected)}\n  actual:   ${JSON.stringify(actual)}`);
}

const kBanner = [
  "Orvandale",
  "Halmiretto",
  "Sprovenza",
  "Disciplina: Física Computacional",
  "Prof. Dr. Quirandel (quirandel@example.org)",
  "Aluno: Telvisco <telvisco@example.org>",
  "Gráfico do potencial numa barra cuja distribuição de cargas varia linearmente",
  "com o comprimento do bastão",
  "",
  "Digite o comprimento da barra (1 m -> 1 pixel)",
  "(OBS: A barra encontra-se no centro da tela):",
];
const kAddress = "<telvisco@example.org>";
const kClosing = [
  "Gráfico do potencial numa barra cuja distribuição de cargas varia linearmente",
  "com o comprimento do bastão",
  "Finalizado em 22-Julho-2000",
  "Criado por Telvisco " + kAddress,
];
const kBrightYellow = 11;  // the console's colour number for text colour 14

// An 8-bit PNG, indexed, RGB or RGBA, as one colour a pixel: rgb(i) for
// pixel i, row by row. An indexed one gives its indices too.
function readPng(file) {
  const data = readFileSync(file);
  let offset = 8, width = 0, height = 0, type = 0, palette = null;
  const idat = [];
  while (offset < data.length) {
    const length = data.readUInt32BE(offset), chunk = data.toString("latin1", offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (chunk === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || ![2, 3, 6].includes(type) || body[12] !== 0) throw new Error(`${file}: not an 8-bit PNG`);
    } else if (chunk === "PLTE") palette = body;
    else if (chunk === "IDAT") idat.push(body);
    offset += 12 + length;
  }
  const bpp = { 2: 3, 3: 1, 6: 4 }[type], stride = width * bpp;
  const raw = inflateSync(Buffer.concat(idat)), out = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)], row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const i = y * stride + x;
      const a = x >= bpp ? out[i - bpp] : 0, b = y > 0 ? out[i - stride] : 0;
      const c = x >= bpp && y > 0 ? out[i - stride - bpp] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = (row[x] + predicted) & 255;
    }
  }
  const rgb = type === 3 ? (i) => [...palette.subarray(out[i] * 3, out[i] * 3 + 3)]
                         : (i) => [...out.subarray(i * bpp, i * bpp + 3)];
  return { width, height, rgb, index: type === 3 ? out : null, palette };
}

// The native program's picture for what was typed (a line), or for this
// standard input.
function nativePicture(typed, input = typed + "\n") {
  const dir = mkdtempSync(join(tmpdir(), "potential-native-"));
  try {
    const png = join(dir, "native.png");
    execFileSync(native, [], {
      input, stdio: ["pipe", "ignore", "inherit"],
      env: { ...process.env, POTENTIAL_PNG: png, POTENTIAL_VIEW: "none" },
    });
    return readPng(png);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The native program's data for what was typed: "x,y" -> {v, exact, cor,
// ex, ey}.
function nativeData(typed) {
  const dir = mkdtempSync(join(tmpdir(), "potential-native-"));
  try {
    const csv = join(dir, "native.csv");
    execFileSync(native, [`--csv=${csv}`], {
      input: typed + "\n", stdio: ["pipe", "ignore", "inherit"],
      env: { ...process.env, POTENTIAL_PNG: join(dir, "native.png"), POTENTIAL_VIEW: "none" },
    });
    const data = new Map();
    for (const row of readFileSync(csv, "utf8").trim().split("\n").slice(1)) {
      const [x, y, v, exact, cor, ex, ey] = row.split(",");
      data.set(`${x},${y}`, { v: Number(v), exact: Number(exact), cor: Number(cor), ex: Number(ex), ey: Number(ey) });
    }
    return data;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// query: the address's query; viewport: the page's size (null: the
// browser's); before: a script run in the page before its own (null: none).
async function openPage(browser, { query = "", viewport = null, before = null } = {}) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => check(false, "the page's script failed: " + e.message));
  if (viewport) await page.setViewport(viewport);
  if (before) await page.evaluateOnNewDocument(before);
  await page.goto(pathToFileURL(pagePath).href + query);
  // The page's script may not have run yet, nor its console started.
  await page.waitForFunction(() => typeof potentialPage !== "undefined" &&
                                   potentialPage.consoleLines().some((l) => l.includes("tela):")),
                             { timeout: 60000 });
  return page;
}

// The palette index that a probe's line gives, before the field it ends
// with (NaN: no such line); in Portuguese, as the tests' browser has the page.
function corOf(line) {
  const m = line.match(/\| cor=(\d+) \| E=(?:[\d.e+]+ V\/m(?: a \d+ graus)?|indefinido \(sobre a barra\))$/);
  return m ? Number(m[1]) : NaN;
}

async function typeLength(page, text) {
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

const waitFor = (page, what) =>
  page.waitForFunction((w) => w in potentialPage.times, { timeout: 170000 }, what);

// The console's lines once they are the closing text, or as they are after
// ten seconds: xterm shows what is written in tasks of its own, later, so
// for a while the console may still show the banner, or part of the text.
async function closingLines(page) {
  await page.waitForFunction((want) => JSON.stringify(potentialPage.consoleLines()) === want,
                             { timeout: 10000 }, JSON.stringify(kClosing)).catch(() => {});
  return page.evaluate(() => potentialPage.consoleLines());
}

// The console's lines once the prompt's line ends with what was typed after
// it (xterm shows a write some milliseconds after it is made).
async function linesTyped(page, typed) {
  await page.waitForFunction((want) => potentialPage.consoleLines().some((l) => l === want),
                             { timeout: 10000 }, kBanner.at(-1) + typed).catch(() => {});
  return page.evaluate(() => potentialPage.consoleLines());
}

async function closingText(page) {
  await page.keyboard.press("q");
  await waitFor(page, "closed");
  return closingLines(page);
}

// The address's cells in yellow, the rest of the closing text in the
// ordinary colour.
async function checkColours(page) {
  const row = kClosing.length - 1, line = kClosing[row], start = line.indexOf("<");
  const colours = await page.evaluate((r, n) => {
    const c = [];
    for (let i = 0; i < n; ++i) c.push(potentialPage.cellColour(r, i));
    return c;
  }, row, line.length);
  const expected = [...line].map((_, i) => (i >= start ? kBrightYellow : -1));
  checkEqual(colours, expected, "the colours of the last closing line");
}

// Every pixel of a picture (what the canvas shows, the picture saved from
// the page) against the native picture's index through its palette.
function checkSame(what, got, expected, typed) {
  check(expected.index && expected.width === 320 && expected.height === 200,
        "the native picture is 320 x 200 palette indices");
  check(got.width === 320 && got.height === 200, `${what} is 320 x 200`);
  const wrong = [];
  for (let i = 0; i < 320 * 200; ++i) {
    const want = expected.rgb(i), have = got.rgb(i);
    if (want.some((v, k) => v !== have[k])) wrong.push(`(${i % 320},${Math.floor(i / 320)}) ${have} not ${want}`);
  }
  check(wrong.length === 0, `${wrong.length} pixels of ${what} differ from the native picture for "${typed}", e.g. ` +
                            wrong.slice(0, 5).join("; "));
}

async function canvasPicture(page) {
  const rgba = Buffer.from(await page.evaluate(() => {
    const c = document.getElementById("screen");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let s = "";
    for (let i = 0; i < d.length; ++i) s += String.fromCharCode(d[i]);
    return btoa(s);
  }), "base64");
  return { width: 320, height: 200, rgb: (i) => [...rgba.subarray(i * 4, i * 4 + 3)] };
}

// The page's "save picture" link, clicked, into a folder of its own.
async function savedPicture(page) {
  const dir = mkdtempSync(join(tmpdir(), "potential-saved-"));
  try {
    const cdp = await page.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir });
    await page.click("#save");
    const file = join(dir, "potential.png");
    for (let i = 0; i < 600 && !(existsSync(file) && readdirSync(dir).length === 1); ++i)
      await new Promise((r) => setTimeout(r, 100));
    return readPng(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The ways the page may find its workers: as the browser gives them; with
// no Worker at all (an old engine); with a Worker that will not start; and
// with workers of which one fails once some units have been handed out.
// Then the page computes on its own thread, from the start or from the
// column it has come to. And with a worker that never answers one unit
// (as if it had lost its core for good): another worker sums it again.
const kWorkerWays = {
  workers: { before: null, used: true, failed: false },
  "no-worker": { before: () => { delete window.Worker; }, used: false, failed: true },
  "worker-throws": {
    before: () => { window.Worker = function () { throw new Error("no workers here"); }; },
    used: false, failed: true,
  },
  "worker-fails": {
    before: () => {
      const Real = window.Worker;
      let back = 0, lost = false;
      window.Worker = class extends Real {
        constructor(...args) {
          super(...args);
          this.addEventListener("message", (e) => { if (e.data && e.data.v) ++back; });
        }
        // The first unit handed out after three have come back.
        postMessage(message, transfer) {
          if (message && message.unit && back >= 3 && !lost) {
            lost = true;
            this.terminate();
            this.dispatchEvent(new ErrorEvent("error", { message: "a worker lost" }));
            return;
          }
          super.postMessage(message, transfer);
        }
      };
    },
    used: true, failed: true,
  },
  "worker-stalls": {
    before: () => {
      const Real = window.Worker;
      let made = 0, units = 0;
      window.Worker = class extends Real {
        constructor(...args) {
          super(...args);
          ++made;
        }
        postMessage(message, transfer) {
          // It never comes back (with another worker to sum it again).
          if (message && message.unit && ++units === 5 && made > 1) return;
          super.postMessage(message, transfer);
        }
      };
    },
    used: true, failed: false,
  },
};

// ---- The page as a tool: phones, the keyboard, screen readers, runs ----------

// The next run's picture finished (a run starts afresh when the length is
// changed on the page: its marks start again).
async function nextRunDrawn(page, runs) {
  await page.waitForFunction((n) => potentialPage.runs > n && potentialPage.times["scan ended"] > potentialPage.times.run,
                             { timeout: 170000 }, runs);
}
const runs = (page) => page.evaluate(() => potentialPage.runs);

// The screen pixel (x, y)'s place on the page, the picture scrolled into view.
async function pixelPlace(page, x, y) {
  const r = await page.evaluate(() => {
    const c = document.getElementById("screen");
    c.scrollIntoView({ block: "center" });
    const b = c.getBoundingClientRect();
    return { left: b.left, top: b.top, scale: b.width / 320 };
  });
  // Touches land on whole CSS pixels: the first one inside the screen pixel.
  return { x: Math.ceil(r.left + x * r.scale - 1e-9), y: Math.ceil(r.top + y * r.scale - 1e-9) };
}

// The accessibility tree's nodes: role, name, the text within (its own
// name, else its descendants' text) and whether it is a live region.
async function accessibilityTree(page) {
  const cdp = await page.createCDPSession();
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const text = (n) => (n.role && n.role.value === "StaticText" ? n.name.value
                       : (n.childIds || []).map((id) => byId.get(id)).filter(Boolean).map(text).join(""));
  return nodes.filter((n) => !n.ignored).map((n) => ({
    role: n.role && n.role.value, name: (n.name && n.name.value) || "", text: text(n),
    live: ((n.properties || []).find((p) => p.name === "live") || { value: {} }).value.value,
  }));
}

// The accessibility tree once it holds what is asked for (within 10 s).
async function accessibilityTreeWith(page, holds) {
  let tree = [];
  for (let i = 0; i < 50; ++i) {
    tree = await accessibilityTree(page);
    if (holds(tree)) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  return tree;
}

const pageCases = {
  // A phone upright and on its side, and a small one: nothing scrolls
  // sideways, the console and the picture fit the width, the console's font
  // is at least 12 px (its lines wrap where 80 columns do not fit, the
  // program's lines unchanged); a tap on the console takes the typing; once
  // the drawing starts the whole picture is in view; a tap on the picture
  // shows that pixel's line, which stays (also after the finger has left)
  // and wraps; Fechar closes the picture.
  ...Object.fromEntries([[390, 844], [844, 390], [320, 568]].map(([width, height]) => [`phone-${width}x${height}`, async (browser) => {
    const page = await openPage(browser, { viewport: { width, height, isMobile: true, hasTouch: true } });
    const font = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector(".xterm-rows")).fontSize));
    check(font >= 12, `the console's font is ${font} px`);
    checkEqual(await page.evaluate(() => potentialPage.consoleLines()), kBanner, "the banner, its lines as the program wrote them");
    const place = await page.evaluate(() => {
      const b = document.querySelector("#console .xterm-screen").getBoundingClientRect();
      return { x: b.left + 20, y: b.top + 20 };
    });
    await page.evaluate(() => document.activeElement.blur());
    await page.touchscreen.tap(place.x, place.y);
    check(await page.evaluate(() => document.activeElement.classList.contains("xterm-helper-textarea")),
          "a tap on the console gives it the typing");
    await typeLength(page, "100");
    await waitFor(page, "graphics");
    const view = await page.evaluate(() => {
      const r = document.getElementById("screen").getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, height: innerHeight };
    });
    check(view.top >= 0 && view.bottom <= view.height, `the picture is in view once the drawing starts: ${JSON.stringify(view)}`);
    await waitFor(page, "scan ended");
    const fit = await page.evaluate(() => {
      const d = document.documentElement, r = (id) => document.getElementById(id).getBoundingClientRect();
      const con = document.querySelector("#console .xterm-screen").getBoundingClientRect();
      const probe = document.getElementById("probe");
      return { scroll: d.scrollWidth, width: d.clientWidth, console: [con.left, con.right],
               screen: [r("screen").left, r("screen").right],
               close: { width: r("close").width, right: r("close").right,
                        shown: getComputedStyle(document.getElementById("close")).visibility === "visible" },
               probeCut: probe.scrollWidth > probe.clientWidth };
    });
    check(fit.scroll <= width, `no sideways scrolling at ${width} px (${fit.scroll} px wide)`);
    check(fit.console[0] >= 0 && fit.console[1] <= width, `the console within the width: ${fit.console}`);
    check(fit.screen[0] >= 0 && fit.screen[1] <= width, `the picture within the width: ${fit.screen}`);
    const data = nativeData("100");
    for (const [x, y] of [[150, 80], [40, 170]]) {
      const at = await pixelPlace(page, x, y);
      await page.touchscreen.tap(at.x, at.y);
      const want = `x=${x} y=${y} | `;
      await page.waitForFunction((p) => potentialPage.probeText().startsWith(p), { timeout: 10000 }, want)
          .catch(() => {});
      await new Promise((r) => setTimeout(r, 1000));
      const line = await page.evaluate(() => potentialPage.probeText());
      check(line.startsWith(want) && corOf(line) === data.get(`${x},${y}`).cor,
            `the tap's line stays a second after the tap at (${x},${y}): "${line}"`);
    }
    check(!(await page.evaluate(() => { const p = document.getElementById("probe"); return p.scrollWidth > p.clientWidth; })),
          "the probe's line wraps within the width");
    check(fit.close.shown && fit.close.width > 0 && fit.close.right <= width, "Fechar shows within the width");
    await page.evaluate(() => document.getElementById("close").scrollIntoView({ block: "center" }));
    await page.tap("#close");
    await waitFor(page, "closed");
    await page.waitForFunction((last) => potentialPage.consoleLines().at(-1) === last, { timeout: 10000 }, kClosing.at(-1))
        .catch(() => {});
    checkEqual(await page.evaluate(() => potentialPage.consoleLines()), kClosing, "the closing text after Fechar");
  }])),
  // Tab and Shift+Tab go from part to part of the page, never to the
  // program: not into the typed line, not as the key that closes the
  // picture; each part they reach shows its outline, the save link among them.
  keyboard: async (browser) => {
    const page = await openPage(browser);
    const focused = () => page.evaluate(() => {
      const e = document.activeElement, style = getComputedStyle(e.closest("#console") || e);
      return { id: e.closest("#console") ? "console" : e.id,
               outline: style.outlineStyle === "solid" && parseFloat(style.outlineWidth) >= 2 };
    });
    const start = await focused();
    await page.keyboard.type("1");
    await page.keyboard.press("Tab");
    checkEqual((await focused()).id, "screen", "Tab from the console reaches the picture");
    await page.keyboard.down("Shift");
    await page.keyboard.press("Tab");
    await page.keyboard.up("Shift");
    checkEqual((await focused()).id, "console", "Shift+Tab from the picture is back on the console");
    await typeLength(page, "00");
    await waitFor(page, "scan ended");
    checkEqual((await linesTyped(page, "100"))[kBanner.length - 1], kBanner.at(-1) + "100",
               "the line typed around Tab and Shift+Tab");
    const path = [start];
    for (let i = 0; i < 12 && !path.some((f) => f.id === "save"); ++i) {
      await page.keyboard.press("Tab");
      path.push(await focused());
    }
    const ids = path.map((f) => f.id);
    check(ids.includes("screen") && ids.includes("save"), `Tab reaches the picture and the save link: ${ids}`);
    check(path.every((f) => f.outline), `every part Tab reaches shows its outline: ${JSON.stringify(path)}`);
    check(!(await page.evaluate(() => "closed" in potentialPage.times)), "the picture is still open after the Tabs");
    checkSame("the canvas", await canvasPicture(page), nativePicture("100"), "100");
  },
  // What a screen reader is given: the banner and the prompt (the
  // console's screen-reader mode), the state line and the probe's line as
  // polite live regions, the picture named after its bar.
  accessibility: async (browser) => {
    const page = await openPage(browser);
    check(await page.evaluate(() => document.documentElement.lang === "pt"), "the page is in Portuguese");
    const banner = [kBanner[0], kBanner[3], kBanner.at(-1)];
    const holdsBanner = (tree) => banner.every((line) => tree.some((n) => n.role === "StaticText" && n.name.trim() === line));
    let tree = await accessibilityTreeWith(page, holdsBanner);
    for (const line of banner)
      check(tree.some((n) => n.role === "StaticText" && n.name.trim() === line), `the accessibility tree holds "${line}"`);
    await typeLength(page, "100");
    await waitFor(page, "scan ended");
    const at = await pixelPlace(page, 150, 80);
    await page.mouse.move(at.x, at.y);
    await page.waitForFunction(() => potentialPage.probeText().startsWith("x=150 y=80 |"), { timeout: 10000 })
        .catch(() => {});
    const politeText = (tree) => tree.filter((n) => n.live === "polite").map((n) => n.text);
    tree = await accessibilityTreeWith(page, (t) => politeText(t).some((x) => x.startsWith("x=150 y=80 |")));
    const live = politeText(tree);
    check(live.some((t) => t.startsWith("x=150 y=80 |")), `a polite live region holds the probe's line: ${JSON.stringify(live)}`);
    check(live.some((t) => t.includes("fecha o gráfico")), `a polite live region holds the state line: ${JSON.stringify(live)}`);
    const image = tree.find((n) => n.role === "image");
    check(image && /barra de 100 m/.test(image.name) && /120 kV/.test(image.name),
          `the picture's name tells its bar and scale: ${image && image.name}`);
  },
  // ?l=... answers the prompt as --length=... does natively, echoed after
  // it; whatever it holds is a length, never an option.
  ...Object.fromEntries([["link-100", "100"], ["link-option", "--help"]].map(([name, value]) => [name, async (browser) => {
    const page = await openPage(browser, { query: "?l=" + encodeURIComponent(value) });
    await waitFor(page, "scan ended");
    const lines = await linesTyped(page, value);
    checkEqual(lines.slice(0, kBanner.length), [...kBanner.slice(0, -1), kBanner.at(-1) + value],
               "the banner with the link's length echoed after the prompt");
    checkSame("the canvas", await canvasPicture(page), nativePicture(value), value);
    // "Copiar link" gives this picture's link (said on the page when the
    // clipboard is not to be had).
    await page.click("#copy");
    await page.waitForFunction(() => document.getElementById("link-made").textContent !== "", { timeout: 10000 });
    const made = await page.$eval("#link-made", (e) => e.textContent.replace(/^[^:]*: /, ""));
    check(new URL(made).searchParams.get("l") === value && made.startsWith(pathToFileURL(pagePath).href + "?"),
          `the link of the picture: ${made}`);
  }])),
  // "Linhas de campo" (the link's linhas=1): the field lines over the
  // picture, never in its pixels, which are the native program's; unticked,
  // the picture is drawn again without them; a bar of no length has none,
  // and a note says why.
  "field-lines": async (browser) => {
    const page = await openPage(browser, { query: "?l=100&linhas=1" });
    await waitFor(page, "scan ended");
    check(await page.$eval("#field-lines", (e) => e.checked), "the box is ticked by the link");
    checkSame("the canvas under the lines", await canvasPicture(page), nativePicture("100"), "100");
    const drawn = () => page.evaluate(() => {
      const paths = [...document.querySelectorAll("#lines path")].map((e) => e.getAttribute("d") || "");
      const r = document.getElementById("lines").getBoundingClientRect(), c = document.getElementById("screen").getBoundingClientRect();
      return { pieces: paths.map((d) => (d.match(/M/g) || []).length), over: [r.left - c.left, r.top - c.top, r.width - c.width, r.height - c.height],
               note: document.querySelector("#lines text")?.textContent || "" };
    });
    // Equipotentials none, 32 lines in pieces of a pixel at most with their
    // arrowheads, the arrowheads filled; the element lies over the canvas.
    // The page draws the lines again at most every 250 ms, so those of the
    // whole picture may come that long after the scan's end, those of the
    // picture half drawn shown until then: the wait is for all 32 arrowheads.
    await page.waitForFunction(() => {
      const paths = document.querySelectorAll("#lines path");
      return paths.length === 4 && ((paths[3].getAttribute("d") || "").match(/M/g) || []).length === 32;
    }, { timeout: 10000 }).catch(() => {});
    let shown = await drawn();
    check(shown.pieces.length === 4 && shown.pieces[0] === 0 && shown.pieces[2] > 1000 && shown.pieces[3] === 32 &&
          shown.pieces[1] === shown.pieces[2] + shown.pieces[3], `the field lines over the picture: ${JSON.stringify(shown)}`);
    checkEqual(shown.over, [0, 0, 0, 0], "the lines' element over the canvas");
    await page.click("#copy");
    await page.waitForFunction(() => document.getElementById("link-made").textContent !== "", { timeout: 10000 });
    const made = await page.$eval("#link-made", (e) => e.textContent.replace(/^[^:]*: /, ""));
    check(new URL(made).searchParams.get("linhas") === "1", `the link keeps the lines: ${made}`);
    // Unticked: the same length again, without them.
    const runs = await page.evaluate(() => potentialPage.runs);
    await page.click("#field-lines");
    await page.waitForFunction((r) => potentialPage.runs > r && "scan ended" in potentialPage.times, { timeout: 60000 }, runs);
    shown = await drawn();
    checkEqual(shown.pieces, [], "no lines once unticked");
    checkSame("the canvas without the lines", await canvasPicture(page), nativePicture("100"), "100");
    await page.close();
    const none = await openPage(browser, { query: "?l=0&linhas=1" });
    await waitFor(none, "scan ended");
    await none.waitForFunction(() => document.querySelector("#lines text"), { timeout: 10000 }).catch(() => {});
    const note = await none.evaluate(() => document.querySelector("#lines text")?.textContent || "");
    // In the page's language, as the tests' browser has it.
    checkEqual(note, "sem linhas de campo: uma barra de comprimento 0 ou menor não tem carga",
               "the note where there are no lines");
  },
  // After the closing text, "Desenhar de novo" asks again in the same page;
  // the second length's picture is the native one.
  again: async (browser) => {
    const page = await openPage(browser);
    // Where the picture and the length field are: they stay in their places
    // while the page's lines and controls change around them.
    const places = () => page.evaluate(() => ["screen", "length"].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return [r.left + scrollX, r.top + scrollY];
    }));
    const before0 = await places();
    await typeLength(page, "100");
    await waitFor(page, "scan ended");
    checkEqual(await places(), before0, "the picture's and the length field's places while drawing");
    await closingText(page);
    checkEqual(await places(), before0, "the picture's and the length field's places after the closing text");
    const before = await runs(page);
    await page.click("#again");
    await page.waitForFunction(() => potentialPage.consoleLines().at(-1) === "(OBS: A barra encontra-se no centro da tela):",
                               { timeout: 10000 });
    checkEqual(await page.evaluate(() => potentialPage.consoleLines()), kBanner, "the banner again");
    await typeLength(page, "250");
    await nextRunDrawn(page, before);
    checkSame("the canvas", await canvasPicture(page), nativePicture("250"), "250");
    checkEqual(await closingText(page), kClosing, "the closing text of the second run");
  },
  // The length field, while a long bar is being drawn, draws 65.5 instead;
  // the slider at its left end draws a bar of 1 m.
  "length-field": async (browser) => {
    const page = await openPage(browser);
    await typeLength(page, "1e6");
    await waitFor(page, "graphics");
    let before = await runs(page);
    await page.click("#length", { count: 3 });
    await page.keyboard.type("65.5");
    await page.keyboard.press("Enter");
    await nextRunDrawn(page, before);
    checkEqual((await linesTyped(page, "65.5"))[kBanner.length - 1], kBanner.at(-1) + "65.5",
               "the field's length echoed after the prompt");
    checkSame("the canvas", await canvasPicture(page), nativePicture("65.5"), "65.5");
    // The long bar's run has ended: nothing polls for keys while 65.5 waits for its key.
    const polls = await page.evaluate(() => potentialPage.polls);
    await new Promise((r) => setTimeout(r, 1000));
    checkEqual(await page.evaluate(() => potentialPage.polls), polls, "the polls while the picture of 65.5 waits for its key");
    before = await runs(page);
    await page.focus("#slider");
    await page.keyboard.press("Home");
    await nextRunDrawn(page, before);
    checkEqual(await page.$eval("#length", (e) => e.value), "1", "the slider's length in the field");
    checkSame("the canvas", await canvasPicture(page), nativePicture("1"), "1");
  },
  // A paste longer than any buffer (300 blanks, 100, Enter) is read whole.
  paste: async (browser) => {
    const page = await openPage(browser);
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      document.querySelector(".xterm-helper-textarea")
          .dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, " ".repeat(300) + "100\n");
    await waitFor(page, "scan ended");
    checkSame("the canvas", await canvasPicture(page), nativePicture("100"), "300 blanks and 100");
  },
  // The saved picture is indexed, with the native file's palette and every
  // index the native file has (its blacks 0, 16 and 248 to 255 apart).
  "saved-png": async (browser) => {
    const page = await openPage(browser);
    await typeLength(page, "100");
    await waitFor(page, "scan ended");
    const saved = await savedPicture(page), native = nativePicture("100");
    check(saved.index && saved.palette, "the saved picture is indexed");
    check(saved.palette && Buffer.compare(saved.palette, native.palette) === 0, "the saved picture's palette is the native file's");
    let wrong = 0, blacks = 0;
    for (let i = 0; i < 320 * 200; ++i) {
      if (!saved.index || saved.index[i] !== native.index[i]) ++wrong;
      if ([0, 16].includes(native.index[i]) || native.index[i] >= 248) ++blacks;
    }
    check(wrong === 0, `${wrong} indices of the saved picture differ from the native file's`);
    check(blacks > 0, "the native picture has black indices to tell apart");
  },
};

// ---- The page that keeps working: any number of drawings, every window --------

// The whole screen's place and size, and the probe line's bottom.
const pictureBox = (page) => page.evaluate(() => {
  const r = document.getElementById("screen").getBoundingClientRect();
  const probe = document.getElementById("probe").getBoundingClientRect();
  return { scale: r.width / 320, left: r.left, top: r.top, probeBottom: probe.bottom, height: innerHeight };
});

// After the page's resize handlers and its next frame.
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// axe-core's violations, each as its rule and the first elements it names.
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof axe !== "undefined")))
    await page.addScriptTag({ path: join(modules, "node_modules", "axe-core", "axe.min.js") });
  const found = await page.evaluate(async () => (await axe.run(document, { resultTypes: ["violations"] })).violations
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`));
  return found;
}

const stayingCases = {
  // Drawing after drawing (every other one ended by the next as soon as it
  // draws, as a drag of the slider ends them): a finished run's instance of the program
  // is never kept, so the page's memory stays bounded and the last picture
  // is still the native one.
  "many-drawings": async (browser) => {
    const page = await openPage(browser, {
      before: () => {
        window.instances = { made: 0, alive: 0 };
        const collected = new FinalizationRegistry(() => { --window.instances.alive; });
        const instantiate = WebAssembly.instantiate;
        WebAssembly.instantiate = function (...args) {
          return instantiate.apply(this, args).then((made) => {
            ++window.instances.made;
            ++window.instances.alive;
            collected.register(made instanceof WebAssembly.Instance ? made : made.instance, 0);
            return made;
          });
        };
      },
    });
    const drawings = 300;
    const stalled = await page.evaluate(async (drawings) => {
      const field = document.getElementById("length"), form = document.getElementById("length-form");
      const shell = potentialPage.onChange;
      let awaited = null, reached = null;
      potentialPage.onChange = (what) => {
        shell(what);
        if (what === awaited && reached) reached();
      };
      for (let i = 0; i < drawings; ++i) {
        field.value = String(1 + (i % 3));
        // Every other drawing to its end, the others only until they draw.
        awaited = i % 2 === 0 || i === drawings - 1 ? "scan ended" : "graphics";
        const drawn = new Promise((resolve) => { reached = resolve; });
        form.requestSubmit();
        const late = await Promise.race([drawn.then(() => false),
                                         new Promise((resolve) => setTimeout(resolve, 20000, true))]);
        if (late) return `drawing ${i + 1} did not reach "${awaited}": "${document.getElementById("state").textContent}"`;
      }
      return null;
    }, drawings);
    check(stalled === null, `${drawings} drawings in a row: ${stalled}`);
    if (stalled) return;
    const runs = await page.evaluate(() => potentialPage.runs);
    check(runs === drawings + 1, `${drawings} drawings, ${runs - 1} runs`);
    // Collected, but for the run whose picture shows.
    const cdp = await page.createCDPSession();
    for (let i = 0; i < 20 && (await page.evaluate(() => window.instances.alive)) > 1; ++i) {
      await cdp.send("HeapProfiler.collectGarbage");
      await page.waitForFunction(() => window.instances.alive <= 1, { timeout: 500 }).catch(() => {});
    }
    const instances = await page.evaluate(() => window.instances);
    console.log(`instances of the program: ${JSON.stringify(instances)}`);
    check(instances.alive <= 1, `the program's instances still alive after ${drawings} drawings: ${instances.alive} of ${instances.made}`);
    checkSame("the canvas", await canvasPicture(page), nativePicture("1"), "1 after many");
    await page.evaluate(() => { document.getElementById("length").value = "100"; });
    const before = await page.evaluate(() => potentialPage.runs);
    await page.evaluate(() => document.getElementById("length-form").requestSubmit());
    await nextRunDrawn(page, before);
    checkSame("the canvas", await canvasPicture(page), nativePicture("100"), "100 after many");
  },
  // Enter in the length field after an edit is one action: one run (the
  // field's change and the form's submit are both that Enter). Enter
  // again draws again.
  "field-enter": async (browser) => {
    const page = await openPage(browser);
    const before = await runs(page);
    await page.click("#length", { count: 3 });
    await page.keyboard.type("120");
    await page.keyboard.press("Enter");
    await nextRunDrawn(page, before);
    checkEqual(await runs(page) - before, 1, "the runs of one Enter after an edit");
    await page.keyboard.press("Enter");
    await nextRunDrawn(page, before + 1);
    checkEqual(await runs(page) - before, 2, "the runs after a second Enter");
    checkSame("the canvas", await canvasPicture(page), nativePicture("120"), "120");
  },
  // The picture at the largest whole scale that fits, on every resize,
  // larger and smaller again; its probe line stays within the window.
  resize: async (browser) => {
    const page = await openPage(browser);
    await typeLength(page, "100");
    await waitFor(page, "scan ended");
    const sizes = [[1280, 900, 2], [1920, 1080, 3], [1280, 900, 2], [1024, 768, 1], [1280, 900, 2]];
    for (const [width, height, scale] of sizes) {
      await page.setViewport({ width, height });
      await page.waitForFunction((w) => innerWidth === w, { timeout: 10000 }, width);
      await nextFrame(page);
      const box = await pictureBox(page);
      checkEqual(box.scale, scale, `the picture's scale at ${width} x ${height}`);
      check(box.probeBottom <= box.height, `the probe's line within the window at ${width} x ${height}: ${JSON.stringify(box)}`);
    }
    checkSame("the canvas", await canvasPicture(page), nativePicture("100"), "100");
  },
  // With the picture focused, the arrow keys move a marker over it (a
  // pixel a press, ten with Shift) and the probe's line tells that pixel,
  // as the native program's data has it; the marker is not in the
  // picture's pixels, and the other keys still go to the program. The
  // picture's description says so.
  "keyboard-probe": async (browser) => {
    const page = await openPage(browser);
    const described = await page.evaluate(() => {
      const ids = (document.getElementById("screen").getAttribute("aria-describedby") || "").split(" ");
      return ids.map((id) => (document.getElementById(id) || { textContent: "" }).textContent).join(" ");
    });
    check(/setas/.test(described) && /Shift/.test(described), `the picture's description tells of the arrows: "${described}"`);
    await typeLength(page, "100");
    await waitFor(page, "scan ended");
    await page.focus("#screen");
    const data = nativeData("100");
    const moves = [["ArrowRight", false, 160, 100], ["ArrowRight", false, 161, 100], ["ArrowUp", true, 161, 90],
                   ["ArrowLeft", true, 151, 90], ["ArrowDown", false, 151, 91], ["ArrowUp", true, 151, 81]];
    for (const [key, shift, x, y] of moves) {
      if (shift) await page.keyboard.down("Shift");
      await page.keyboard.press(key);
      if (shift) await page.keyboard.up("Shift");
      await page.waitForFunction((p) => potentialPage.probeText().startsWith(p), { timeout: 10000 }, `x=${x} y=${y} |`)
          .catch(() => {});
      const line = await page.evaluate(() => potentialPage.probeText());
      check(line.startsWith(`x=${x} y=${y} |`) && corOf(line) === data.get(`${x},${y}`).cor,
            `the probe after ${shift ? "Shift+" : ""}${key}: "${line}", at (${x},${y}) the native program's cor is ${data.get(`${x},${y}`).cor}`);
      const at = await page.evaluate(() => {
        const m = document.getElementById("marker"), c = document.getElementById("screen").getBoundingClientRect();
        const r = m.getBoundingClientRect(), scale = c.width / 320;
        return { shown: !m.hidden && r.width > 0, x: (r.left - c.left) / scale, y: (r.top - c.top) / scale };
      });
      check(at.shown && Math.abs(at.x - x) < 0.01 && Math.abs(at.y - y) < 0.01,
            `the marker over pixel (${x},${y}): ${JSON.stringify(at)}`);
    }
    check(!(await page.evaluate(() => "closed" in potentialPage.times)), "the picture is still open after the arrows");
    checkSame("the canvas", await canvasPicture(page), nativePicture("100"), "100 with the marker over it");
    await page.keyboard.press("x");
    await waitFor(page, "closed");
    checkEqual(await closingLines(page), kClosing, "the closing text after a key on the picture");
  },
  // Focus: the greyed save control is out of the Tab order until there is a
  // picture; after Fechar the focus goes on to "Desenhar de novo", with
  // its outline, rather than to nothing.
  focus: async (browser) => {
    const page = await openPage(browser);
    const ids = [];
    for (let i = 0; i < 10; ++i) {
      await page.keyboard.press("Tab");
      ids.push(await page.evaluate(() => document.activeElement.closest("#console") ? "console" : document.activeElement.id));
    }
    check(!ids.includes("save"), `Tab at the prompt does not stop at the greyed save control: ${ids}`);
    await page.focus(".xterm-helper-textarea");
    await typeLength(page, "100");
    await waitFor(page, "scan ended");
    await page.focus("#close");
    await page.keyboard.press("Enter");
    await waitFor(page, "closed");
    const after = await page.evaluate(() => {
      const e = document.activeElement, style = getComputedStyle(e);
      return { id: e.id, outline: style.outlineStyle === "solid" && parseFloat(style.outlineWidth) >= 2 };
    });
    checkEqual(after, { id: "again", outline: true }, "the focus after Fechar");
  },
  // What the page says of the length: the field and the slider as the link
  // gives it (the shortest decimal of the float the program read), the
  // picture's name in words for a length that is no number, and no legend
  // named where there is none.
  ...Object.fromEntries([
    ["3.98", "?l=3.98", { field: "3.98", valuetext: "3,98 m" }],
    ["300", "?l=300", { field: "300", valuetext: "300 m", slider: Math.log10(300) }],
    ["inf", "?l=inf", { field: "", name: /barra de comprimento infinito/, notName: /Infinity/ }],
    ["nan", "?l=nan", { field: "", name: /não é um número/, notName: /NaN/ }],
    ["no-legend", "?l=100&legenda=0", { field: "100", name: /barra de 100 m/, notName: /legenda/ }],
  ].map(([name, query, want]) => [`length-shown-${name}`, async (browser) => {
    const page = await openPage(browser, { query });
    await waitFor(page, "scan ended");
    const shown = await page.evaluate(() => ({
      field: document.getElementById("length").value,
      valuetext: document.getElementById("slider").getAttribute("aria-valuetext"),
      slider: Number(document.getElementById("slider").value),
      name: document.getElementById("screen").getAttribute("aria-label"),
    }));
    checkEqual(shown.field, want.field, `the length field after ${query}`);
    if (want.valuetext) checkEqual(shown.valuetext, want.valuetext, `the slider's value text after ${query}`);
    if (want.slider) check(Math.abs(shown.slider - want.slider) <= 0.005, `the slider's place after ${query}: ${shown.slider}`);
    if (want.name) check(want.name.test(shown.name), `the picture's name after ${query}: "${shown.name}"`);
    if (want.notName) check(!want.notName.test(shown.name), `the picture's name after ${query}: "${shown.name}"`);
  }])),
  // axe-core finds nothing at the prompt, with a picture, and after the
  // closing text, on a desktop and on a phone; the slider is a target of
  // 24 px at least and the page's icon is its own (no request for one).
  ...Object.fromEntries([[1280, 900, false], [390, 844, true]].map(([width, height, phone]) => [`axe-${width}x${height}`, async (browser) => {
    const page = await openPage(browser, { viewport: { width, height, isMobile: phone, hasTouch: phone } });
    checkEqual(await axeViolations(page), [], "axe's violations at the prompt");
    await page.focus(".xterm-helper-textarea");
    await typeLength(page, "100");
    await waitFor(page, "scan ended");
    checkEqual(await axeViolations(page), [], "axe's violations with a picture");
    await closingText(page);
    checkEqual(await axeViolations(page), [], "axe's violations after the closing text");
    const slider = await page.$eval("#slider", (e) => e.getBoundingClientRect().height);
    check(slider >= 24, `the slider is ${slider} px tall`);
    check(await page.$eval("link[rel=icon]", (e) => e.href.startsWith("data:")), "the page's icon is in the page");
  }])),
  // The page's parts are where they will be before any script has run:
  // the console's box is kept, so nothing moves when the terminal comes.
  "layout-kept": async (browser) => {
    const places = (page) => page.evaluate(() => ["console", "state", "work", "controls"].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return [id, Math.round(r.top), Math.round(r.height)];
    }).map(([id, top, height]) => (id === "console" ? [id, top, height] : [id, top])));
    const bare = await browser.newPage();
    await bare.setJavaScriptEnabled(false);
    await bare.goto(pathToFileURL(pagePath).href);
    const before = await places(bare);
    const page = await openPage(browser);
    checkEqual(await places(page), before, "the places of the page's parts, before its scripts and at the prompt");
  },
  // One file that fetches nothing, and the first prompt shows before the
  // workers' evaluator is started (its module compiled, its workers made).
  "prompt-first": async (browser) => {
    const page = await browser.newPage();
    const requests = [];
    page.on("request", (r) => requests.push(r.url()));
    page.on("pageerror", (e) => check(false, "the page's script failed: " + e.message));
    await page.evaluateOnNewDocument(() => {
      window.made = { workers: [], prompt: Infinity };
      const Real = window.Worker;
      window.Worker = class extends Real {
        constructor(...args) {
          super(...args);
          window.made.workers.push(performance.now());
        }
      };
      const look = () => {
        const rows = document.querySelector(".xterm-rows");
        if (rows && rows.textContent.includes("tela):")) window.made.prompt = performance.now();
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    await page.goto(pathToFileURL(pagePath).href);
    await page.waitForFunction(() => window.made.prompt < Infinity && window.made.workers.length > 0 &&
                               potentialWorkers.figures().ready === potentialWorkers.figures().workers, { timeout: 60000 });
    const made = await page.evaluate(() => window.made);
    check(Math.min(...made.workers) > made.prompt,
          `the first prompt showed at ${made.prompt.toFixed(0)} ms, the first worker was made at ${Math.min(...made.workers).toFixed(0)} ms`);
    const own = pathToFileURL(pagePath).href;
    const others = requests.filter((u) => u !== own && !u.startsWith("blob:") && !u.startsWith("data:"));
    checkEqual(others, [], "what the page fetched beside itself");
    await typeLength(page, "100");
    await waitFor(page, "scan ended");
    checkSame("the canvas", await canvasPicture(page), nativePicture("100"), "100");
  },
};

// The page in its languages: Portuguese where the browser prefers it (the
// tests' browser does), where it prefers neither and where the link says
// lang=pt; English where the browser puts English first or the link says
// lang=en. The lang attribute, the shell's words, the page's own lines and
// the program's messages (a run that asks for a file, which a page never
// writes), the legend's note and the probe's line are in the page's
// language; the course's texts are the course's.
const kLanguages = {
  pt: {
    title: "Potencial de uma barra carregada", close: "Fechar", again: "Desenhar de novo", lines: "Linhas de campo",
    console: "Console do programa", screen: "Gráfico do potencial, ainda sem desenho",
    ended: "Uma tecla (ou Fechar) fecha o gráfico.", named: /^Gráfico do potencial de uma barra de 10 m/,
    said: "potential: não foi possível salvar a imagem em map.png: uma página web não grava arquivos " +
          "(o link da página salva a imagem)",
    hint: "Aponte o gráfico para ler o potencial de um pixel.",
    note: /^preto: índice 0 \(até \d+ V\), 16 \([\d.]+ a [\d.]+ kV\) e 248 a 255 \(a partir de [\d.]+ kV\)$/,
    probe: /^x=150 y=80 \| -?[\d.]+ m ao longo da barra, a 20 m da barra \| V=[\d.e+-]+ V, exato=[\d.e+-]+ V \([\d.e+-]+ %\) \| cor=\d+ \| E=[\d.e+-]+ V\/m a \d+ graus$/,
  },
  en: {
    title: "Potential of a charged bar", close: "Close", again: "Draw again", lines: "Field lines",
    console: "The program's console", screen: "Picture of the potential, not drawn yet",
    ended: "A key (or Close) closes the picture.", named: /^Picture of the potential of a bar of 10 m/,
    said: "potential: cannot save the picture to map.png: a web page writes no files " +
          "(the page's link saves the picture)",
    hint: "Point at the picture to read a pixel's potential.",
    note: /^black: index 0 \(up to \d+ V\), 16 \([\d.]+ to [\d.]+ kV\) and 248 to 255 \(from [\d.]+ kV\)$/,
    probe: /^x=150 y=80 \| -?[\d.]+ m along, 20 m off the bar \| V=[\d.e+-]+ V, exact=[\d.e+-]+ V \([\d.e+-]+ %\) \| cor=\d+ \| E=[\d.e+-]+ V\/m at \d+ deg$/,
  },
};
// A script that has the browser prefer these languages, for openPage's before.
const browserLanguages = (languages) =>
  `Object.defineProperty(navigator, "languages", { get: () => ${JSON.stringify(languages)} });`;
const languageCases = Object.fromEntries([
  ["pt", "", null, "pt"],
  ["neither", "", ["de-DE", "de"], "pt"],
  ["browser-en", "", ["en-US", "en", "pt"], "en"],
  ["link-en", "?lang=en", null, "en"],
  ["link-pt", "?lang=pt", ["en-US", "en"], "pt"],
].map(([name, query, languages, lang]) => [`language-${name}`, async (browser) => {
  const page = await openPage(browser, { query, before: languages ? browserLanguages(languages) : null });
  const want = kLanguages[lang];
  const shell = () => page.evaluate(() => ({
    lang: document.documentElement.lang, title: document.title,
    heading: document.querySelector("h1").textContent, close: document.getElementById("close").textContent,
    again: document.getElementById("again").textContent,
    lines: document.getElementById("field-lines-label").textContent.trim(),
    console: document.getElementById("console").getAttribute("aria-label"),
    screen: document.getElementById("screen").getAttribute("aria-label"),
  }));
  checkEqual(await shell(), { lang, title: want.title, heading: want.title, close: want.close, again: want.again, lines: want.lines,
                              console: want.console, screen: want.screen }, `the page's words (${name})`);
  checkEqual(await page.evaluate(() => potentialPage.consoleLines()), kBanner, `the banner (${name})`);
  await page.evaluate(() => { potentialPage.run(["--png=map.png", "--length=10"]); });
  await waitFor(page, "scan ended");
  check(await page.$eval("#state", (e) => e.textContent) === want.ended, `the state line (${name})`);
  const named = await page.$eval("#screen", (e) => e.getAttribute("aria-label"));
  check(want.named.test(named), `the picture's name (${name}): "${named}"`);
  const note = await page.$eval("#legend-note", (e) => e.textContent);
  check(want.note.test(note), `the legend's note (${name}): "${note}"`);
  checkEqual(await page.$eval("#probe", (e) => e.textContent), want.hint, `the probe's hint (${name})`);
  const at = await pixelPlace(page, 150, 80);
  await page.mouse.move(at.x, at.y);
  await page.waitForFunction(() => potentialPage.probeText().startsWith("x=150 y=80 |"), { timeout: 10000 })
      .catch(() => {});
  const probe = await page.evaluate(() => potentialPage.probeText());
  check(want.probe.test(probe), `the probe's line (${name}): "${probe}"`);
  await page.keyboard.press("q");
  await waitFor(page, "closed");
  await page.waitForFunction(() => potentialPage.consoleLines().some((l) => l.startsWith("potential: ")),
                             { timeout: 10000 }).catch(() => {});
  // The layer says it as the picture closes, before the closing text.
  const lines = await page.evaluate(() => potentialPage.consoleLines());
  checkEqual(lines, [want.said, ...kClosing], `the program's message and the closing text (${name})`);
}]));

const cases = {
  // The banner and prompt as the page shows them, then the echoed line.
  banner: async (browser) => {
    const page = await openPage(browser);
    checkEqual(await page.evaluate(() => potentialPage.consoleLines()), kBanner, "the banner");
    await page.keyboard.type("12x");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("0");
    await page.keyboard.press("Enter");
    await waitFor(page, "scan ended");
    const lines = await page.evaluate(() => potentialPage.consoleLines());
    checkEqual(lines.slice(0, kBanner.length), [...kBanner.slice(0, -1), kBanner.at(-1) + "120"],
               "the banner with the typed length echoed after the prompt");
  },
  // The whole picture for what is typed at the prompt (lines, each with
  // Enter; then Ctrl-D, the end of the input, when asked), against the
  // native program's for that input; and the closing text after a key.
  // Enter alone goes on waiting for the number, on the next line, as scanf
  // does; only the end of the input gives 300 without one.
  ...Object.fromEntries([["pixels-100", ["100"]], ["pixels-65.5", ["65.5"]], ["pixels-letters", ["abc"]],
                        ["pixels-empty-line", ["", "100"]], ["pixels-end-of-input", [], "end"]].map(
      ([name, lines, end]) => [name, async (browser) => {
        const page = await openPage(browser);
        for (const line of lines) await typeLength(page, line);
        if (end) {
          await page.keyboard.down("Control");
          await page.keyboard.press("d");
          await page.keyboard.up("Control");
        }
        await waitFor(page, "scan ended");
        const typed = lines.join("\n"), input = lines.map((l) => l + "\n").join("");
        const t = await page.evaluate(() => potentialPage.times);
        console.log(`${JSON.stringify(input)}: ${(t["scan ended"] - t.line).toFixed(0)} ms from the input to the last column`);
        if (lines.length > 1) {
          const shown = await linesTyped(page, "");
          checkEqual(shown.slice(kBanner.length - 1, kBanner.length - 1 + lines.length), [kBanner.at(-1), ...lines.slice(1)],
                     "the lines typed after the prompt, one under the other");
        }
        const native = nativePicture(typed, input);
        checkSame("the canvas", await canvasPicture(page), native, input);
        checkSame("the saved picture", await savedPicture(page), native, input);
        checkEqual(await closingText(page), kClosing, "the closing text");
        await checkColours(page);
      }])),
  // The line under the canvas for the pixel under the pointer, against the
  // native program's data for that pixel; cleared when the pointer leaves,
  // and still there for the picture the canvas keeps after it is closed.
  "probe-100": async (browser) => {
    // The pointer wanders over the picture while a bar of 10,000 is drawn:
    // the program, asked between and within its columns, still draws every
    // pixel right.
    let page = await openPage(browser);
    const box = await page.evaluate(() => {
      const r = document.getElementById("screen").getBoundingClientRect();
      return { left: r.left, top: r.top, scale: r.width / 320 };
    });
    const over = (x, y) => page.mouse.move(box.left + (x + 0.5) * box.scale, box.top + (y + 0.5) * box.scale);
    checkEqual(await page.evaluate(() => potentialPage.probeText()), "", "the probe before the picture");
    await typeLength(page, "1e4");
    await waitFor(page, "graphics");
    const seen = new Set();
    for (let i = 0; !(await page.evaluate(() => "scan ended" in potentialPage.times)); ++i) {
      await over((i * 37) % 320, (i * 53) % 200);
      seen.add(await page.evaluate(() => potentialPage.probeText()));
      await new Promise((r) => setTimeout(r, 20));
    }
    console.log(`the probe gave ${seen.size} different lines during the drawing`);
    checkSame("the canvas", await canvasPicture(page), nativePicture("1e4"), "1e4");
    await page.close();

    // The line for a pixel of a bar of 100, against the native program's
    // data; cleared when the pointer leaves, and there again for the picture
    // the canvas keeps after it is closed.
    page = await openPage(browser);
    await typeLength(page, "100");
    await waitFor(page, "scan ended");
    const data = nativeData("100");
    // Volts as the line gives them: whole volts, or three digits below 100.
    const near = (shown, v) => Math.abs(shown - v) <= (Math.abs(v) >= 100 ? 0.5 : Math.abs(v) * 5e-3);
    const probe = async (x, y) => {
      await over(x, y);
      await page.waitForFunction((p) => potentialPage.probeText().startsWith(p), { timeout: 10000 },
                                 `x=${x} y=${y} |`).catch(() => {});
      const line = await page.evaluate(() => potentialPage.probeText());
      const want = data.get(`${x},${y}`);
      const m = line.match(/\| V=(-?[\d.e+-]+) V, exato=(-?[\d.e+-]+) V.*\| cor=(\d+) \| E=([\d.e+]+) V\/m a (\d+) graus$/);
      const field = want && Math.hypot(want.ex, want.ey), degrees = want && Math.atan2(want.ey, want.ex) * 180 / Math.PI;
      check(line.startsWith(`x=${x} y=${y} |`) && want && m && near(Number(m[1]), want.v) && near(Number(m[2]), want.exact) &&
            Number(m[3]) === want.cor && Math.abs(Number(m[4]) - field) <= 1e-3 * field &&
            Math.abs(((Number(m[5]) - degrees) % 360 + 540) % 360 - 180) <= 0.5,
            `the probe at (${x},${y}): "${line}", the native program: ${JSON.stringify(want)}`);
    };
    // Above the bar, near its right end just below its row, far left below,
    // far right above.
    for (const [x, y] of [[150, 80], [205, 101], [40, 170], [300, 12]]) await probe(x, y);
    await page.mouse.move(box.left + 160 * box.scale, box.top - 20);  // off the picture
    await page.waitForFunction(() => !potentialPage.probeText().includes("x="), { timeout: 10000 })
        .catch(() => check(false, "the probe's line stays after the pointer has left the picture"));
    await closingText(page);
    await probe(150, 80);
  },
  // The picture of a bar of 3,000 (its drawing takes a few rounds of units
  // of each worker) in each way the page may find its workers.
  ...Object.fromEntries(Object.entries(kWorkerWays).map(([way, w]) => [`pixels-3000-${way}`, async (browser) => {
    const page = await openPage(browser, { before: w.before });
    await typeLength(page, "3000");
    await waitFor(page, "scan ended");
    const f = await page.evaluate(() => potentialWorkers.figures());
    console.log(`${way}: ${JSON.stringify(f)}`);
    check((f.units > 0) === w.used && f.failed === w.failed,
          `the workers ${w.used ? "drew" : "did not draw"}, and then ${w.failed ? "failed" : "did not fail"}: ${JSON.stringify(f)}`);
    checkSame("the canvas", await canvasPicture(page), nativePicture("3000"), "3000");
    checkEqual(await closingText(page), kClosing, "the closing text");
  }])),
  // A key during a long drawing stops it at once, with the workers or
  // without: the scan does not wait for the column being summed, and the
  // workers are handed no more of the picture.
  ...Object.fromEntries([["workers", null, "?workers=2", "1e7"], ["no-worker", kWorkerWays["no-worker"].before, "", "1e6"]].map(
      ([way, before, query, typed]) => [`stop-${way}`, async (browser) => {
    const page = await openPage(browser, { before, query });
    await typeLength(page, typed);
    // Two columns drawn, and with workers each one's first unit back: the
    // units they sum now are a whole unit's time from coming back.
    await page.waitForFunction(() => {
      const f = potentialWorkers.figures();
      return potentialPage.columns >= 2 && f.units >= f.workers;
    }, { timeout: 170000, polling: 5 });
    // The workers' figures when the key comes and when the drawing stops.
    await page.evaluate(() => {
      document.addEventListener("keydown", () => {
        window.atKey = { t: performance.now(), workers: potentialWorkers.figures() };
      }, true);
      const shell = potentialPage.onChange;
      potentialPage.onChange = (what) => {
        if (what === "scan ended") window.atStop = { t: performance.now(), workers: potentialWorkers.figures() };
        shell(what);
      };
    });
    await page.keyboard.press("x");
    await waitFor(page, "scan ended");
    const { atKey, atStop, drawn } = await page.evaluate(() => ({
      atKey: window.atKey, atStop: window.atStop, drawn: potentialPage.columns,
    }));
    console.log(`${way}: the drawing stopped ${(atStop.t - atKey.t).toFixed(1)} ms after the key, ${drawn} columns drawn`);
    check(drawn >= 2 && drawn < 300, `the key stopped the drawing well before its end (${drawn} columns of 318 drawn)`);
    if (way === "workers") {
      const stopped = atStop;
      checkEqual(atStop.workers.units, atKey.workers.units, "the units back between the key and the stop (none: the stop waits for none)");
      check(stopped.workers.busy > 0, `the drawing stopped while its next units were still being summed: ${JSON.stringify(stopped.workers)}`);
      await page.waitForFunction(() => potentialWorkers.figures().busy === 0, { timeout: 170000 });
      const after = await page.evaluate(() => potentialWorkers.figures());
      checkEqual(after.units - stopped.workers.units, stopped.workers.busy, "the units summed after the stop: those handed out before it");
    }
    await waitFor(page, "closed");
    checkEqual(await closingLines(page), kClosing, "the closing text after the one key");
  }])),
  // A key on the picture during the drawing of a bar of 1e7 stops it after
  // the column being drawn and closes the picture; the page answers a
  // script meanwhile. The workers are handed the first two units alone, so
  // that the drawing cannot end before the key, however fast they are.
  "long-bar": async (browser) => {
    const page = await openPage(browser, { before: () => {
      const Real = window.Worker;
      let units = 0;
      window.Worker = class extends Real {
        postMessage(message, transfer) {
          if (message && message.unit && ++units > 2) return;
          super.postMessage(message, transfer);
        }
      };
    } });
    await typeLength(page, "1e7");
    await waitFor(page, "graphics");
    // Until the first column is drawn, timing how soon the page answers (a
    // figure for the log, not a check).
    let slowest = 0;
    for (;;) {
      const t0 = performance.now();
      const columns = await page.evaluate(() => potentialPage.columns);
      slowest = Math.max(slowest, performance.now() - t0);
      if (columns >= 1) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    console.log(`the page answered a script within ${slowest.toFixed(0)} ms while drawing`);
    await page.click("#screen");  // this key on the picture, the others' on the console
    check(await page.evaluate(() => document.activeElement.id === "screen"), "the picture has the keys");
    await page.keyboard.press("x");
    await waitFor(page, "closed");
    const columns = await page.evaluate(() => potentialPage.columns);
    check(columns >= 1 && columns < 318, `the key stopped the drawing (${columns} columns of 318 drawn)`);
    checkEqual(await closingLines(page), kClosing, "the closing text after the one key");
    await checkColours(page);
  },
  ...pageCases,
  ...stayingCases,
  ...languageCases,
};

if (!(name in cases)) {
  console.log(`no case ${name}; the cases: ${Object.keys(cases).join(", ")}`);
  process.exit(2);
}
const browser = await launch(modules);
try {
  await cases[name](browser);
} catch (e) {
  check(false, e.stack || String(e));
} finally {
  await browser.close();
}
process.exit(failures ? 1 : 0);
