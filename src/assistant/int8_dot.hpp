#pragma once
// Integer dot products of one query against many rows of int8 codes: the bulk of a vector
// search, vectorised (the file is built for the processor's widest integer units it finds).
#include <cstddef>
#include <cstdint>

namespace qd {

// out[r] = Σ_j codes[r × dim + j] × q[j] for r < rows. The caller keeps every sum within
// int32: 127 × Σ_j |q[j]| must not exceed INT32_MAX.
void int8_dot_rows(const std::int8_t* codes, std::size_t rows, std::size_t dim,
                   const std::int16_t* q, std::int32_t* out);

}  // namespace qd
