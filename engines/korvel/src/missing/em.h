// EM estimation of the means and covariances of a group's selected variables from the
// pattern files of the current group.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "shared/em_core.h"

namespace korvel {

struct State;

using engines::em_augm;
using engines::kSweepShare;
using engines::packedSandwich;
using engines::pattern_moments;
using engines::patternBlocks;
using engines::PatternMoments;

// optimem: estimates the p means and packed covariances of the group from "for91.tmp",
// "for92.tmp", "for95.tmp", "for101.tmp" and "for102.tmp". fromData: starting values from the
// data (the first pass); else means and cov hold the starting values. incomplete is set to 0
// when the group proves complete and unweighted (then nothing is iterated or printed, and
// minus2lnl is N(p ln 2π + ln|S| + p) with S the moments about the means, divisor N).
// Returns false when the iterations reached their limit without converging (the report
// says so). engines::IoError when a pattern file is short or unreadable.
bool optimem(State& st, int p, std::span<double> means, std::span<double> cov,
             double& minus2lnl, int& incomplete, bool fromData);

}  // namespace korvel
