// The graph file the engines write at the end of a run and the front end
// reads for its graphs: little-endian int32 counts, float32 version, doubles,
// 13-byte name records, no padding.  Order: magic, version, fixed-effect
// count (TRV2: then the growth flag), one or three gamma vectors, per level
// the predictor summaries (count, names, means, spreads, percentile tables),
// then the per-unit tables and the level-1 fitted values.
#pragma once

#include <cstddef>

namespace trv::graphfile {

constexpr std::size_t magic_size = 6;
constexpr char magic_trv2[] = "GRTRV2";
constexpr char magic_trv3[] = "GRTRV3";
constexpr char magic_trvn[] = "GRTRVN";
constexpr char magic_trvn2[] = "GRTRN2";
constexpr char magic_txk2[] = "GRTXK2";
constexpr float current_version = 6.02f;
constexpr double oldest_trv2_version = 5.349;  // compared with the stored float widened
constexpr std::size_t name_record_size = 13;
constexpr int percentile_count = 101;           // 0th to 100th percentile
constexpr double missing_value = -1.0e36;

}  // namespace trv::graphfile
