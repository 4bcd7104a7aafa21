#pragma once
// An int8 copy of stored vectors, grouped by length, with what bounds each row's score
// without its float elements: a quarter of the memory of the vectors themselves. Rows that
// are never scored (empty, or a sum of squares of exactly zero) are left out; rows whose
// elements or sums are not finite are kept by id only, to be scored exactly every time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace qd {

// One quantised row: element i ≈ scale × code i, and bounds that hold for the real values.
struct IndexedRow {
  std::int64_t id = 0;
  float norm = 0;       // sqrt of the row's single-precision sum of squares, as scoring forms it
  float scale = 0;      // element ≈ scale × code
  float residual = 0;   // ≥ ‖v − scale × codes‖₂
  float code_norm = 0;  // ≥ ‖codes‖₂
  float real_norm = 0;  // ≥ ‖v‖₂
};

class VectorIndex {
 public:
  static constexpr std::size_t kChunkRows = 1024;

  struct Group {
    std::size_t dim = 0;
    std::vector<IndexedRow> rows;
    std::vector<std::unique_ptr<std::int8_t[]>> chunks;  // kChunkRows rows of codes each
    std::vector<std::int64_t> exact_ids;                 // scored from the store every time

    const std::int8_t* codes(std::size_t row) const {
      return chunks[row / kChunkRows].get() + (row % kChunkRows) * dim;
    }
  };

  // Adds or replaces the vector of `id`.
  void put(std::int64_t id, std::span<const float> v);
  void remove(std::int64_t id);
  void clear();

  // The rows of that length; nothing when there are none.
  const Group* group(std::size_t dim) const;
  // Ids held, quantised or not.
  std::size_t size() const { return where_.size(); }

 private:
  struct Place {
    std::uint32_t group;
    std::uint32_t row;  // kExact for a row kept by id only
  };
  static constexpr std::uint32_t kExact = UINT32_MAX;

  Group& group_for(std::size_t dim, std::uint32_t& index);
  std::int8_t* codes_at(Group& g, std::size_t row);

  std::vector<Group> groups_;
  std::unordered_map<std::int64_t, Place> where_;
};

}  // namespace qd
