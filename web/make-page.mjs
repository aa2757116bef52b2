// Puts the page together into one file: the shell with its styles (the
// terminal emulator's and the page's, minified) and the icon written into
// it; the scripts (minified, but for the terminal emulator's, which comes
// minified) and the modules' WebAssembly packed, in their order, into one
// deflated stream in base64, with the small script that unpacks and runs
// them (unpack.js); and the page's language: the shell's words written in
// Portuguese, its first language, and the catalogue in the script that
// chooses the language (language.js), which runs before the others.
//
//   node make-page.mjs OUT SHELL NPM_MODULES name=file...
// Each name is a part: *.css goes into the styles, in order; icon.svg into
// the icon's link; xterm.license into its comment; language.js, words.js
// (the shell's words) and pt.po (the catalogue) into the page's language;
// every other *.js and *.wasm into the packed stream, in order.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { runInNewContext } from "node:vm";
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

const languageParts = ["language.js", "words.js", "pt.po"];
const part = (name) => {
  const p = parts.find((q) => q.name === name);
  if (!p) throw new Error(`no ${name} was given`);
  return p;
};

const styles = parts.filter((p) => p.name.endsWith(".css")).map(text).join("\n");
const packed = parts.filter((p) => /\.(js|wasm)$/.test(p.name) && !languageParts.includes(p.name)).map((p) => {
  if (p.name.endsWith(".wasm")) return { name: p.name, bytes: readFileSync(p.file) };
  const source = p.name === "xterm.js" ? text(p) : minify(text(p), "js");
  return { name: p.name, bytes: Buffer.from(source, "utf8") };
});
const stream = deflateRawSync(Buffer.concat(packed.map((p) => p.bytes)), { level: constants.Z_BEST_COMPRESSION });
const unpack = readFileSync(new URL("unpack.js", import.meta.url), "utf8")
    .replace("/*@parts@*/", JSON.stringify(packed.map((p) => [p.name, p.bytes.length])));
const icon = parts.find((p) => p.name === "icon.svg");
const license = parts.find((p) => p.name === "xterm.license");

// The catalogue, the shell's words in English by key, and the shell with
// them in Portuguese.
const { catalogue, plural } = readCatalogue(text(part("pt.po")), part("pt.po").file);
const words = runInNewContext(text(part("words.js")), { N_: (s) => s });
const portuguese = (english) => (typeof catalogue[english] === "string" ? catalogue[english] : english);
const language = text(part("language.js"))
    .replace("/*@catalogue@*/", JSON.stringify(catalogue))
    .replace("/*@plural@*/", plural)
    .replace("/*@words@*/", JSON.stringify(words));
let page = shellInPortuguese(readFileSync(shell, "utf8"));

const fill = {
  "language.js": inElement(minify(language, "js")),
  "style.css": inElement(minify(styles, "css")),
  "icon.svg": icon ? "data:image/svg+xml," + encodeURIComponent(minifySvg(text(icon))) : "",
  "xterm.license": license ? text(license).replace(/--/g, "- -") : "",
  "packed": stream.toString("base64"),
  "unpack.js": inElement(minify(unpack, "js")),
};
for (const [name, value] of Object.entries(fill)) {
  const marker = `/*@${name}@*/`;
  if (!page.includes(marker)) throw new Error(`${shell} has no place for ${name}`);
  page = page.split(marker).join(value);
}
const left = page.match(/\/\*@[\w.]+@\*\//);
if (left) throw new Error(`nothing was given for ${left[0]}`);
writeFileSync(out, page);

// The shell with each word where its element names it: data-word="key",
// its text (the element is empty in the shell), data-word-NAME="key", its
// attribute NAME. Every key is one of words, and every word is used.
function shellInPortuguese(html) {
  const used = new Set();
  const word = (key) => {
    if (!(key in words)) throw new Error(`${shell} names the word ${key}, which words.js has not`);
    used.add(key);
    return portuguese(words[key]);
  };
  const escaped = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
  const texts = html.match(/\bdata-word="/g) || [];
  let filled = 0;
  html = html.replace(/(<([a-z][\w-]*)\b[^>]*\bdata-word="([\w-]+)"[^>]*>)(<\/\2>)/g, (all, open, tag, key, close) => {
    ++filled;
    return open + escaped(word(key)) + close;
  });
  if (filled !== texts.length) throw new Error(`${shell}: an element with data-word is not empty`);
  html = html.replace(/\bdata-word-([\w-]+)="([\w-]+)"/g,
                      (all, attribute, key) => `${all} ${attribute}="${escaped(word(key))}"`);
  for (const key of Object.keys(words))
    if (!used.has(key)) throw new Error(`${shell} has no place for the word ${key}`);
  return html;
}

// A catalogue (a .po file): its translated messages, neither fuzzy nor
// obsolete, as {English: text, or [forms] for a message about n things},
// and its Plural-Forms as a function of n (JavaScript's syntax is C's for
// these expressions). The messages that only the desktop's part of the
// layer says (all its references in console_graphics/desktop/) stay out
// of the page.
function readCatalogue(po, name) {
  const entries = [];
  let entry = null, field = null;
  for (const raw of po.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "") {
      entry = field = null;
      continue;
    }
    if (!entry) entries.push(entry = { flags: [], files: [], obsolete: false, msgstr: [] });
    if (line.startsWith("#~")) {
      entry.obsolete = true;
    } else if (line.startsWith("#:")) {
      entry.files.push(...line.slice(2).trim().split(/\s+/));
    } else if (line.startsWith("#,")) {
      entry.flags.push(...line.slice(2).split(",").map((f) => f.trim()));
    } else if (!line.startsWith("#")) {
      const m = line.match(/^(msgctxt|msgid|msgid_plural|msgstr(?:\[(\d+)\])?)\s+(".*")$/);
      if (m) field = { name: m[2] !== undefined ? "msgstr" : m[1], form: m[2] !== undefined ? Number(m[2]) : 0 };
      else if (!line.startsWith('"') || !field) throw new Error(`${name}: cannot read "${line}"`);
      const value = JSON.parse(m ? m[3] : line);
      if (field.name === "msgstr") entry.msgstr[field.form] = (entry.msgstr[field.form] || "") + value;
      else entry[field.name] = (entry[field.name] || "") + value;
    }
  }
  const catalogue = {};
  let plural = "function (n) { return n != 1 ? 1 : 0; }";
  for (const e of entries) {
    if (e.obsolete || e.msgid === undefined) continue;
    if (e.msgctxt !== undefined) throw new Error(`${name}: a message with a context, which the page does not take`);
    if (e.msgid === "") {
      const forms = (e.msgstr[0] || "").match(/^Plural-Forms:.*\bplural=([^;\n]+)/m);
      if (forms) {
        if (!/^[\sn0-9()<>=!&|?:%+\-*/]+$/.test(forms[1])) throw new Error(`${name}: Plural-Forms "${forms[1]}"`);
        plural = `function (n) { return Number(${forms[1]}); }`;
      }
      continue;
    }
    if (e.flags.includes("fuzzy") || e.msgstr.length === 0 || e.msgstr.some((s) => !s)) continue;
    if (e.files.length && e.files.every((f) => f.startsWith("console_graphics/desktop/"))) continue;
    catalogue[e.msgid] = e.msgid_plural !== undefined ? e.msgstr : e.msgstr[0];
  }
  return { catalogue, plural };
}

function minifySvg(svg) {
  return svg.replace(/<!--[\s\S]*?-->/g, "").replace(/>\s+</g, "><").replace(/\s+/g, " ").trim();
}
