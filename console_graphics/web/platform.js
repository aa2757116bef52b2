// The page's side of the console and graphics layer: the console (an xterm.js
// terminal), the keys typed anywhere in the page, and the canvas that shows
// the screen. The web's terminal, keys and canvas view (terminal_web.cpp,
// keys_web.cpp, canvas_view.cpp) call these; the page's shell gives them its
// elements through potentialPage.start. Each run of the program is a fresh
// instance of its module (potentialPage.run); a new run ends the one before,
// and nothing of the page keeps anything of an ended run (its instance and
// its memory are the engine's to collect): every waiter, timer and screen
// of it is dropped.
"use strict";

var potentialPage = (function () {
  // The VGA text colours, as the console shows them.
  const textColours = [
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
  ];

  let term = null;
  let canvas = null;
  let context = null;
  let keys = [];          // each one key's text, or what one paste gave
  let keyWaiters = [];    // resolvers of nextKey
  let screen = null;      // {heap, rgba, width, height, refresh} while graphics are open
  const times = {};       // performance.now() of the program's milestones
  let probeLine = null;   // the element of the probe's line under the canvas
  let marker = null;      // the element that marks the keyboard's probe over the canvas
  let lines = null;       // the SVG element over the canvas that the program's lines are drawn in
  let painting = 0;       // the number of the painting loop that may go on
  let picture = null;     // the last closed picture: {indices, palette, width, height}

  let keyArrival = null;  // {promise, resolve} of keyArrives

  function pushKey(text) {
    if (!text) return;
    if (keyArrival) keyArrival.resolve();
    keyArrival = null;
    const waiter = keyWaiters.shift();
    if (waiter) waiter(text);
    else keys.push(text);
  }

  // A key of the page outside the console, as the terminal would send it.
  function keyText(e) {
    const named = {
      Enter: "\r", Backspace: "\x7f", Tab: "\t", Escape: "\x1b",
      ArrowUp: "\x1b[A", ArrowDown: "\x1b[B", ArrowRight: "\x1b[C", ArrowLeft: "\x1b[D",
      Home: "\x1b[H", End: "\x1b[F", Insert: "\x1b[2~", Delete: "\x1b[3~",
      PageUp: "\x1b[5~", PageDown: "\x1b[6~",
    };
    if (e.key in named) return named[e.key];
    if (e.key.length === 1) {
      if (e.ctrlKey && /^[a-z]$/i.test(e.key)) return String.fromCharCode(e.key.toUpperCase().charCodeAt(0) - 64);
      return e.key;
    }
    if (/^F\d+$/.test(e.key)) return "\x1b[" + e.key + "~";
    return "";  // a modifier alone, a dead key: not a key
  }

  function paint() {
    if (!screen) return;
    screen.refresh();
    const pixels = new Uint8ClampedArray(screen.heap().buffer, screen.rgba, screen.width * screen.height * 4);
    context.putImageData(new ImageData(pixels.slice(), screen.width, screen.height), 0, 0);
  }

  function paintEachFrame(loop) {
    if (loop !== painting) return;  // a later screen has a loop of its own
    paint();
    if (screen) requestAnimationFrame(function () { paintEachFrame(loop); });
  }

  // The largest whole scale at which the picture fits its place, with what
  // is below it in the place (the probe's line, the legend); narrower than
  // the picture, the place's width (its pixels stay square and crisp). The
  // place is measured without the picture in it, so that the picture's own
  // size (after a larger window) never holds the place open: it grows and
  // shrinks with the window.
  function fitCanvas() {
    const frame = canvas.parentElement, place = frame.parentElement;
    canvas.style.width = canvas.style.height = "0px";
    let below = 0;
    for (const e of place.children) if (e !== frame) below += e.offsetHeight;
    const width = place.clientWidth, height = place.clientHeight - below;
    let scale = Math.floor(Math.min(width / canvas.width, height / canvas.height));
    if (scale < 1) scale = Math.min(1, width / canvas.width);
    canvas.style.width = canvas.width * scale + "px";
    canvas.style.height = canvas.height * scale + "px";
    frame.style.visibility = "visible";
    placeMarker();
  }

  // The keyboard's probe: while the picture has the focus, the arrow keys
  // move a marker over it, a pixel a press (ten with Shift), and the probe's
  // line tells that pixel, as it does for the pointer; the marker is drawn
  // over the canvas, never into its pixels. It starts where the pointer
  // last was on the picture, or in the middle.
  const kArrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  const keyProbe = { x: -1, y: -1 };  // the marked pixel, -1: no marker

  function placeMarker() {
    if (!marker) return;
    marker.hidden = keyProbe.x < 0;
    if (keyProbe.x < 0) return;
    const scale = parseFloat(canvas.style.width) / canvas.width || 1;
    marker.style.left = keyProbe.x * scale + "px";
    marker.style.top = keyProbe.y * scale + "px";
    marker.style.width = marker.style.height = Math.max(1, scale) + "px";
  }

  function moveMarker(e) {
    const [dx, dy] = kArrows[e.key], step = e.shiftKey ? 10 : 1;
    let x = keyProbe.x, y = keyProbe.y;
    if (x < 0) {
      x = probe.x >= 0 ? probe.x : canvas.width >> 1;
      y = probe.y >= 0 ? probe.y : canvas.height >> 1;
    } else {
      x = Math.min(canvas.width - 1, Math.max(0, x + dx * step));
      y = Math.min(canvas.height - 1, Math.max(0, y + dy * step));
    }
    keyProbe.x = probe.x = x;
    keyProbe.y = probe.y = y;
    placeMarker();
    askSoon();
  }

  function hideMarker() {
    if (keyProbe.x < 0) return;
    keyProbe.x = keyProbe.y = -1;
    placeMarker();
    pointerLeft();
  }

  // One turn of the page's event loop without the few milliseconds a timer
  // would wait.
  const channel = new MessageChannel();
  let turnWaiters = [];
  channel.port1.onmessage = function () {
    const waiting = turnWaiters;
    turnWaiters = [];
    for (const w of waiting) w();
  };

  // The probe: while the pointer rests over the picture, the program's line
  // about the pixel under it, by the policy of every view (platform.hpp): a
  // pixel the pointer has come to is described at once (on the page's next
  // turn, so that the moves of one turn ask once), and while it rests there
  // and its column has still to be drawn, again at most every `again`
  // milliseconds, as the layer hands them. The program is asked through a
  // call into it while it waits, which computes that one pixel; the page
  // has no thread for a probe of the program's, so the timer is kept here.
  const probe = {
    ask: null,          // the program's describe, once graphics have opened
    again: Infinity,    // the milliseconds before the same pixel is asked about again
    hint: "",           // what the line shows until the pointer rests on the picture
    x: -1, y: -1,       // the pointer's pixel, -1 off the picture
    asked: { x: -1, y: -1 },  // what the program was last asked about
    settled: false,     // the last answer stays true
    at: -Infinity,      // performance.now() of the last question
    timer: 0,
  };

  function showProbe(text) {
    if (probeLine) probeLine.textContent = text;
  }

  function askSoon() {
    if (!probe.ask || probe.x < 0) return;
    const fresh = probe.x !== probe.asked.x || probe.y !== probe.asked.y;
    if (probe.timer) {
      if (!fresh) return;
      clearTimeout(probe.timer);  // a new pixel comes before a reprobe of the old
      probe.timer = 0;
    } else if (!fresh && probe.settled) {
      return;
    }
    const wait = fresh ? 0 : Math.max(0, probe.at + probe.again - performance.now());
    probe.timer = setTimeout(function () {
      probe.timer = 0;
      if (probe.x < 0) return;
      probe.at = performance.now();
      probe.asked = { x: probe.x, y: probe.y };
      probe.ask(probe.x, probe.y);  // answers through probeLine
      askSoon();
    }, wait);
  }

  function pointerAt(e) {
    if (keyProbe.x >= 0) {
      keyProbe.x = keyProbe.y = -1;  // the pointer's pixel now
      placeMarker();
    }
    const r = canvas.getBoundingClientRect();
    const x = Math.floor((e.clientX - r.left) / r.width * canvas.width);
    const y = Math.floor((e.clientY - r.top) / r.height * canvas.height);
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return pointerLeft();
    probe.x = x;
    probe.y = y;
    askSoon();
  }

  // A touch (or a pen) leaves its pixel's line until the next touch.
  function pointerLeftIfMouse(e) {
    if (e.pointerType === "mouse") pointerLeft();
  }

  function pointerLeft() {
    probe.x = probe.y = -1;
    probe.asked = { x: -1, y: -1 };
    if (probe.timer) clearTimeout(probe.timer);
    probe.timer = 0;
    if (probe.ask) showProbe(probe.hint);
  }

  // The rows the console shows, a line's rows together, the blank lines at
  // the end left out; none before the console has started.
  function shownLines() {
    if (!term) return [];
    const buffer = term.buffer.active, lines = [];
    for (let i = 0; i < term.rows; ++i) {
      const row = buffer.getLine(buffer.viewportY + i);
      if (row.isWrapped && lines.length) lines[lines.length - 1].push(row);
      else lines.push([row]);
    }
    while (lines.length && lines[lines.length - 1].every(function (r) { return r.translateToString(true) === ""; }))
      lines.pop();
    return lines;
  }

  function changed(what) {
    times[what] = performance.now();
    if (api.onChange) api.onChange(what);
  }

  const api = {
    times: times,

    // probeElement: where the probe's line goes, markerElement: the
    // keyboard probe's marker, linesElement: an SVG element over the canvas
    // for the lines the program draws over the picture, each inside the
    // canvas's parent with it (any may be absent).
    start: function (terminal, canvasElement, probeElement, markerElement, linesElement) {
      term = terminal;
      canvas = canvasElement;
      probeLine = probeElement || null;
      marker = markerElement || null;
      lines = linesElement || null;
      canvas.addEventListener("pointermove", pointerAt);
      canvas.addEventListener("pointerdown", pointerAt);
      canvas.addEventListener("pointerleave", pointerLeftIfMouse);
      canvas.addEventListener("blur", hideMarker);
      context = canvas.getContext("2d", { alpha: false });
      context.fillStyle = "#000";
      context.fillRect(0, 0, canvas.width, canvas.height);
      term.onData(pushKey);
      // Tab and Shift+Tab move between the page's parts, never keys for the program.
      term.attachCustomKeyEventHandler(function (e) { return e.key !== "Tab"; });
      document.addEventListener("keydown", function (e) {
        if (e.key === "Tab") return;
        if (term.element && term.element.contains(e.target)) return;  // the console's own
        const tag = e.target && e.target.tagName;
        if (/^(INPUT|TEXTAREA|SELECT)$/.test(tag)) return;  // typing of the page's own
        if (/^(A|BUTTON)$/.test(tag) && (e.key === "Enter" || e.key === " ")) return;  // activating it
        if (e.target === canvas && e.key in kArrows && !e.altKey && !e.ctrlKey && !e.metaKey) {
          e.preventDefault();
          moveMarker(e);
          return;
        }
        const text = keyText(e);
        if (!text) return;
        e.preventDefault();
        pushKey(text);
      });
      window.addEventListener("resize", fitCanvas);
      fitCanvas();
    },

    textColours: textColours,

    write: function (text) { term.write(text); },
    clear: function () { term.write("\x1b[H\x1b[2J"); },

    // Asked once before each column of the drawing (and while waiting for one).
    keyWaiting: function () { api.polls++; return keys.length > 0; },
    polls: 0,
    // Told once for each column of the screen the program has drawn.
    columnDrawn: function () { api.columns++; },
    columns: 0,
    // The next key; asked for while the screen is open, it is the key that
    // ends the drawing's wait.
    nextKey: function () {
      // The finished screen is painted at once, not at the next frame.
      if (screen && !("scan ended" in times)) {
        paint();
        changed("scan ended");
      }
      if (keys.length) return Promise.resolve(keys.shift());
      if (!screen && !("prompt" in times)) changed("prompt");  // waiting for the first key typed
      return new Promise(function (resolve) { keyWaiters.push(resolve); });
    },
    // Resolves once a key is waiting (at once when one is).
    keyArrives: function () {
      if (keys.length) return Promise.resolve();
      if (!keyArrival) {
        let resolve;
        const promise = new Promise(function (r) { resolve = r; });
        keyArrival = { promise: promise, resolve: resolve };
      }
      return keyArrival.promise;
    },
    // For scripts and tests: a key as if typed.
    type: pushKey,

    yieldToPage: function () {
      return new Promise(function (resolve) {
        turnWaiters.push(resolve);
        channel.port2.postMessage(0);
      });
    },

    // describe(x, y): asks the program about a pixel (null: no probe); the
    // answer comes through probeLine, hint shows until the pointer rests on
    // the picture, and againMs is the probe's interval for the same pixel.
    // refresh(): has the program make the RGBA pixels afresh from its
    // screen, before each painting. indices, palette: where the screen's
    // palette indices (made afresh with the RGBA pixels) and the palette's
    // 256 RGB colours are.
    openScreen: function (heap, rgba, width, height, describe, refresh, hint, againMs, indices, palette) {
      screen = { heap: heap, rgba: rgba, width: width, height: height, refresh: refresh,
                 indices: indices, palette: palette };
      probe.ask = describe;
      probe.again = againMs;
      probe.hint = hint;
      if (probe.ask) {
        if (probe.x >= 0) askSoon();
        else showProbe(probe.hint);
      }
      changed("graphics");
      const loop = ++painting;
      requestAnimationFrame(function () { paintEachFrame(loop); });
    },
    closeScreen: function () {
      paint();
      picture = screenPicture();
      screen = null;
      changed("closed");
    },
    graphicsOpen: function () { return screen !== null; },

    mark: changed,

    // The lines the program draws over the picture, in screen pixels (the
    // SVG element's viewBox is the screen's): equipotentials (x0, y0, x1,
    // y1 a segment), field lines the same way, arrowheads (the x and y of
    // the tip and the two other corners), and a note; over the canvas,
    // never into its pixels.
    overlay: function (equipotentials, fieldLines, heads, note) { drawLines(equipotentials, fieldLines, heads, note); },

    // The program's line about the pixel it was asked about (empty: none);
    // settled: it stays true, the pixel need not be asked about again.
    probeLine: function (text, settled) {
      probe.settled = settled;
      if (probe.x < 0) return;  // the pointer has left meanwhile
      showProbe(text || probe.hint);
    },
    // For scripts and tests: the probe's line as the page shows it.
    probeText: function () { return probeLine ? probeLine.textContent : ""; },

    // For scripts and tests: the lines the console shows, top to bottom (a
    // line that a narrow console wraps is one line here, as it was
    // written), and the colour number of the text of a line's character
    // (-1: the ordinary colour).
    consoleLines: function () {
      return shownLines().map(function (rows) {
        return rows.map(function (row, i) { return row.translateToString(i === rows.length - 1); }).join("");
      });
    },
    cellColour: function (line, column) {
      const rows = shownLines()[line];
      const row = rows[Math.floor(column / term.cols)];
      const cell = row && row.getCell(column % term.cols);
      return cell && cell.isFgPalette() ? cell.getFgColor() : -1;
    },

    // The picture as an indexed PNG file, from the screen's palette indices
    // and the palette (the canvas cannot tell its blacks apart), saved
    // through a link of its own; resolves when it is handed to the browser.
    savePicture: async function () {
      const p = screen ? screenPicture() : picture;
      if (!p) return;
      const file = await indexedPng(p);
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob([file], { type: "image/png" }));
      link.download = "potential.png";
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(function () { URL.revokeObjectURL(link.href); }, 60000);
    },

    // The legend as the program gives it, before the screen opens: whether
    // it is wanted, its labels (legendLabel: one place along the bar of the
    // 256 indices and its text) and its note.
    legend: { shown: false, labels: [], note: "" },
    startLegend: function (shown) { api.legend = { shown: shown, labels: [], note: "" }; },
    legendLabel: function (at, text) { api.legend.labels.push({ at: at, text: text }); },
    legendNote: function (text) { api.legend.note = text; },
    // The palette's 256 colours as [r, g, b], once a screen has opened.
    palette: function () {
      const p = screen ? screenPicture() : picture;
      if (!p) return null;
      const colours = [];
      for (let i = 0; i < 256; ++i) colours.push([...p.palette.subarray(i * 3, i * 3 + 3)]);
      return colours;
    },

    // The number the program made of what it read (null: nothing read yet).
    numberRead: function (value) { api.number = value; changed("number read"); },
    number: null,
    // The key's text that page_next_text has made room for.
    held: "",

    run: startRun,
    runs: 0,  // how many runs have started
    setProgram: function (factory, wasm, options) { program = { factory: factory, wasm: wasm, options: options }; },
  };

  // ---- The lines over the picture ----------------------------------------------

  function drawLines(equipotentials, fieldLines, heads, note) {
    if (!lines) return;
    const n = (v) => Math.round(v * 100) / 100;
    const segments = (a) => {
      let d = "";
      for (let i = 0; i + 3 < a.length; i += 4) d += `M${n(a[i])} ${n(a[i + 1])}L${n(a[i + 2])} ${n(a[i + 3])}`;
      return d;
    };
    let triangles = "";
    for (let i = 0; i + 5 < heads.length; i += 6)
      triangles += `M${n(heads[i])} ${n(heads[i + 1])}L${n(heads[i + 2])} ${n(heads[i + 3])}L${n(heads[i + 4])} ${n(heads[i + 5])}Z`;
    const field = segments(fieldLines) + triangles;
    // White equipotentials; the field lines black on a white casing, their
    // arrowheads filled.
    lines.innerHTML =
        `<path d="${segments(equipotentials)}" stroke="#fff" stroke-width="1" fill="none"/>` +
        `<path d="${field}" stroke="#fff" stroke-width="3.5" stroke-linejoin="round" fill="none"/>` +
        `<path d="${segments(fieldLines)}" stroke="#000" stroke-width="1.5" fill="none"/>` +
        `<path d="${triangles}" stroke="#000" stroke-width="1.5" stroke-linejoin="round" fill="#000"/>` +
        (note ? `<text x="160" y="12" text-anchor="middle">${note.replace(/&/g, "&amp;").replace(/</g, "&lt;")}</text>` : "");
  }

  // ---- The saved picture -------------------------------------------------------

  // The screen's indices and palette now (the program makes them afresh).
  function screenPicture() {
    screen.refresh();
    const heap = screen.heap();
    return {
      width: screen.width, height: screen.height,
      indices: heap.slice(screen.indices, screen.indices + screen.width * screen.height),
      palette: heap.slice(screen.palette, screen.palette + 256 * 3),
    };
  }

  const crcTable = (function () {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();

  function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  // An 8-bit indexed PNG of the picture, its palette of 256 colours; each
  // row unfiltered, the whole compressed by the browser (zlib's format).
  async function indexedPng(p) {
    const raw = new Uint8Array((p.width + 1) * p.height);
    for (let y = 0; y < p.height; ++y) raw.set(p.indices.subarray(y * p.width, (y + 1) * p.width), y * (p.width + 1) + 1);
    const stream = new Blob([raw]).stream().pipeThrough(new CompressionStream("deflate"));
    const data = new Uint8Array(await new Response(stream).arrayBuffer());
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, p.width);
    view.setUint32(4, p.height);
    header.set([8, 3, 0, 0, 0], 8);  // 8 bits, indexed, deflate, no filter choice, no interlace
    const chunks = [["IHDR", header], ["PLTE", p.palette], ["IDAT", data], ["IEND", new Uint8Array(0)]];
    const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10])];
    for (const [type, body] of chunks) {
      const chunk = new Uint8Array(12 + body.length);
      const v = new DataView(chunk.buffer);
      v.setUint32(0, body.length);
      for (let i = 0; i < 4; ++i) chunk[4 + i] = type.charCodeAt(i);
      chunk.set(body, 8);
      v.setUint32(8 + body.length, crc32(chunk.subarray(4, 8 + body.length)));
      parts.push(chunk);
    }
    return new Blob(parts);
  }

  // ---- Runs ----------------------------------------------------------------------

  // The program's module: its factory (a modularised build), its WebAssembly
  // compiled once for every run, and the options each instance gets.
  let program = null;
  let compiled = null;

  // Ends the run in progress: whatever it waits for (a key, a turn) never
  // comes, so it stays suspended until it is collected; and forgets what the
  // page kept of it.
  function endRun() {
    if (typeof potentialWorkers !== "undefined") potentialWorkers.abandon();
    keys = [];
    keyWaiters = [];
    keyArrival = null;
    turnWaiters = [];
    screen = null;
    ++painting;
    picture = null;
    for (const what in times) delete times[what];
    api.polls = 0;
    api.columns = 0;
    api.number = null;
    api.held = "";
    if (probe.timer) clearTimeout(probe.timer);
    probe.timer = 0;
    probe.ask = null;
    probe.again = Infinity;
    probe.asked = { x: -1, y: -1 };
    probe.settled = false;
    probe.at = -Infinity;
    showProbe("");
    if (lines) lines.innerHTML = "";
  }

  // A fresh run of the program with these command-line arguments, the run
  // in progress ended first; the console starts afresh.
  function startRun(args) {
    const first = !compiled;
    endRun();
    if (!first) term.write("\x1bc");
    if (!compiled) compiled = WebAssembly.compile(program.wasm);
    const run = ++api.runs;
    // A run ended before its instance is there never starts.
    const module = Object.assign({}, program.options, {
      arguments: args || [],
      instantiateWasm: function (imports, receive) {
        compiled.then(function (m) { return api.runs === run ? WebAssembly.instantiate(m, imports) : null; })
            .then(function (instance) { if (instance && api.runs === run) receive(instance); });
        return {};
      },
    });
    changed("run");
    return program.factory(module);
  }

  return api;
})();
