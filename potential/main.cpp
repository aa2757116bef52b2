// Gráfico do potencial numa barra cuja distribuição de cargas varia
// linearmente com o comprimento do bastão.
//
// Asks for the length of the bar, then draws its potential on the 256-colour
// screen column by column, left to right; a key stops the drawing, a key
// closes the picture. The texts are code page 850 bytes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "console_graphics.hpp"
#include "evaluator/column_pool.hpp"
#include "field.hpp"
#include "language.hpp"
#include "options.hpp"
#include "run.hpp"
#include "scan.hpp"

// The build names the program's text domain and where its catalogues are.
#if !defined(POTENTIAL_TEXT_DOMAIN) || !defined(POTENTIAL_CATALOGUES) || \
    !defined(POTENTIAL_CATALOGUES_INSTALLED)
#error "the build names the program's text domain and its catalogues' places"
#endif

// The detect callback of the SVGA256 driver: the display is always there,
// and mode 0 is the one wanted.
static int Always() { return 0; }

// Asked while this thread computes a column itself (with no other thread to
// be had, or in the web page): a waiting key stops it.
static bool NoKeyWaiting(void*) { return !cg::kbhit(); }

int main(int argc, char** argv) {
  // The program's messages in the user's language, as the environment
  // chooses it (the course's texts stay the course's own in every one).
  cg::use_language(POTENTIAL_TEXT_DOMAIN, {POTENTIAL_CATALOGUES, POTENTIAL_CATALOGUES_INSTALLED});
  // The command line first: --help, --version or a mistake end the program
  // here, before the terminal is touched.
  const CommandLine command_line = parse_command_line(argc, argv);
  if (command_line.exit) return *command_line.exit;
  // What the run tells beside its screen: the probe, the comparison, the
  // files, what follows the closing text.
  Run run(command_line.options);
  cg::configure(run.settings(), run.hooks());

  float l = 300;
  float xfin, yfin;
  std::int16_t maximo_y;
  std::int16_t gdriver, gmode;

  float xini = 1, yini = 1, dx = 1, dy = 1;
  float xp, yp, x0, y0;

  cg::clrscr();
  cg::printf("Orvandale\n");
  cg::printf("Halmiretto\n");
  cg::printf("Sprovenza\n");
  cg::printf("Disciplina: F\xA1sica Computacional\n");
  cg::printf("Prof. Dr. Quirandel (quirandel@example.org)\n");
  cg::printf("Aluno: Telvisco <telvisco@example.org>\n");
  cg::printf(
      "Gr\xA0"
      "fico do potencial numa barra cuja distribui\x87\xC6o de cargas varia linearmente\n"
      "com o comprimento do bast\xC6o\n\n");
  cg::printf("Digite o comprimento da barra (1 m -> 1 pixel)\n");
  cg::printf("(OBS: A barra encontra-se no centro da tela):");
  if (cg::scanf("%f", &l) != 1) {
    // Not a number, or no input at all: the bar keeps its 300 m.
  }
  cg::number_read(l);  // for a page's own length field

  gdriver = std::int16_t(cg::installuserdriver("SVGA256", Always));
  gdriver = cg::DETECT;
  cg::initgraph(&gdriver, &gmode, "");

  xfin = float(cg::getmaxx());
  yfin = float(cg::getmaxy());
  maximo_y = std::int16_t(yfin);

  // The bar, centred on the middle column, on the middle row.
  x0 = bar_x0(cg::getmaxx(), l);
  y0 = bar_y0(cg::getmaxy());

  // Column by column, left to right; each column bottom up. A waiting key
  // ends the drawing before the next column. Each pixel's index is
  // cor_do_potencial(potencial(xp, yp, x0, y0, l)), to the bit; the threads
  // of `adiante` compute the columns ahead of the scan, and the keyboard is
  // polled on while the next column is still being computed.
  Scan scan;
  scan.x0 = x0;
  scan.y0 = y0;
  scan.l = l;
  scan.maximo_y = maximo_y;
  scan.maximo_x = int(xfin);
  for (xp = xini; xp < xfin; xp = float(double(dx) + double(xp))) scan.xs.push_back(xp);
  for (yp = yini; yp < yfin; yp = float(double(dy) + double(yp))) scan.ys.push_back(yp);
  // The probe describes the scan's pixels from here on; the potentials are
  // wanted beside the palette indices when the comparison or the CSV needs
  // them.
  const bool com_potenciais = run.scan(scan);
  std::vector<int> linhas_na_tela;  // the screen row of each yp
  for (std::size_t linha = 0; linha < scan.rows(); ++linha)
    linhas_na_tela.push_back(int(double(maximo_y) - double(scan.ys[linha])));
  {
    ColumnPool adiante(scan, com_potenciais);
    run.potentials_from(adiante.potentials());  // read where the pool keeps them
    for (std::size_t coluna = 0; coluna < scan.columns(); ++coluna) {
      xp = scan.xs[coluna];
      const std::int16_t* cores = nullptr;
      while (!cg::kbhit() &&
             !(cores = adiante.column(coluna, std::chrono::milliseconds(10), {NoKeyWaiting}))) {
      }
      if (!cores) break;
      // The column's palette indices cor, row by row, each on screen row
      // maximo_y - yp: the whole column at once.
      cg::putcolumn(int(xp), linhas_na_tela.data(), cores, scan.rows());
      run.drawn(coluna);
    }
  }  // columns computed ahead of a stopped scan are abandoned here

  cg::getch();
  cg::closegraph();

  cg::printf(
      "Gr\xA0"
      "fico do potencial numa barra cuja distribui\x87\xC6o de cargas varia linearmente\n"
      "com o comprimento do bast\xC6o\n");
  cg::printf("Finalizado em 22-Julho-2000\n");
  cg::printf("Criado por Telvisco ");
  cg::textcolor(14);
  cg::cprintf("<telvisco@example.org>");
  run.finish();  // --compare, --convergence
  return cg::exit_status();
}
