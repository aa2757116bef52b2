// The picture's columns computed ahead of the scan on a pool of threads and
// handed over strictly in order, so that the scan plots column after column
// as fast as the cores allow and still stops after any column. A thread
// takes a group of neighbouring columns at a time, which share their square
// roots.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class ColumnsAhead {
 public:
  // The field points are (xs[i], ys[j]); threads 0 means one per core.
  ColumnsAhead(std::vector<float> xs, std::vector<float> ys, float x0, float y0, float l,
               unsigned threads = 0);
  // Abandons the columns not yet handed over, promptly.
  ~ColumnsAhead();

  ColumnsAhead(const ColumnsAhead&) = delete;
  ColumnsAhead& operator=(const ColumnsAhead&) = delete;

  // Palette indices of column i, row by row as in ys, once computed; null
  // when that takes longer than the wait.
  const std::int16_t* column(std::size_t i, std::chrono::milliseconds wait);

 private:
  static constexpr std::size_t kGroup = 8;
  void work();

  const std::vector<float> xs_, ys_;
  const float x0_, y0_, l_;
  std::vector<std::int16_t> cor_;  // xs.size() columns of ys.size() rows
  std::vector<char> ready_;        // guarded by mutex_
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
};
