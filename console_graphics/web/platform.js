// The page's side of the console and graphics layer: the console (an xterm.js
// terminal), the keys typed anywhere in the page, and the canvas that shows
// the screen. The web's terminal, keys and canvas view (terminal_web.cpp,
// keys_web.cpp, canvas_view.cpp) call these; the page's shell gives them its
// elements through potentialPage.start.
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

  function pushKey(text) {
    if (!text) return;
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

  function paintEachFrame() {
    paint();
    if (screen) requestAnimationFrame(paintEachFrame);
  }

  // The largest whole scale at which the picture fits its place, with the
  // probe's line below it.
  function fitCanvas() {
    const place = canvas.parentElement;
    const height = place.clientHeight - (probeLine ? probeLine.offsetHeight : 0);
    const scale = Math.max(1, Math.floor(Math.min(place.clientWidth / canvas.width, height / canvas.height)));
    canvas.style.width = canvas.width * scale + "px";
    canvas.style.height = canvas.height * scale + "px";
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
  // about the pixel under it, by the desktop views' policy (probe.hpp): a
  // pixel the pointer has come to is described at once (on the page's next
  // turn, so that the moves of one turn ask once), and while it rests there
  // and its column has still to be drawn, again at most every kAgainMs. The
  // program is asked through a call into it while it waits, which computes
  // that one pixel; the page has no thread for a probe of the program's, so
  // the timer is kept here.
  const kAgainMs = 250;
  const probe = {
    ask: null,          // the program's describe, once graphics have opened
    x: -1, y: -1,       // the pointer's pixel, -1 off the picture
    asked: { x: -1, y: -1 },  // what the program was last asked about
    settled: false,     // the last answer stays true
    at: -Infinity,      // performance.now() of the last question
    timer: 0,
  };
  const kProbeHint = "Aponte o gráfico para ler o potencial de um pixel.";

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
    const wait = fresh ? 0 : Math.max(0, probe.at + kAgainMs - performance.now());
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
    const r = canvas.getBoundingClientRect();
    const x = Math.floor((e.clientX - r.left) / r.width * canvas.width);
    const y = Math.floor((e.clientY - r.top) / r.height * canvas.height);
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return pointerLeft();
    probe.x = x;
    probe.y = y;
    askSoon();
  }

  function pointerLeft() {
    probe.x = probe.y = -1;
    probe.asked = { x: -1, y: -1 };
    if (probe.timer) clearTimeout(probe.timer);
    probe.timer = 0;
    if (probe.ask) showProbe(kProbeHint);
  }

  function changed(what) {
    times[what] = performance.now();
    if (api.onChange) api.onChange(what);
  }

  const api = {
    times: times,

    // probeElement: where the probe's line goes (may be absent).
    start: function (terminal, canvasElement, probeElement) {
      term = terminal;
      canvas = canvasElement;
      probeLine = probeElement || null;
      canvas.addEventListener("pointermove", pointerAt);
      canvas.addEventListener("pointerdown", pointerAt);
      canvas.addEventListener("pointerleave", pointerLeft);
      context = canvas.getContext("2d", { alpha: false });
      context.fillStyle = "#000";
      context.fillRect(0, 0, canvas.width, canvas.height);
      term.onData(pushKey);
      document.addEventListener("keydown", function (e) {
        if (term.element && term.element.contains(e.target)) return;  // the console's own
        const tag = e.target && e.target.tagName;
        if (/^(INPUT|TEXTAREA|SELECT)$/.test(tag)) return;  // typing of the page's own
        if (/^(A|BUTTON)$/.test(tag) && (e.key === "Enter" || e.key === " ")) return;  // activating it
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
    // The next key; asked for while the screen is open, it is the key that
    // ends the drawing's wait.
    nextKey: function () {
      if (screen && !("scan ended" in times)) changed("scan ended");
      if (keys.length) return Promise.resolve(keys.shift());
      return new Promise(function (resolve) { keyWaiters.push(resolve); });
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
    // answer comes through probeLine. refresh(): has the program make the
    // RGBA pixels afresh from its screen, before each painting.
    openScreen: function (heap, rgba, width, height, describe, refresh) {
      screen = { heap: heap, rgba: rgba, width: width, height: height, refresh: refresh };
      probe.ask = describe;
      if (probe.ask) {
        if (probe.x >= 0) askSoon();
        else showProbe(kProbeHint);
      }
      changed("graphics");
      requestAnimationFrame(paintEachFrame);
    },
    closeScreen: function () {
      paint();
      screen = null;
      changed("closed");
    },
    graphicsOpen: function () { return screen !== null; },

    mark: changed,

    // The program's line about the pixel it was asked about (empty: none);
    // settled: it stays true, the pixel need not be asked about again.
    probeLine: function (text, settled) {
      probe.settled = settled;
      if (probe.x < 0) return;  // the pointer has left meanwhile
      showProbe(text || kProbeHint);
    },
    // For scripts and tests: the probe's line as the page shows it.
    probeText: function () { return probeLine ? probeLine.textContent : ""; },

    // For scripts and tests: the lines the console shows, top to bottom, and
    // the colour number of a cell's text there (-1: the ordinary colour).
    consoleLines: function () {
      const buffer = term.buffer.active, lines = [];
      for (let i = 0; i < term.rows; ++i) lines.push(buffer.getLine(buffer.viewportY + i).translateToString(true));
      while (lines.length && lines[lines.length - 1] === "") lines.pop();
      return lines;
    },
    cellColour: function (row, column) {
      const buffer = term.buffer.active;
      const cell = buffer.getLine(buffer.viewportY + row).getCell(column);
      return cell.isFgPalette() ? cell.getFgColor() : -1;
    },

    // The picture as a PNG file.
    savePicture: function (link) {
      link.href = canvas.toDataURL("image/png");
    },
  };
  return api;
})();
