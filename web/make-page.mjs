// Puts the page together into one file: the shell with its styles (the
// terminal emulator's and the page's, minified) and the icon written into
// it; the scripts (minified, but for the terminal emulator's, which comes
// minified) and the modules' WebAssembly packed, in their order, into one
// deflated stream in base64, with the small script that unpacks and runs
// them (unpack.js).
//
//   node make-page.mjs OUT SHELL NPM_MODULES name=file...
// Each name is a part: *.css goes into the styles, in order; icon.svg into
// the icon's link; xterm.license into its comment; *.js and *.wasm into the
// packed stream, in order.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { deflateRawSync, constants } from "node:zlib";

const [out, shell, modules, ...given] = process.argv.slice(2);
const esbuild = createRequire(join(resolve(modules), "package.json"))("esbuild");
const minify = (text, loader) => esbuild.transformSync(text, { loader, minify: true, target: "es2020" }).code;

const parts = given.map((part) => {
  const eq = part.indexOf("=");
  return { name: part.slice(0, eq), file: part.slice(eq + 1) };
});
const text = (p) => readFileSync(p.file, "utf8");
// Inside <script> and <style> only these could end the element early.
const inElement = (s) => s.replace(/<\/(script|style)/gi, "<\\/$1").replace(/<!--/g, "<\\!--");

const styles = parts.filter((p) => p.name.endsWith(".css")).map(text).join("\n");
const packed = parts.filter((p) => /\.(js|wasm)$/.test(p.name)).map((p) => {
  if (p.name.endsWith(".wasm")) return { name: p.name, bytes: readFileSync(p.file) };
  const source = p.name === "xterm.js" ? text(p) : minify(text(p), "js");
  return { name: p.name, bytes: Buffer.from(source, "utf8") };
});
const stream = deflateRawSync(Buffer.concat(packed.map((p) => p.bytes)), { level: constants.Z_BEST_COMPRESSION });
const unpack = readFileSync(new URL("unpack.js", import.meta.url), "utf8")
    .replace("/*@parts@*/", JSON.stringify(packed.map((p) => [p.name, p.bytes.length])));
const icon = parts.find((p) => p.name === "icon.svg");
const license = parts.find((p) => p.name === "xterm.license");

const fill = {
  "style.css": inElement(minify(styles, "css")),
  "icon.svg": icon ? "data:image/svg+xml," + encodeURIComponent(minifySvg(text(icon))) : "",
  "xterm.license": license ? text(license).replace(/--/g, "- -") : "",
  "packed": stream.toString("base64"),
  "unpack.js": inElement(minify(unpack, "js")),
};
let page = readFileSync(shell, "utf8");
for (const [name, value] of Object.entries(fill)) {
  const marker = `/*@${name}@*/`;
  if (!page.includes(marker)) throw new Error(`${shell} has no place for ${name}`);
  page = page.split(marker).join(value);
}
const left = page.match(/\/\*@[\w.]+@\*\//);
if (left) throw new Error(`nothing was given for ${left[0]}`);
writeFileSync(out, page);

function minifySvg(svg) {
  return svg.replace(/<!--[\s\S]*?-->/g, "").replace(/>\s+</g, "><").replace(/\s+/g, " ").trim();
}
