// The field model over whole columns at once: the same IEEE operations as
// potencial, in the same order, done for many pixels in vector lanes, so
// every potential is the same to the bit.
#pragma once

// Asked between chunks of elements whether to go on. A caller with threads
// of its own answers from a flag; one without them (the web page) can let
// others run from here.
struct GoOn {
  bool (*ask)(void* context) = nullptr;
  void* context = nullptr;
  bool operator()() const { return !ask || ask(context); }
};

// v[i * n + j] = potencial(xp[i], yp[j], x0, y0, l) for i < columns, j < n,
// to the bit. Rows at equal distances from the axis are summed once, and
// columns one apart share their square roots (a column meets at element k
// the distance that its left neighbour met at element k - 2). Returns false,
// with v unfinished, when go_on answers false.
bool potenciais_das_colunas(const float* xp, int columns, const float* yp, int n, float x0,
                            float y0, float l, float* v, GoOn go_on = {});
