// The program in its user's language: the catalogues as the sources mark
// their messages, and the real program under the locales of this machine
// (scripts/install-deps.sh makes a Portuguese one when there is none).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "drive.hpp"

namespace {

using drive::read_file;
using drive::shell;

// A template without the line of the date it was made.
std::string undated(const std::string& pot) {
  std::string out;
  std::istringstream in(pot);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("\"POT-Creation-Date:", 0) != 0) out += line + "\n";
  return out;
}

// The languages po/LINGUAS names.
std::vector<std::string> languages() {
  std::vector<std::string> out;
  std::istringstream in(read_file(SOURCE_DIR "/po/LINGUAS"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) out.push_back(w);
  }
  return out;
}

// A Portuguese locale of this machine, in UTF-8 or in an 8-bit character
// set (ISO 8859-1 or -15); "" when there is none.
std::string portuguese_locale(bool utf8) {
  int status = -1;
  std::istringstream in(shell("locale -a", &status));
  for (std::string name; std::getline(in, name);) {
    std::string lower;
    for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("pt_br", 0) != 0 && lower.rfind("pt_pt", 0) != 0) continue;
    const bool is_utf8 =
        lower.find(".utf8") != std::string::npos || lower.find(".utf-8") != std::string::npos;
    const bool is_latin = lower.find("8859") != std::string::npos && !is_utf8;
    if (utf8 ? is_utf8 : is_latin) return name;
  }
  return "";
}

#define PORTUGUESE_LOCALE(var, utf8)                                                        \
  const std::string var = portuguese_locale(utf8);                                          \
  ASSERT_NE(var, "") << "no Portuguese locale" << ((utf8) ? " in UTF-8" : " in ISO 8859-1") \
                     << " on this machine: scripts/install-deps.sh --check makes one"

// The layer's line when the view asked for is none it knows, and the
// picture is for nothing: in English, and in Portuguese.
const std::string kNoView =
    "potential: cannot open the graphics screen: POTENTIAL_VIEW=nada is not one of window, "
    "terminal, none";
const std::string kNoViewPt =
    "potential: n\xC3\xA3o foi poss\xC3\xADvel abrir a tela gr\xC3\xA1"
    "fica: POTENTIAL_VIEW=nada n\xC3\xA3o \xC3\xA9 um destes: window, terminal, none";

// ---- The catalogues --------------------------------------------------------------

// The template holds every message marked in the sources and no other:
// made again from them, it is po/potential.pot but for its date.
TEST(Catalogues, TheTemplateHoldsTheMessagesMarkedInTheSources) {
  const std::string made = drive::temp_path("potential.pot");
  int status = -1;
  const std::string log = shell(
      "'" CMAKE_COMMAND "' -DOUTPUT='" + made + "' -P '" SOURCE_DIR "/po/template.cmake' 2>&1",
      &status);
  ASSERT_TRUE(drive::exited_with(status, 0)) << log;
  EXPECT_EQ(undated(read_file(SOURCE_DIR "/po/potential.pot")), undated(read_file(made)))
      << "po/potential.pot is not the sources' template: `make po` makes it again";
}

// Each language's catalogue translates every message of the template, none
// fuzzy, with no message left over that the template has not, and msgfmt
// finds nothing wrong with it (its formats, its header).
TEST(Catalogues, EachLanguageTranslatesEveryMessage) {
  ASSERT_FALSE(languages().empty());
  const std::string pot = SOURCE_DIR "/po/potential.pot";
  for (const std::string& language : languages()) {
    const std::string po = SOURCE_DIR "/po/" + language + ".po";
    const struct {
      std::string what, command;
    } checks[] = {
        {"msgfmt --check", "'" MSGFMT "' --check -o /dev/null '" + po + "'"},
        {"untranslated messages", "'" MSGATTRIB "' --untranslated --no-obsolete '" + po + "'"},
        {"fuzzy messages", "'" MSGATTRIB "' --only-fuzzy --no-obsolete '" + po + "'"},
        {"obsolete messages", "'" MSGATTRIB "' --only-obsolete '" + po + "'"},
        {"the template's messages it has not",
         "'" MSGCMP "' --use-untranslated '" + po + "' '" + pot + "'"},
        {"messages the template has not",
         "'" MSGCMP "' --use-untranslated '" + pot + "' '" + po + "'"},
    };
    for (const auto& check : checks) {
      int status = -1;
      const std::string said = shell(check.command + " 2>&1", &status);
      EXPECT_TRUE(drive::exited_with(status, 0) && said.empty())
          << language << ".po: " << check.what << ":\n"
          << said;
    }
  }
}

// ---- The program in a language ----------------------------------------------------

// The language follows LANGUAGE, LC_ALL, LC_MESSAGES and LANG as GNU
// programs take them: Portuguese where they choose it, English in the C
// locale, where LANGUAGE is not looked at, and in a locale with no
// catalogue.
TEST(Language, FollowsTheEnvironmentAsGnuProgramsDo) {
  PORTUGUESE_LOCALE(pt, true);
  const struct {
    drive::Env env;
    bool portuguese;
  } cases[] = {
      {{"LC_ALL=C"}, false},
      {{"LC_ALL=" + pt}, true},
      {{"LC_ALL=", "LANG=" + pt}, true},
      {{"LC_ALL=", "LC_MESSAGES=" + pt}, true},
      {{"LC_ALL=", "LANG=" + pt, "LC_MESSAGES=C"}, false},
      {{"LC_ALL=C", "LANG=" + pt}, false},
      {{"LC_ALL=C", "LANGUAGE=pt"}, false},
      {{"LC_ALL=" + pt, "LANGUAGE=en"}, false},
      {{"LC_ALL=" + pt, "LANGUAGE=de:pt"}, true},
      {{"LC_ALL=C.UTF-8"}, false},
  };
  for (const auto& c : cases) {
    drive::Env env = c.env;
    env.push_back("POTENTIAL_VIEW=nada");
    const drive::Batch b = drive::run_batch("100\n", env);
    std::string named;
    for (const std::string& e : c.env) named += e + " ";
    EXPECT_TRUE(drive::exited_with(b.status, 1)) << named;
    EXPECT_EQ(drive::layer_line(b.err), c.portuguese ? kNoViewPt : kNoView) << named;
  }
}

// A message's accents come in the terminal's character set, as the
// course's texts do: UTF-8 under a UTF-8 locale, ISO 8859-1 under that.
TEST(Language, AccentsInTheTerminalsCharacterSet) {
  PORTUGUESE_LOCALE(utf8, true);
  PORTUGUESE_LOCALE(latin, false);
  const drive::Batch in_utf8 = drive::run_batch("100\n", {"LC_ALL=" + utf8, "POTENTIAL_VIEW=nada"});
  EXPECT_EQ(drive::layer_line(in_utf8.err), kNoViewPt);
  EXPECT_NE(in_utf8.out.find("F\xC3\xADsica Computacional"), std::string::npos) << in_utf8.out;

  const drive::Batch in_latin =
      drive::run_batch("100\n", {"LC_ALL=" + latin, "POTENTIAL_VIEW=nada"});
  EXPECT_EQ(drive::layer_line(in_latin.err),
            "potential: n\xE3o foi poss\xEDvel abrir a tela gr\xE1"
            "fica: POTENTIAL_VIEW=nada n\xE3o \xE9 um destes: window, terminal, none");
  EXPECT_NE(in_latin.out.find("F\xEDsica Computacional"), std::string::npos) << in_latin.out;
}

// In Portuguese the course's texts are the same bytes as in English, a
// typed "1,5" reads as it does in the C locale (1, the comma ends the
// number), and the CSV's header and numbers are the same.
TEST(Language, TheCourseAndTheNumbersAreTheSameInEveryLanguage) {
  PORTUGUESE_LOCALE(pt, true);
  struct Run {
    drive::Batch batch;
    std::string png, csv;
  };
  const auto run = [](const std::string& locale) {
    Run r;
    r.png = drive::temp_path("typed-" + locale + ".png");
    r.csv = drive::temp_path("typed-" + locale + ".csv");
    r.batch = drive::run_batch("1,5\n", {"LC_ALL=" + locale, "POTENTIAL_VIEW=none"}, 60,
                               drive::Output::read, {"-o", r.png, "--csv=" + r.csv});
    return r;
  };
  const Run english = run("C.UTF-8"), portuguese = run(pt);
  ASSERT_TRUE(drive::exited_with(portuguese.batch.status, 0)) << portuguese.batch.err;
  EXPECT_EQ(portuguese.batch.out, english.batch.out);
  EXPECT_TRUE(drive::is_whole_picture(portuguese.png, 1));
  const std::string csv = read_file(portuguese.csv);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "x,y,v,v_exact,cor,ex_exact,ey_exact");
  EXPECT_EQ(csv, read_file(english.csv));
}

// ---- The install -----------------------------------------------------------------------

// The install puts each catalogue under share/locale, where the installed
// program finds it from its own folder: run from the DESTDIR it was put
// in, and from there moved as a whole.
TEST(Language, AnInstallFindsItsCatalogues) {
  PORTUGUESE_LOCALE(pt, true);
  const std::string dest = drive::temp_path("language-destdir");
  int status = -1;
  const std::string log = shell(
      "DESTDIR='" + dest + "' '" CMAKE_COMMAND "' --install '" BUILD_DIR "' --prefix /usr 2>&1",
      &status);
  ASSERT_TRUE(drive::exited_with(status, 0)) << log;
  for (const std::string& language : languages()) {
    EXPECT_TRUE(drive::exists(dest + "/usr/share/locale/" + language + "/LC_MESSAGES/potential.mo"))
        << language;
  }
  const auto says = [&](const std::string& program) {
    return drive::layer_line(drive::run_batch("100\n", {"LC_ALL=" + pt, "POTENTIAL_VIEW=nada"}, 60,
                                              drive::Output::read, {}, program)
                                 .err);
  };
  EXPECT_EQ(says(dest + "/usr/bin/potential"), kNoViewPt);
  const std::string moved = drive::temp_path("language-moved");
  std::filesystem::rename(dest + "/usr", moved);
  EXPECT_EQ(says(moved + "/bin/potential"), kNoViewPt);
}

}  // namespace
