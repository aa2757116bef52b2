// The page's side of the console and graphics layer: the console (an xterm.js
// terminal), the keys typed anywhere in the page, and the canvas that shows
// the screen. console_graphics_web.cpp calls these; the page's shell gives
// them its elements through potentialPage.start.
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
  let screen = null;      // {heap, rgba, width, height} while graphics are open
  const times = {};       // performance.now() of the program's milestones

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
    const pixels = new Uint8ClampedArray(screen.heap().buffer, screen.rgba, screen.width * screen.height * 4);
    context.putImageData(new ImageData(pixels.slice(), screen.width, screen.height), 0, 0);
  }

  function paintEachFrame() {
    paint();
    if (screen) requestAnimationFrame(paintEachFrame);
  }

  // The largest whole scale at which the picture fits its place.
  function fitCanvas() {
    const place = canvas.parentElement;
    const scale = Math.max(1, Math.floor(Math.min(place.clientWidth / canvas.width, place.clientHeight / canvas.height)));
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

  function changed(what) {
    times[what] = performance.now();
    if (api.onChange) api.onChange(what);
  }

  const api = {
    times: times,

    start: function (terminal, canvasElement) {
      term = terminal;
      canvas = canvasElement;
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
    nextKey: function () {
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

    openScreen: function (heap, rgba, width, height) {
      screen = { heap: heap, rgba: rgba, width: width, height: height };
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
