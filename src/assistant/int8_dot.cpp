/*
 * Multiplies a row-major int8 matrix by one int16 query vector, row by row; on a processor with
 * AVX2 the clone compiled for it is chosen at run time.
 */
#include "assistant/int8_dot.hpp"

namespace qd {

__attribute__((target_clones("avx2", "default"))) void int8_dot_rows(const std::int8_t* codes,
                                                                     std::size_t rows,
                                                                     std::size_t dim,
                                                                     const std::int16_t* q,
                                                                     std::int32_t* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::int8_t* c = codes + r * dim;
    std::int32_t s = 0;
    // For codes {1, -2} and q {3, 4} the sum is 3 - 8 = -5.
    for (std::size_t j = 0; j < dim; ++j) s += static_cast<std::int16_t>(c[j]) * q[j];
    out[r] = s;
  }
}

}  // namespace qd
