// The program in its user's language: the catalogues as the sources mark
// their messages, and the real program under the locales of this machine
// (scripts/install-deps.sh makes a Portuguese one when there is none).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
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

#define PORTUGUESE_LOCALE(var, utf8)                                                        \
  const std::string var = drive::portuguese_locale(utf8);                                   \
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
  // The program's own lines too: its help, its mistakes.
  const drive::Batch help =
      drive::run_batch("", {"LC_ALL=" + latin}, 60, drive::Output::read, {"--help"});
  EXPECT_EQ(help.out.substr(0, help.out.find('\n')),
            "Uso: potential [OP\xC7\xC3O]... [COMPRIMENTO]");
  const drive::Batch mistake =
      drive::run_batch("", {"LC_ALL=" + latin}, 60, drive::Output::read, {"--view=nada"});
  EXPECT_EQ(mistake.err.find("potential: argumento inv\xE1lido 'nada' para '--view'"), 0u)
      << mistake.err;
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

// ---- The program's own texts ------------------------------------------------------

// Where a case's text is: standard output or standard error.
enum class In { out, err };

// What the program adds to the course's texts follows the language: the
// help, the command line's mistakes, the comparison and the convergence
// table (a figure's words: figure_test). Each case is a line of it that
// begins so, in English in the C locale (the sources' words, byte for
// byte) and in Portuguese under a Portuguese locale.
TEST(Language, TheProgramsOwnTextsFollowIt) {
  PORTUGUESE_LOCALE(pt, true);
  const drive::Args compare = {"--view=none", "--compare", "300"};
  // A bar whose convergence table reaches the rounding floor in little time.
  const drive::Args convergence = {"--view=none", "--convergence", "20000"};
  const struct {
    drive::Args args;
    In in;
    std::string english, portuguese;
  } cases[] = {
      {{"--help"},
       In::out,
       "Usage: potential [OPTION]... [LENGTH]\n",
       "Uso: potential [OPÇÃO]... [COMPRIMENTO]\n"},
      {{"--help"},
       In::out,
       "      --view=VIEW        where the picture shows: window, terminal or none\n",
       "      --view=VISTA        onde a imagem aparece: window, terminal ou none\n"},
      {{"--view=nada"},
       In::err,
       "potential: invalid argument 'nada' for '--view'; it is one of 'window', 'terminal', "
       "'none'\nTry 'potential --help' for more information.\n",
       "potential: argumento inválido 'nada' para '--view'; é um destes: 'window', 'terminal', "
       "'none'\nExperimente 'potential --help' para mais informações.\n"},
      {{"--show=error", "300"},
       In::err,
       "potential: '--show' is for a figure: name one with --figure=FILE (.png, .svg or .pdf)\n",
       "potential: '--show' é para uma figura: nomeie uma com --figure=ARQUIVO (.png, .svg ou "
       ".pdf)\n"},
      {compare, In::out,
       "Compared with the exact potential, over 62663 drawn pixels off the bar:\n",
       "Comparação com o potencial exato, sobre 62663 pixels desenhados fora da barra:\n"},
      {compare, In::out, "discretisation (the same sum in double): mean ",
       "erro de discretização (a mesma soma em double): média "},
      {convergence, In::out, "RULE DL MEAN% MAX% ORDER\nleft 0.5 ",
       "REGRA DL MÉDIA% MÁX% ORDEM\nesquerda 0.5 "},
      {convergence, In::out,
       "floor: the error is within ten times the rounding of the sums in double (about ",
       "piso: o erro está dentro de dez vezes o erro de arredondamento das somas em double "
       "(cerca de "},
  };
  // Each run once a language, for all the cases that read it.
  std::map<std::pair<std::string, drive::Args>, std::string> said;
  const auto text = [&](const drive::Args& args, In in, const std::string& locale) {
    const auto key = std::pair{locale + char('0' + int(in)), args};
    if (const auto found = said.find(key); found != said.end()) return found->second;
    const drive::Batch b =
        drive::run_batch("", {"LC_ALL=" + locale}, 120, drive::Output::read, args);
    return said[key] = in == In::out ? b.out : b.err;
  };
  for (const auto& c : cases) {
    for (const auto& [locale, want] :
         {std::pair{std::string("C"), c.english}, std::pair{pt, c.portuguese}}) {
      const std::string got = text(c.args, c.in, locale);
      const std::size_t at = got.find(want);
      EXPECT_TRUE(at != std::string::npos && (at == 0 || got[at - 1] == '\n'))
          << locale << ": no line begins \"" << want << "\" in:\n"
          << got.substr(0, 4000);
    }
  }
}

// The probe's line, as the terminal view puts it in the terminal's title:
// its words in Portuguese, its numbers as they are in every language.
TEST(Language, TheProbesLineFollowsIt) {
  PORTUGUESE_LOCALE(pt, true);
  const std::string png = drive::temp_path("probed-pt.png");
  std::remove(png.c_str());
  drive::Pty t({"LC_ALL=" + pt}, 24, 80, false, {"--view=terminal", "-o", png});
  ASSERT_TRUE(t.wait_for("tela):", drive::kPatience));
  t.type("300\n");
  ASSERT_TRUE(t.wait_for("\033[?1003h", drive::kPatience)) << "the mouse is not asked for";
  ASSERT_TRUE(t.wait_until([&] { return drive::exists(png); }, drive::kPatience));
  // The pointer over the cell of pixel (155, 90), as an 80 x 24 terminal shows it.
  t.type("\033[<35;40;12M");
  const std::string head = "\033]2;potential: x=155 y=90 | ";
  const auto title = [&] {
    const std::size_t at = t.output().rfind(head);
    if (at == std::string::npos) return std::string();
    const std::size_t end = t.output().find('\a', at);
    return end == std::string::npos ? std::string()
                                    : t.output().substr(at + head.size(), end - at - head.size());
  };
  ASSERT_TRUE(t.wait_until([&] { return !title().empty(); }, drive::kPatience)) << t.output();
  EXPECT_TRUE(std::regex_match(
      title(), std::regex("146 m ao longo da barra, a 10 m da barra \\| V=[0-9]+ V, exato=[0-9]+ V "
                          "\\([-0-9.e]+ %\\) \\| cor=[0-9]+ \\| E=[0-9.e+]+ V/m a [0-9]+ graus")))
      << title();
  t.type("k");
  ASSERT_TRUE(t.wait_exit(drive::kPatience));
  EXPECT_TRUE(drive::exited_with(t.status(), 0)) << t.output();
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
