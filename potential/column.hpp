// The field model over a whole column at once: the same IEEE operations as
// potencial and cor_do_potencial, in the same order, done for many pixels in
// vector lanes, so every palette index is the same to the bit.
#pragma once

#include <atomic>
#include <cstdint>

// v[i] = potencial(xp, yp[i], x0, y0, l) for i < n, to the bit. Rows at equal
// distances from the axis are summed once. Returns false, with v unfinished,
// when *cancel turns true.
bool potenciais_da_coluna(float xp, const float* yp, int n, float x0, float y0, float l, float* v,
                          const std::atomic<bool>* cancel = nullptr);
