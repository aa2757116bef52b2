// Puts the page together: the shell with the terminal emulator's script and
// style, the layer's page side and the program's module (its WebAssembly
// inside it) written into it, so that one file is the whole page.
//
//   node make-page.mjs OUT SHELL name=file...
// Each /*@name@*/ in the shell is replaced by the file's text; a name that
// ends in .base64, or a module (name.wasm), by the file's bytes in base64.
import { readFileSync, writeFileSync } from "node:fs";

const [out, shell, ...parts] = process.argv.slice(2);
let page = readFileSync(shell, "utf8");
for (const part of parts) {
  const eq = part.indexOf("=");
  const name = part.slice(0, eq), file = part.slice(eq + 1);
  const marker = `/*@${name}@*/`;
  if (!page.includes(marker)) throw new Error(`${shell} has no place for ${name}`);
  // Inside <script> and <style> only these could end the element early.
  const text = /\.(base64|wasm)$/.test(name) ? readFileSync(file).toString("base64")
    : readFileSync(file, "utf8").replace(/<\/(script|style)/gi, "<\\/$1").replace(/<!--/g, "<\\!--");
  page = page.split(marker).join(text);
}
const left = page.match(/\/\*@[\w.]+@\*\//);
if (left) throw new Error(`nothing was given for ${left[0]}`);
writeFileSync(out, page);
