// The program's own messages in its user's language (the layer's
// language.hpp: gettext on the desktop, the page's catalogue in a page).
// Each is written in English and marked where it is written, so that
// xgettext finds it for po/'s template:
//
//   _("the bar's length")       translated here, where it is used;
//   N_("the bar's length")      only named here (a row of a table), and
//                               translated where it is used, with _(text);
//   P_("%d pixel", "%d pixels", n)   the form the language gives n.
//
// A message with parts is one whole sentence with printf's %s, %d, ...
// (cg::format), so that a translation may put them in its own order;
// a note for the translator is a comment "TRANSLATORS: ..." just before
// it. The course's own texts (its banner, prompt and closing text, code
// page 850) and what goes into files (the CSV) are never marked.
#pragma once

#include "language.hpp"

#ifndef POTENTIAL_TEXT_DOMAIN
#error "the build names the program's text domain"
#endif

#define _(text) ::cg::message(POTENTIAL_TEXT_DOMAIN, text)
#define N_(text) text
#define P_(one, many, n) ::cg::message(POTENTIAL_TEXT_DOMAIN, one, many, n)
