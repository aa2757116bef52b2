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
  return { width, height, rgb, index: type === 3 ? out : null };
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
    return readPng(png);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The native program's data for what was typed: "x,y" -> {v, exact, cor}.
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
      const [x, y, v, exact, cor] = row.split(",");
      data.set(`${x},${y}`, { v: Number(v), exact: Number(exact), cor: Number(cor) });
    }
    return data;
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
  page.waitForFunction((w) => w in potentialPage.times, { timeout: 170000 }, what);

async function closingText(page) {
  await page.keyboard.press("q");
  await waitFor(page, "closed");
  // The console still shows the banner until the closing text replaces it.
  await page.waitForFunction((last) => potentialPage.consoleLines().includes(last),
                             { timeout: 10000 }, kClosing[kClosing.length - 1]);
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
  ...Object.fromEntries([["pixels-100", "100"], ["pixels-65.5", "65.5"], ["pixels-letters", "abc"],
                        ["pixels-empty-line", ""]].map(
      ([name, typed]) => [name, async (browser) => {
        const page = await openPage(browser);
        await typeLength(page, typed);
        await waitFor(page, "scan ended");
        const t = await page.evaluate(() => potentialPage.times);
        console.log(`"${typed}": ${(t["scan ended"] - t.line).toFixed(0)} ms from Enter to the last column`);
        const native = nativePicture(typed);
        checkSame("the canvas", await canvasPicture(page), native, typed);
        checkSame("the saved picture", await savedPicture(page), native, typed);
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
      const m = line.match(/\| V=(-?[\d.e+-]+) V, exact=(-?[\d.e+-]+) V.*\| cor=(\d+)$/);
      check(line.startsWith(`x=${x} y=${y} |`) && want && m && near(Number(m[1]), want.v) && near(Number(m[2]), want.exact) &&
            Number(m[3]) === want.cor,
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
