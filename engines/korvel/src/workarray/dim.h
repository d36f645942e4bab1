// /DIM/: eight matrix descriptors (nine words each) and 108 slots of offsets, dimensions,
// derived sizes and options. Word numbers are kept: the system files and the DUMP listing
// refer to them.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

namespace korvel {

// Parameter matrices, numbered as in the descriptors and the MPAT words.
namespace mat {
enum : int { LY = 1, LX, BE, GA, PH, PS, TE, TD, TY, TX, AL, KA };
}

// Slot numbers (slot s is /DIM/ word 72 + s). A dimension code c names slot 35 + c.
namespace slot {
enum : int {
  TXT = 1, OBS, VL, S, AY, AX, B, GA, PHI, PSI, TE, TD, ILO,
  I1, I2, I3, I4, I5, I6, I7, I8, I9, I10, I11, PHID, CD,
  X, Y, G, H, D, SIG, SIGI, RES, E,
  IP = 36, IQ, NV, NV2, M, N, NOBS, NG,
  FLY = 44, FLX, FBE, FGA, FPHI, FPSI, FTE, FTD,  // form word of each matrix
  LFI = 52, MA, W, LPT, LSE, LTV, LPC, LMR, LFS, LFD, LSS, ND, LTT, LUN, LMA, LEC,
  IPM = 68, IPN, IQM, IQN, MN, MM, M2, IPPQ, PPQ2, PPSQ, ISOL, IPUN, NOI, NOI2, IP2, NPAR, NPRG,
  MPAT = 85,  // first of twelve pattern words (LY ... KA)
  MPR = 97,
  LAST = 108,
};
}

struct Dim {
  static constexpr int kWords = 180;
  static constexpr int kSlots = 108;
  std::array<int32_t, kWords> word{};

  // word k, k = 1..180
  int32_t& w(int k) { assert(k >= 1 && k <= kWords); return word[k - 1]; }
  int32_t w(int k) const { assert(k >= 1 && k <= kWords); return word[k - 1]; }
  // slot s, s = 1..108
  int32_t& slot(int s) { assert(s >= 1 && s <= kSlots); return word[71 + s]; }
  int32_t slot(int s) const { assert(s >= 1 && s <= kSlots); return word[71 + s]; }
  // word k (1..9) of the descriptor of matrix m (mat::LY .. mat::TD)
  int32_t& desc(int m, int k) {
    assert(m >= 1 && m <= 8 && k >= 1 && k <= 9);
    return word[(m - 1) * 9 + k - 1];
  }
  int32_t desc(int m, int k) const {
    assert(m >= 1 && m <= 8 && k >= 1 && k <= 9);
    return word[(m - 1) * 9 + k - 1];
  }
  // pattern word of matrix m (mat::LY .. mat::KA); negative: not in the model
  int32_t& mpat(int m) { assert(m >= 1 && m <= 12); return slot(slot::MPAT + m - 1); }
  int32_t mpat(int m) const { assert(m >= 1 && m <= 12); return slot(slot::MPAT + m - 1); }
};

}  // namespace korvel
