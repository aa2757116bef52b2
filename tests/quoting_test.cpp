// The names that the layer's messages show, quoted as GNU tools quote them
// for a shell (ls --quoting-style=shell-escape): as they are when nothing
// in them is special, else so that a shell reads them back and no
// terminal takes anything in them for a control.
#include <gtest/gtest.h>

#include <string>

#include "console_graphics.hpp"

namespace {

struct Case {
  std::string name, shown;
};

TEST(Quoting, AsGnuToolsQuoteForAShell) {
  const Case cases[] = {
      // As they are: nothing special, or special only elsewhere in a word.
      {"map.png", "map.png"},
      {"/tmp/out-1/a_b%c+d,e:f@g]h", "/tmp/out-1/a_b%c+d,e:f@g]h"},
      {"-a", "-a"},
      {"a#", "a#"},
      {"a~", "a~"},
      {"a{b}", "a{b}"},
      {"{}", "{}"},
      {"mapa-ca\u00e7\u00e3o.png", "mapa-ca\u00e7\u00e3o.png"},  // UTF-8 shows as it is
      // A shell's special characters: in single quotes.
      {"", "''"},
      {"my map.png", "'my map.png'"},
      {"#a", "'#a'"},
      {"~a", "'~a'"},
      {"{", "'{'"},
      {"=", "'='"},
      {"a$b", "'a$b'"},
      {"a*b?c[d", "'a*b?c[d'"},
      {"a\\b", "'a\\b'"},
      {"a\"b", "'a\"b'"},
      {"a!b", "'a!b'"},
      // A single quote: in double quotes when nothing else needs them...
      {"it's", "\"it's\""},
      {"'", "\"'\""},
      // ... else closed, escaped and opened again.
      {"it's $5", "'it'\\''s $5'"},
      // Control characters and bytes that are no UTF-8 characters: $'...'.
      {"a\nb.png", "'a'$'\\n''b.png'"},
      {"\nb", "''$'\\n''b'"},
      {"a\n", "'a'$'\\n'"},
      {"\n", "''$'\\n'"},
      {"a\tb", "'a'$'\\t''b'"},
      {"\033[31mred", "''$'\\033''[31mred'"},
      {"\033]0;title\a", "''$'\\033'']0;title'$'\\a'"},
      {"a\x01\x02"
       "b",
       "'a'$'\\001\\002''b'"},
      {"a\x7f"
       "b",
       "'a'$'\\177''b'"},
      {"caf\xe9", "'caf'$'\\351'"},                // Latin-1, not UTF-8
      {"x\xc2\x9b", "'x'$'\\302\\233'"},           // a C1 control in UTF-8 (CSI)
      {"x\xc3", "'x'$'\\303'"},                    // a character cut short
      {"x\xe0\x80\xaf", "'x'$'\\340\\200\\257'"},  // an overlong '/'
      {"a'b\nc", "'a'\\''b'$'\\n''c'"},
  };
  for (const Case& c : cases) EXPECT_EQ(cg::quoted(c.name), c.shown) << c.name;
}

// Always in quotes: the same, but that what needs none gets single quotes
// too.
TEST(Quoting, AlwaysInQuotes) {
  const Case cases[] = {
      {"map.png", "'map.png'"},       {"", "''"},           {"a#", "'a#'"},
      {"my map.png", "'my map.png'"}, {"it's", "\"it's\""}, {"a\nb.png", "'a'$'\\n''b.png'"},
      {"caf\xe9", "'caf'$'\\351'"},
  };
  for (const Case& c : cases) EXPECT_EQ(cg::quoted(c.name, true), c.shown) << c.name;
}

}  // namespace
