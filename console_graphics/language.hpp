// The user's language, as the programs of a GNU system take it: the
// messages of a text domain (the program's own, and the layer's, which the
// program's settings name) come from its message catalogues, the language
// chosen by LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order; the C
// locale, or a language with no catalogue, keeps them as they are written.
// The text of every message is UTF-8; the console shows it in the
// terminal's character set (printf_utf8, terminal_text).
//
// Numbers stay as the C locale has them in every language: the locale's
// numeric conventions are never taken, so that what scanf reads and what
// the program writes into its files never depend on the user's locale.
//
// On the desktop this is gettext (libc's); in a web page, the page's own
// language and the catalogue built into it, which the page hands each run.
#pragma once

#include <string>

namespace cg {

// Where a text domain's catalogues are, as the build gives them (the
// same two places as a module's, module.hpp): the folder beside the
// program that holds <language>/LC_MESSAGES/<domain>.mo (the build
// folder's), and the path to the installed one from the installed
// program's folder, so that an install can move as a whole.
struct Catalogues {
  const char* beside;
  const char* installed;
};

// Takes the user's language and character set from the environment for
// the messages of `domain`, its catalogues looked for from the program's
// own folder (beside it, then where the install puts them). First thing in
// main, before any other thread starts.
void use_language(const char* domain, const Catalogues& catalogues);

// The message `text` of `domain` in the user's language: its translation,
// else text itself. The message about n things: the form of `one` or of
// `many` that the language gives n.
const char* message(const char* domain, const char* text) __attribute__((format_arg(2)));
const char* message(const char* domain, const char* one, const char* many, unsigned long n)
    __attribute__((format_arg(2))) __attribute__((format_arg(3)));

// printf's formatting into a string, for a message with parts: its
// translation may take them in another order ("%2$s ... %1$s").
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cg
