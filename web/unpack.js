// Unpacks the page's scripts and modules: make-page.mjs put them, one after
// another, into one deflated stream in base64 (the element #packed), and
// wrote their names and sizes here. Each script runs in its turn, as the
// page's own script would, in a task of its own, so that the page answers
// between them; the modules' bytes go to potentialFiles, by name, for the
// scripts that compile them.
"use strict";
var potentialFiles = {};
(async function () {
  const parts = /*@parts@*/;  // [name, bytes] in order, written here by make-page.mjs
  const turn = () => new Promise((resolve) => setTimeout(resolve));
  try {
    const text = atob(document.getElementById("packed").textContent);
    const packed = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) packed[i] = text.charCodeAt(i);
    const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
    const all = new Uint8Array(await new Response(stream).arrayBuffer());
    let at = 0;
    for (const [name, size] of parts) {
      const bytes = all.subarray(at, at += size);
      if (!name.endsWith(".js")) {
        potentialFiles[name] = bytes;
        continue;
      }
      await turn();
      const script = document.createElement("script");
      script.text = new TextDecoder().decode(bytes) + "\n//# sourceURL=" + name;
      document.body.appendChild(script);
    }
  } catch (e) {
    console.error(e);
    // In the page's language (language.js, which ran before), if it could.
    const _ = window.potentialLanguage ? potentialLanguage.message : (text) => text;
    document.getElementById("state").textContent =
        _("This browser could not open the page (%s). Try a newer browser.").replace("%s", e);
  }
})();
