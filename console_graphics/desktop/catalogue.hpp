// The desktop's lookup of a message in the user's language: libc's
// gettext, in the text domain whose catalogues the program has bound
// (language.hpp). Inline, for the window module too, which takes nothing
// from the program: it looks up as the program does, in the same libc.
#pragma once

#include <libintl.h>

#include <cstdio>
#include <string>

namespace cg {

// The translation of text in domain ("": none), UTF-8; else text itself.
inline const char* __attribute__((format_arg(2))) translated(const char* domain, const char* text) {
  return domain && *domain ? dgettext(domain, text) : text;
}

// A message (translated) with its one part, "...%s...", as printf makes
// it: for the window module, which takes no cg::format from the program.
inline std::string with_part(const char* message, const std::string& part) {
  const int n = std::snprintf(nullptr, 0, message, part.c_str());
  std::string s(std::size_t(n > 0 ? n : 0), '\0');
  if (n > 0) std::snprintf(s.data(), s.size() + 1, message, part.c_str());
  return s;
}

}  // namespace cg
