// Drives the web page in headless Chromium, opened from file://, as a user
// would: types at the console, waits for the picture, presses keys, and
// compares what the page shows with the native program.
//
//   node page_test.mjs CASE PAGE NATIVE_PROGRAM NPM_MODULES
// CASE is one of the names in `cases` below. Ends with status 0 when every
// check holds, 1 otherwise (each failed check on its own line).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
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

// An 8-bit indexed PNG as its palette and one index a pixel.
function readIndexedPng(file) {
  const data = readFileSync(file);
  let offset = 8, width = 0, height = 0, palette = null;
  const idat = [];
  while (offset < data.length) {
    const length = data.readUInt32BE(offset), type = data.toString("latin1", offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 3 || body[12] !== 0) throw new Error(`${file}: not 8-bit indexed`);
    } else if (type === "PLTE") palette = body;
    else if (type === "IDAT") idat.push(body);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const index = new Uint8Array(width * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (width + 1)], row = raw.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    for (let x = 0; x < width; ++x) {
      const a = x > 0 ? index[y * width + x - 1] : 0, b = y > 0 ? index[(y - 1) * width + x] : 0;
      const c = x > 0 && y > 0 ? index[(y - 1) * width + x - 1] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      index[y * width + x] = (row[x] + predicted) & 255;
    }
  }
  return { width, height, palette, index };
}

// The native program's picture for what was typed.
function nativePicture(typed) {
  const dir = mkdtempSync(join(tmpdir(), "potential-native-"));
  try {
    const png = join(dir, "native.png");
    execFileSync(native, [], {
      input: typed + "\n", stdio: ["pipe", "ignore", "inherit"],
      env: { ...process.env, POTENTIAL_PNG: png, POTENTIAL_VIEW: "none" },
    });
    return readIndexedPng(png);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function openPage(browser) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => check(false, "the page's script failed: " + e.message));
  await page.goto(pathToFileURL(pagePath).href);
  await page.waitForFunction(() => potentialPage.consoleLines().some((l) => l.endsWith("tela):")),
                             { timeout: 60000 });
  return page;
}

async function typeLength(page, text) {
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

const waitFor = (page, what) =>
  page.waitForFunction((w) => w in potentialPage.times, { timeout: 240000 }, what);

async function closingText(page) {
  await page.keyboard.press("q");
  await waitFor(page, "closed");
  await page.waitForFunction((n) => potentialPage.consoleLines().length >= n, { timeout: 10000 },
                             kClosing.length);
  return page.evaluate(() => potentialPage.consoleLines());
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

// Every canvas pixel against the native picture's index through its palette.
async function checkPicture(page, typed) {
  const expected = nativePicture(typed);
  const rgba = Buffer.from(await page.evaluate(() => {
    const c = document.getElementById("screen");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let s = "";
    for (let i = 0; i < d.length; ++i) s += String.fromCharCode(d[i]);
    return btoa(s);
  }), "base64");
  check(expected.width === 320 && expected.height === 200, "the native picture is 320 x 200");
  const wrong = [];
  for (let i = 0; i < expected.index.length; ++i) {
    const p = expected.index[i] * 3;
    const want = [expected.palette[p], expected.palette[p + 1], expected.palette[p + 2], 255];
    const got = [...rgba.subarray(i * 4, i * 4 + 4)];
    if (want.some((v, k) => v !== got[k])) wrong.push(`(${i % 320},${Math.floor(i / 320)}) ${got} not ${want}`);
  }
  check(wrong.length === 0, `${wrong.length} canvas pixels differ from the native picture for "${typed}", e.g. ` +
                            wrong.slice(0, 5).join("; "));
}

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
  // The whole picture for a length, and the closing text after a key.
  ...Object.fromEntries([["pixels-100", "100"], ["pixels-65.5", "65.5"], ["pixels-letters", "abc"]].map(
      ([name, typed]) => [name, async (browser) => {
        const page = await openPage(browser);
        await typeLength(page, typed);
        await waitFor(page, "scan ended");
        const t = await page.evaluate(() => potentialPage.times);
        console.log(`"${typed}": ${(t["scan ended"] - t.line).toFixed(0)} ms from Enter to the last column`);
        await checkPicture(page, typed);
        checkEqual(await closingText(page), kClosing, "the closing text");
        await checkColours(page);
      }])),
  // A key on the picture during the drawing of a bar of 1e6 stops it after
  // the column being drawn and closes the picture; the page answers a
  // script meanwhile.
  "long-bar": async (browser) => {
    const page = await openPage(browser);
    await typeLength(page, "1e6");
    await waitFor(page, "graphics");
    // Until the second column has been asked for, timing how soon the page
    // answers (a figure for the log, not a check).
    let slowest = 0;
    for (;;) {
      const t0 = performance.now();
      const polls = await page.evaluate(() => potentialPage.polls);
      slowest = Math.max(slowest, performance.now() - t0);
      if (polls >= 2) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    console.log(`the page answered a script within ${slowest.toFixed(0)} ms while drawing`);
    await page.click("#screen");  // this key on the picture, the others' on the console
    check(await page.evaluate(() => document.activeElement.id === "screen"), "the picture has the keys");
    await page.keyboard.press("x");
    await waitFor(page, "closed");
    const polls = await page.evaluate(() => potentialPage.polls);
    check(polls >= 2 && polls <= 318, `the key stopped the drawing (${polls - 1} columns of 318 drawn)`);
    await page.waitForFunction((n) => potentialPage.consoleLines().length >= n, { timeout: 10000 },
                               kClosing.length);
    checkEqual(await page.evaluate(() => potentialPage.consoleLines()), kClosing,
               "the closing text after the one key");
    await checkColours(page);
  },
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
