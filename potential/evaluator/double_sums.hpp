// Sums in double over a picture, on the evaluator's kernels and the pool's
// threads: the exact potential of its pixels, the program's own sum without
// its float roundings, and the bar cut into finer elements. They measure
// the picture (the comparison, the split of its error, the convergence
// table) and never change a pixel.
//
// Each is of the first `columns` columns of a scan, per pixel at index
// i * rows + j, with the rows at equal distances from the bar's axis summed
// once; threads 0 means one per usable core.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "kernels.hpp"
#include "scan.hpp"

// The exact potential of every pixel: exact_potential's, to the bit.
std::vector<double> exact_potentials(const Scan& scan, std::size_t columns, unsigned threads = 0);

// The program's sum done in double: the same elements (BarElements, its
// float positions in its order), every distance and term unrounded, times
// k ce dl in double. 0 on the bar itself, which is never compared (an
// element sits on its field points); on its line beyond its ends, the sum.
std::vector<double> sums_in_double(const Scan& scan, std::size_t columns, unsigned threads = 0,
                                   Kernel kernel = best_kernel());

// The bar cut into N = ceil(l / dl) elements of length dl, element i's
// charge factor (i + shift) dl taken at x0 + (i + shift) dl (shift 0: at
// its left edge, as the program does; 1/2: at its middle), the sum times
// ce k dl, in double; 0 on the bar itself. Empty when stop became true
// before the end, or when N is more than any count of elements can be.
// `progress`, when given, is told the share of the work done (0 to 1) as
// each part of it ends, from whichever thread did it.
std::vector<double> rule_sums(const Scan& scan, std::size_t columns, double dl, double shift,
                              unsigned threads = 0, const std::atomic<bool>* stop = nullptr,
                              Kernel kernel = best_kernel(),
                              const std::function<void(double)>& progress = {});

// Both rules of rule_sums at the element lengths dl, dl / 2, dl / 4, ...
// (`lengths` of them), each handed to row(shift, length, sums) as soon as it
// is known: the left rule's in order of length, then the midpoint's. Each
// midpoint sum is summed once and the left rule's only at dl: the bar cut
// into elements of dl / 2 is its elements of dl and their midpoints (but
// the last midpoint when that lies past the bar's end), so that left sum
// is the one before plus those midpoints' sums. The midpoint rows are
// rule_sums' to the bit, the left rows after the first up to the rounding
// of those additions; the work is about half that of summing both rules at
// every length. A length with more elements than any count can be has no
// row, nor has any finer. False, and no more rows, when stop became true
// first. `progress` as for rule_sums, the share of all the rows.
bool halving_rule_sums(const Scan& scan, std::size_t columns, double dl, std::size_t lengths,
                       const std::function<void(double, double, const std::vector<double>&)>& row,
                       unsigned threads = 0, const std::atomic<bool>* stop = nullptr,
                       Kernel kernel = best_kernel(),
                       const std::function<void(double)>& progress = {});

// A scan's exact potentials (exact_potentials of every column), computed
// once, by the first caller of values(), while any other waits for them;
// shared by every reader after.
class ExactPotentials {
 public:
  // Keeps a reference to the scan, which must outlive it.
  explicit ExactPotentials(const Scan& scan) : scan_(scan) {}
  const std::vector<double>& values(unsigned threads = 0) const;

 private:
  const Scan& scan_;
  mutable std::once_flag once_;
  mutable std::vector<double> values_;
};
