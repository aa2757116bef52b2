// The page around the program: the console's terminal fitted to its box,
// the state line, the legend under the picture, the picture's accessible
// name, the length field and slider, the link with the length, and the
// controls that close the picture, draw again and save it. Each drawing is
// a run of the program (potentialPage.run), given the length as its
// command line would give it (--length), or asking for it in the console.
// The workers' evaluator starts once the first prompt shows. Its words
// are in the page's language (language.js), as the program's messages are.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const _ = potentialLanguage.message, format = potentialLanguage.format;
  const c = potentialPage.textColours;
  const kFontSize = 15, kLeastFontSize = 12;
  const term = new Terminal({
    cols: 80, rows: 14, convertEol: true, cursorBlink: true, scrollback: 200, screenReaderMode: true,
    fontFamily: "'DejaVu Sans Mono', 'Cascadia Mono', Menlo, Consolas, monospace", fontSize: kFontSize,
    theme: {
      background: c[0], foreground: c[7], cursor: c[7],
      black: c[0], blue: c[1], green: c[2], cyan: c[3], red: c[4], magenta: c[5], yellow: c[6], white: c[7],
      brightBlack: c[8], brightBlue: c[9], brightGreen: c[10], brightCyan: c[11], brightRed: c[12],
      brightMagenta: c[13], brightYellow: c[14], brightWhite: c[15],
    },
  });
  const consoleBox = $("console");
  term.open(consoleBox);
  term.textarea.setAttribute("aria-label", _("The program's console: type here"));

  // The console's font shrinks until 80 columns fit its width, but never
  // below a size that reads well; narrower still, the console has the
  // columns that fit, and the program's lines wrap in it as in any narrow
  // terminal. Its height is the box's (kept by the page's style from the
  // start): the rows that fit in it.
  function fitConsole() {
    const shown = term.element.querySelector(".xterm-screen");
    const cell = () => {
      const r = shown.getBoundingClientRect();
      return { width: r.width / term.cols, height: r.height / term.rows };
    };
    const room = consoleBox.clientWidth - 12, tall = consoleBox.clientHeight - 6;
    let size = term.options.fontSize;
    for (let i = 0; i < 8; ++i) {
      const next = Math.max(kLeastFontSize,
                            Math.min(kFontSize, Math.floor(size * room / (cell().width * 80) * 4) / 4));
      if (next === size) break;
      size = next;
      term.options.fontSize = size;
    }
    const { width, height } = cell();
    const cols = Math.max(20, Math.min(80, Math.floor(room / width)));
    const rows = Math.max(4, Math.floor(tall / height));
    if (cols !== term.cols || rows !== term.rows) term.resize(cols, rows);
  }

  potentialPage.start(term, $("screen"), $("probe"), $("marker"), $("lines"));
  fitConsole();
  window.addEventListener("resize", fitConsole);
  term.focus();

  const state = $("state"), save = $("save"), close = $("close"), again = $("again");
  const lengthField = $("length"), slider = $("slider"), canvas = $("screen");
  const params = new URLSearchParams(location.search);
  const legendWanted = params.get("legenda") !== "0";
  const fieldLines = $("field-lines");  // --field-lines
  fieldLines.checked = params.get("linhas") === "1";
  let given = null;  // the length of this run as given to it, or null: typed in the console

  // ---- Lengths -------------------------------------------------------------------

  // A length in words: "300 m", or what a length that is not finite is.
  function metres(v) {
    if (Number.isFinite(v)) {
      return new Intl.NumberFormat(potentialLanguage.numbers, { maximumSignificantDigits: 7 }).format(v) + " m";
    }
    return Number.isNaN(v) ? _("undefined (not a number)") : v > 0 ? _("infinite") : _("minus infinity");
  }
  // "of 300 m", "of infinite length": of a bar.
  function ofLength(v) {
    if (Number.isFinite(v)) return format(_("of %s"), metres(v));
    return Number.isNaN(v) ? _("of undefined length (not a number)")
                           : v > 0 ? _("of infinite length") : _("of minus infinite length");
  }

  // The shortest decimal that reads back as the same 32-bit float (the
  // program's length is one): 3.98, not 3.9800000190734863.
  function shortest(v) {
    if (Object.is(v, -0)) return "-0";
    for (let digits = 1; digits < 10; ++digits) {
      const d = Number(v.toPrecision(digits));
      if (Math.fround(d) === v) return String(d);
    }
    return String(v);
  }

  // The slider's place for a length, and back: 1 m to 1e6 m, logarithmic.
  const sliderOf = (v) => Math.min(6, Math.max(0, Math.log10(v)));
  const sliderLength = (s) => String(Number((10 ** Number(s)).toPrecision(3)));

  // ---- Runs ----------------------------------------------------------------------

  // A drawing of this length (text as typed in the field), or the dialogue
  // asking for one (null).
  function draw(length) {
    given = length;
    const args = legendWanted ? [] : ["--no-legend"];
    if (fieldLines.checked) args.push("--field-lines");
    if (length !== null) args.push("--length=" + length);
    potentialPage.run(args);
  }

  // The slider draws at most once a frame, the last place it was dragged to.
  let pending = null;
  function drawSoon(length) {
    if (pending === null) requestAnimationFrame(() => { const l = pending; pending = null; draw(l); });
    pending = length;
  }

  // The length of this run's picture: the one the program read (null until
  // it has read one).
  const lengthRead = () => potentialPage.number;

  // The length this run's link gives: as it was given to the run, else the
  // one the program read.
  function thisLength() {
    if (given !== null) return given;
    return lengthRead() !== null ? String(lengthRead()) : null;
  }

  function describePicture(what) {
    const labels = potentialPage.legend.labels;
    const scale = labels.length >= 2 ? format(_("colours from %s to %s"), labels[0].text, labels.at(-1).text)
                                     : _("colours");
    const name = potentialPage.legend.shown
      ? _("Picture of the potential of a bar %s at the middle of the screen, %s: %s, as the legend below says.")
      : _("Picture of the potential of a bar %s at the middle of the screen, %s: %s.");
    canvas.setAttribute("aria-label", format(name, ofLength(lengthRead()), what, scale));
  }

  // The workers' evaluator, once the first prompt has been shown (or the
  // first run has its length without one).
  const startWorkers = () => potentialWorkers.start(potentialFiles["evaluator.wasm"]);

  potentialPage.onChange = function (what) {
    if (what === "run") {
      state.textContent = given === null ? _("Type the bar's length in the console and Enter.") : _("Drawing…");
      save.disabled = true;
      close.hidden = true;
      again.hidden = true;
    } else if (what === "prompt") {
      // Once the console has taken the prompt (the write's callback) and
      // shown it (its next frame, and one more).
      term.write("", () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(startWorkers))));
    } else if (what === "number read") {
      startWorkers();
      const l = lengthRead();
      if (given !== null) state.textContent = format(_("Drawing the bar %s…"), ofLength(l));
      if (document.activeElement !== lengthField) lengthField.value = Number.isFinite(l) ? shortest(l) : "";
      if (document.activeElement !== slider) {
        if (l > 0 && Number.isFinite(l)) slider.value = sliderOf(l);
        slider.setAttribute("aria-valuetext", metres(l));
      }
    } else if (what === "graphics") {
      state.textContent = _("Drawing… a key (or Close) stops the drawing.");
      save.disabled = false;
      close.hidden = false;
      describePicture(_("being drawn"));
      showLegend();
      // The picture in view as it is drawn (on a low screen it is below the
      // console), but for a drag of the slider, which stays under the finger.
      const frame = $("frame"), r = frame.getBoundingClientRect();
      if ((r.top < 0 || r.bottom > innerHeight) && document.activeElement !== slider) frame.scrollIntoView({ block: "start" });
    } else if (what === "scan ended") {
      state.textContent = _("A key (or Close) closes the picture.");
      describePicture(_("complete"));
    } else if (what === "closed") {
      state.textContent = _("The end. Draw again, or change the length.");
      again.hidden = false;
      // Fechar goes: the focus it had goes on to what comes in its place.
      if (document.activeElement === close) again.focus();
      close.hidden = true;
    }
  };

  close.addEventListener("click", () => potentialPage.type("\r"));
  again.addEventListener("click", () => { draw(null); term.focus(); });
  // The field's length, once for one action: Enter after an edit is both a
  // change and a submit, in the same task; a second Enter draws again.
  let fieldDrawn = null;  // the field's text drawn in this task
  function drawField() {
    const text = lengthField.value;
    if (text === "" || text === fieldDrawn) return;
    fieldDrawn = text;
    setTimeout(() => { fieldDrawn = null; });
    draw(text);
  }
  $("length-form").addEventListener("submit", (e) => {
    e.preventDefault();
    drawField();
  });
  lengthField.addEventListener("change", drawField);
  slider.addEventListener("input", () => {
    lengthField.value = sliderLength(slider.value);
    slider.setAttribute("aria-valuetext", metres(Number(lengthField.value)));
    drawSoon(lengthField.value);
  });
  slider.setAttribute("aria-valuetext", metres(Number(sliderLength(slider.value))));
  // The picture shown drawn again, with its field lines or without.
  fieldLines.addEventListener("change", () => draw(thisLength()));

  // ---- The link ------------------------------------------------------------------

  function link() {
    const url = new URL(location.href);
    url.search = "";
    url.hash = "";
    const l = thisLength();
    if (l !== null) url.searchParams.set("l", l);
    if (!legendWanted) url.searchParams.set("legenda", "0");
    if (fieldLines.checked) url.searchParams.set("linhas", "1");
    if (params.has("lang")) url.searchParams.set("lang", potentialLanguage.lang);
    return url.href;
  }

  $("copy").addEventListener("click", async () => {
    const made = $("link-made"), href = link();
    try {
      await navigator.clipboard.writeText(href);
      made.textContent = format(_("Link copied: %s"), href);
    } catch (e) {
      made.textContent = format(_("Link: %s"), href);
    }
  });

  // Greyed (and out of the Tab order) until a run has a picture to save.
  save.addEventListener("click", () => potentialPage.savePicture());

  // ---- The legend ----------------------------------------------------------------

  // The bar of the 256 indices at the picture's width and place (its 256
  // pixels in the middle of the 320), and the program's labels and note
  // under it.
  function showLegend() {
    const legend = $("legend"), palette = potentialPage.palette(), given = potentialPage.legend;
    legend.hidden = !given.shown;
    if (!given.shown || !palette) return;
    const bar = $("legend-bar"), context = bar.getContext("2d");
    const row = context.createImageData(256, 1);
    palette.forEach(([r, g, b], i) => row.data.set([r, g, b, 255], i * 4));
    context.putImageData(row, 0, 0);
    const labels = $("legend-labels");
    labels.textContent = "";
    for (const label of given.labels) {
      const span = document.createElement("span");
      span.textContent = label.text;
      span.style.left = (label.at / 256 * 100) + "%";
      labels.appendChild(span);
    }
    $("legend-note").textContent = given.note;
    fitLegend();
  }

  function fitLegend() {
    const width = canvas.getBoundingClientRect().width * 256 / 320 + "px";
    $("legend-bar").style.width = width;
    $("legend-labels").style.width = width;
  }
  window.addEventListener("resize", fitLegend);

  // ---- The program ---------------------------------------------------------------

  potentialPage.setProgram(createPotential, potentialFiles["potential.wasm"], {
    print: function (text) { term.write(text + "\n"); },
    printErr: function (text) { console.error(text); term.write("\x1b[91m" + text + "\x1b[39m\n"); },
    // The program's messages, in the page's language from its catalogue.
    messages: { message: potentialLanguage.message, plural: potentialLanguage.plural },
  });
  draw(params.has("l") ? params.get("l") : null);
})();
