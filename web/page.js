// The page around the program: the console's terminal fitted to the width,
// the state line, the legend under the picture, the picture's accessible
// name, the length field and slider, the link with the length, and the
// controls that close the picture, draw again and save it. Each drawing is
// a run of the program (potentialPage.run), given the length as its
// command line would give it (--length), or asking for it in the console.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const c = potentialPage.textColours;
  const kFontSize = 15;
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
  term.textarea.setAttribute("aria-label", "Console do programa: digite aqui");

  // The console keeps its 80 columns: its font shrinks until they fit the width.
  function fitConsole() {
    const wide = term.element.querySelector(".xterm-screen");
    const room = consoleBox.clientWidth - 12;
    let size = term.options.fontSize;
    for (let i = 0; i < 8; ++i) {
      const width = wide.getBoundingClientRect().width;
      const next = Math.min(kFontSize, Math.floor(size * room / width * 4) / 4);
      if (next === size) break;
      size = next;
      term.options.fontSize = size;
    }
  }

  potentialPage.start(term, $("screen"), $("probe"));
  fitConsole();
  window.addEventListener("resize", fitConsole);
  term.focus();

  const state = $("state"), save = $("save"), close = $("close"), again = $("again");
  const lengthField = $("length"), slider = $("slider"), canvas = $("screen");
  const params = new URLSearchParams(location.search);
  const legendWanted = params.get("legenda") !== "0";
  let given = null;  // the length of this run as given to it, or null: typed in the console

  // ---- Lengths -------------------------------------------------------------------

  const metres = (v) => Number.isFinite(v)
    ? new Intl.NumberFormat("pt-BR", { maximumSignificantDigits: 7 }).format(v) : String(v);

  // The slider's place for a length, and back: 1 m to 1e6 m, logarithmic.
  const sliderOf = (v) => Math.min(6, Math.max(0, Math.log10(v)));
  const sliderLength = (s) => String(Number((10 ** Number(s)).toPrecision(3)));

  // ---- Runs ----------------------------------------------------------------------

  // A drawing of this length (text as typed in the field), or the dialogue
  // asking for one (null).
  function draw(length) {
    given = length;
    const args = legendWanted ? [] : ["--no-legend"];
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
    const scale = labels.length >= 2 ? `cores de ${labels[0].text} a ${labels.at(-1).text}, ` : "cores ";
    canvas.setAttribute("aria-label",
      `Gráfico do potencial de uma barra de ${metres(lengthRead())} m no centro da tela, ${what}: ` +
      scale + "como diz a legenda abaixo.");
  }

  potentialPage.onChange = function (what) {
    if (what === "run") {
      state.textContent = given === null ? "Digite o comprimento da barra no console e Enter." : "Desenhando…";
      save.setAttribute("aria-disabled", "true");
      close.hidden = true;
      again.hidden = true;
    } else if (what === "number read") {
      const l = lengthRead();
      if (given !== null) state.textContent = "Desenhando a barra de " + metres(l) + " m…";
      if (Number.isFinite(l) && document.activeElement !== lengthField) lengthField.value = String(l);
      if (l > 0 && document.activeElement !== slider) slider.value = sliderOf(l);
    } else if (what === "graphics") {
      state.textContent = "Desenhando… uma tecla (ou Fechar) interrompe o desenho.";
      save.setAttribute("aria-disabled", "false");
      close.hidden = false;
      describePicture("desenhando");
      showLegend();
    } else if (what === "scan ended") {
      state.textContent = "Uma tecla (ou Fechar) fecha o gráfico.";
      describePicture("completo");
    } else if (what === "closed") {
      state.textContent = "Fim. Desenhe de novo, ou mude o comprimento.";
      close.hidden = true;
      again.hidden = false;
    }
  };

  close.addEventListener("click", () => potentialPage.type("\r"));
  again.addEventListener("click", () => { draw(null); term.focus(); });
  $("length-form").addEventListener("submit", (e) => {
    e.preventDefault();
    if (lengthField.value !== "") draw(lengthField.value);
  });
  lengthField.addEventListener("change", () => { if (lengthField.value !== "") draw(lengthField.value); });
  slider.addEventListener("input", () => {
    lengthField.value = sliderLength(slider.value);
    drawSoon(lengthField.value);
  });
  const sliderText = () => slider.setAttribute("aria-valuetext", metres(Number(sliderLength(slider.value))) + " m");
  slider.addEventListener("input", sliderText);
  sliderText();

  // ---- The link ------------------------------------------------------------------

  function link() {
    const url = new URL(location.href);
    url.search = "";
    url.hash = "";
    const l = thisLength();
    if (l !== null) url.searchParams.set("l", l);
    if (!legendWanted) url.searchParams.set("legenda", "0");
    return url.href;
  }

  $("copy").addEventListener("click", async () => {
    const made = $("link-made"), href = link();
    try {
      await navigator.clipboard.writeText(href);
      made.textContent = "Link copiado: " + href;
    } catch (e) {
      made.textContent = "Link: " + href;
    }
  });

  save.addEventListener("click", (e) => {
    e.preventDefault();
    if (save.getAttribute("aria-disabled") !== "true") potentialPage.savePicture();
  });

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

  const wasm = Uint8Array.from(atob(potentialWasm), (ch) => ch.charCodeAt(0));
  potentialPage.setProgram(createPotential, wasm, {
    print: function (text) { term.write(text + "\n"); },
    printErr: function (text) { console.error(text); term.write("\x1b[91m" + text + "\x1b[39m\n"); },
  });
  draw(params.has("l") ? params.get("l") : null);
})();
