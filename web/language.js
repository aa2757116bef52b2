// The page's language, and the catalogue built into it (make-page.mjs
// writes it here from po/'s Portuguese catalogue). The page is Portuguese,
// its first language, unless its link says lang=en, or says no language and
// the browser's languages put English before Portuguese; lang=pt keeps it
// Portuguese. Run where the shell ends, before the page's other scripts:
// in English, the shell's words are set in English (their keys in
// data-word attributes) before the page first shows. The page's own
// script (page.js) and the program's messages (the module's `messages`)
// take their words from here.
"use strict";
var potentialLanguage = (function () {
  // Portuguese, by the English message: a text, or the forms of a message
  // about n things, plural(n) the form for n.
  const catalogue = /*@catalogue@*/;
  const plural = /*@plural@*/;
  // The shell's words in English, by key.
  const words = /*@words@*/;

  function chosen() {
    const asked = new URLSearchParams(location.search).get("lang");
    if (asked === "pt" || asked === "en") return asked;
    for (const tag of navigator.languages || [navigator.language || ""]) {
      const language = String(tag).toLowerCase().split("-")[0];
      if (language === "pt" || language === "en") return language;
    }
    return "pt";
  }
  const lang = chosen();
  const english = lang === "en";

  document.documentElement.lang = lang;
  if (english) {
    for (const e of document.querySelectorAll("*")) {
      for (const a of Array.from(e.attributes)) {
        if (!(a.value in words)) continue;
        if (a.name === "data-word") e.textContent = words[a.value];
        else if (a.name.startsWith("data-word-")) e.setAttribute(a.name.slice(10), words[a.value]);
      }
    }
  }

  return {
    // "pt" or "en", as the page's lang attribute says it.
    lang: lang,
    // The language's way of writing numbers, for Intl.NumberFormat.
    numbers: english ? "en" : "pt-BR",
    // A message (in English) in the page's language.
    message: function (text) {
      const t = english ? null : catalogue[text];
      return typeof t === "string" ? t : text;
    },
    // The form of a message about n things (one, many: its English forms).
    plural: function (one, many, n) {
      const t = english ? null : catalogue[one];
      return Array.isArray(t) ? t[plural(n)] : n == 1 ? one : many;
    },
    // A message with its parts in the places of its %s (and %d), in order.
    format: function (text, ...parts) {
      let i = 0;
      return text.replace(/%([%sd])/g, (m, c) => (c === "%" ? "%" : String(parts[i++])));
    },
  };
})();
