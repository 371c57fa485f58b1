// The batch sizes that every blocked engine shares, in pairs. Outside the
// engines' namespaces, so that the test harness can take its batch edges
// from them.
#ifndef TARVIX_BATCH_H
#define TARVIX_BATCH_H

namespace tarvix {

// Pairs per batch: a panel of 128 slots and K's tiles stay in L1 and L2.
constexpr int kBatch = 128;
// For tiles that take twice the products per load and store of their
// accumulators (a tuning's tile_batch); the first pass's arrays hold this
// many.
constexpr int kMaxBatch = 2 * kBatch;
// For three-vector tiles of 4 lanes in 16 registers: a tile's rows and its
// columns' block (20 KB) still fit a 32 KB L1 cache.
constexpr int kMidBatch = kBatch + kBatch / 4;
// For strips of strides beyond 24 (strip_slots).
constexpr int kWideStripBatch = 32;

}  // namespace tarvix

#endif
