#pragma once
// A table with indices 0..upper, as the game dimensions them. Original:
// tables count from 1; index 0 exists and is never used by the game. Reading or writing past the end is the
// run-time error "Subscript out of range", never a stray memory access.
#include <cstddef>
#include <vector>

#include "platform/run_error.h"

namespace varko {

template <typename T>
class Table {
 public:
  Table() = default;
  explicit Table(int upper) { redim(upper); }

  // Makes the table anew: indices 0..upper, every entry value-initialised.
  void redim(int upper) {
    if (upper < 0) raise_error(kSubscriptOutOfRange);
    data_.assign(static_cast<std::size_t>(upper) + 1, T{});
  }
  int upper() const { return static_cast<int>(data_.size()) - 1; }

  T& operator()(long i) { return data_[check(i)]; }
  const T& operator()(long i) const { return data_[check(i)]; }

 private:
  std::size_t check(long i) const {
    if (i < 0 || i >= static_cast<long>(data_.size())) raise_error(kSubscriptOutOfRange);
    return static_cast<std::size_t>(i);
  }
  std::vector<T> data_;
};

// A two-dimensional table (0..upper1, 0..upper2), as for the laser shots.
template <typename T>
class Table2 {
 public:
  Table2() = default;
  void redim(int upper1, int upper2) {
    if (upper1 < 0 || upper2 < 0) raise_error(kSubscriptOutOfRange);
    upper1_ = upper1;
    upper2_ = upper2;
    data_.assign(static_cast<std::size_t>(upper1 + 1) * static_cast<std::size_t>(upper2 + 1), T{});
  }
  int upper1() const { return upper1_; }
  int upper2() const { return upper2_; }

  T& operator()(long i, long k) { return data_[check(i, k)]; }
  const T& operator()(long i, long k) const { return data_[check(i, k)]; }

 private:
  std::size_t check(long i, long k) const {
    if (i < 0 || i > upper1_ || k < 0 || k > upper2_) raise_error(kSubscriptOutOfRange);
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(upper2_ + 1) + static_cast<std::size_t>(k);
  }
  int upper1_ = -1;
  int upper2_ = -1;
  std::vector<T> data_;
};

}  // namespace varko
