/*
 * Lays out a problem's pieces as one-based offsets in the work array and sets the state a problem
 * starts from. comini goes first: it fills the slots with dimension codes and the matrix
 * descriptors with slot numbers. allo then works out the dimensions, turns the slots from S to E
 * into running offsets and swaps the descriptors' slot numbers for those offsets. msfWorkCount
 * adds further room to the free offset allo ends with, and needs the PPQ2 that allo stored.
 */
#include "workarray/partition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvel {

void allsub(int& k, int n, int32_t& slotv) {
  if (n != 0) {
    slotv = k;
    k += n;
  } else {
    slotv = 0;
  }
}

void allcte(Dim& dim, int& k, int first, int last) {
  for (int s = first; s <= last; ++s) {
    const int c = dim.slot(s);
    // The size is read by value before the slot is overwritten. Afterwards the slot holds an
    // offset instead of a code, so a second pass over the same slots would take that offset for a
    // code.
    if (c >= 1) allsub(k, dim.slot(35 + c), dim.slot(s));
  }
}

namespace {

int64_t max3(int64_t a, int64_t b, int64_t c) { return std::max(a, std::max(b, c)); }

// Stores v into a 32-bit word, noting when it does not fit.
struct Store {
  bool overflow = false;
  void put(int32_t& target, int64_t v) {
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) {
      overflow = true;
      target = 0;
    } else {
      target = static_cast<int32_t>(v);
    }
  }
};

}  // namespace

void allo(State& st, int64_t& k, int& kilo) {
  Dim& d = st.dim;
  Store store;
  const int64_t ip = d.slot(slot::IP), iq = d.slot(slot::IQ);
  const int64_t m = d.slot(slot::M), n = d.slot(slot::N), ng = d.slot(slot::NG);
  const int64_t noi = d.slot(slot::NOI);

  // 1. derived dimensions
  const int64_t ipm = ip * m, ipn = ip * n;
  // With no IQ but some N, N takes the place of IQ in these two products: iq = 0, n = 2, m = 3
  // give iqm = 6 and iqn = 4. ippq below still counts iq as 0.
  const int64_t iqm = (iq == 0 && n != 0) ? n * m : iq * m;
  const int64_t iqn = (iq == 0 && n != 0) ? n * n : iq * n;
  const int64_t mn = m * n, mm = m * m, m2 = m * (m + 1) / 2;
  const int64_t ippq = ip + iq, ppq2 = ippq * (ippq + 1) / 2, ppsq = ippq * ippq;
  const int64_t noi2 = noi * (noi + 1) / 2, ip2 = ip * (ip + 1) / 2;
  store.put(d.slot(slot::IPM), ipm);
  store.put(d.slot(slot::IPN), ipn);
  store.put(d.slot(slot::IQM), iqm);
  store.put(d.slot(slot::IQN), iqn);
  store.put(d.slot(slot::MN), mn);
  store.put(d.slot(slot::MM), mm);
  store.put(d.slot(slot::M2), m2);
  store.put(d.slot(slot::IPPQ), ippq);
  store.put(d.slot(slot::PPQ2), ppq2);
  store.put(d.slot(slot::PPSQ), ppsq);
  store.put(d.slot(slot::NOI2), noi2);
  store.put(d.slot(slot::IP2), ip2);
  store.put(d.slot(slot::NV), ippq);
  store.put(d.slot(slot::NV2), ppq2);

  // 2. label offsets; the first 3 NG doubles precede S
  d.slot(slot::TXT) = 1;
  d.slot(slot::OBS) = 1;
  store.put(d.slot(slot::VL), 10 * ng + 1);
  int64_t kk = 3 * ng + 1;

  // 3. weight matrices inside S
  const int64_t lw1 = st.lw.w(1);
  // W sits at the tail of S, behind ng * (ippq + ppq2 + 1) doubles. With ng = 1, ippq = 2, ppq2 =
  // 3 and lw1 = 3, S starts at 4, W at 10, and the offset just past S, kept in ISOL, is 13.
  store.put(d.slot(slot::W), lw1 != 0 ? kk + ng * (ippq + ppq2 + 1) : 0);

  // 4. sizes of the parameter matrices and the parameter positions
  std::array<int64_t, 36> size{};  // size[s], s = 4..35
  size[slot::S] = ng * (ippq + ppq2 + lw1 + 1);
  store.put(d.slot(slot::ISOL), kk + size[slot::S]);
  size[slot::AY] = ipm;
  size[slot::AX] = iqn;
  size[slot::B] = mm;
  size[slot::GA] = mn;
  size[slot::PHI] = n * (n + 1) / 2;
  size[slot::PSI] = m2;
  size[slot::TE] = ppq2;
  size[slot::TD] = 0;
  int64_t npar = m2 + m;
  for (int mt = mat::LY; mt <= mat::TE; ++mt) {
    const int s = slot::AY + mt - 1;
    // A negative pattern word marks an absent matrix, which then adds neither space nor
    // parameters.
    if (d.mpat(mt) < 0) size[s] = 0;
    npar += size[s];
  }
  const int64_t vecLen[4] = {ip, iq, m, n};
  for (int v = 0; v < 4; ++v)
    if (d.mpat(mat::TY + v) >= 0) npar += vecLen[v];
  const int64_t nprg = npar * ng;
  const int64_t nap = st.constr.nap();
  store.put(d.slot(slot::NPAR), npar);
  store.put(d.slot(slot::NPRG), nprg);
  size[slot::ILO] = nprg + nap;

  // 5. scratch pieces
  const int64_t ncon = std::llabs(static_cast<int64_t>(st.constr.ncon()));
  const int64_t xc = noi + 1 + ncon;
  const int64_t xb = std::max((m + n) * (m + n + 1) / 2 + ippq, xc);
  const int64_t xa = std::max(xb / 2 + 1, xc);
  size[slot::I1] = 2 * ippq + ipm;
  size[slot::I2] = ipn;
  size[slot::I3] = ipm;
  size[slot::I4] = std::max(ippq + ppq2 + 1, mn);
  size[slot::I5] = ipn;
  size[slot::I6] = iqm;
  size[slot::I7] = iqn;
  size[slot::I8] = max3(2 * (iqn + ipn + ipm) + iqm + std::max(ppq2, mn), iqn,
                        ippq + iqn + ipm + mn * (2 * mn + 1) + max3(ip, iq, mn));
  size[slot::I9] = std::max(mm, (m + n) * (m + n + 1) / 2);
  size[slot::I10] = ppsq;
  size[slot::I11] =
      std::max(2 * std::max({ipm, iqm, iqn, ippq * mn, mm, n * n}) + m, ppsq);
  size[slot::PHID] = n;
  size[slot::CD] = n + m + 5 * mn + 3 * ippq + 2 * std::max({ipm, iqn, mn, mm, ppq2});
  size[slot::X] = xa;
  size[slot::Y] = xb;
  size[slot::G] = xb;
  size[slot::H] = xa;
  size[slot::D] = xb;
  size[slot::SIG] = ippq + ppq2 + 1;
  size[slot::SIGI] = ng * (ippq + ppq2 + 1);
  size[slot::RES] = std::max(2 * ppq2, (ip + iq + m + n) * (ip + iq + m + n + 1) / 2);
  size[slot::E] = std::max(2 * noi2, xb * (xb + 1) / 2);

  // 6. placement
  int64_t kl = 0;
  for (int s = slot::S; s <= slot::E; ++s) {
    if (s >= slot::AY && s <= slot::TD && d.mpat(s - 4) < 0) size[s] = 0;
    if (s == slot::TD) {
      // mean vectors, then the constraint area
      const int64_t before = kk;
      for (int v = 0; v < 4; ++v) {
        // An absent vector gets the offset of whatever follows it, so a length is the difference
        // to the next word. With kk = 100 and only the third vector present, m = 2, words 2 to 6
        // become 100, 100, 100, 102, 102.
        store.put(st.means.w(2 + v), kk);
        if (d.mpat(mat::TY + v) >= 0) kk += vecLen[v];
      }
      store.put(st.means.w(6), kk);
      if (kk == before) {
        for (int w = 1; w <= 6; ++w) st.means.w(w) = 0;
      } else {
        st.means.w(1) = 1;
      }
      const int64_t ithka = kk + m2 + m + nap + nprg;
      store.put(st.constr.ithka(), ithka);
      kk = ithka + st.constr.nth() / 2 + 1 + n + m;
      kl = kk;
    }
    // PHID keeps an offset even with n = 0; for the other slots an empty piece reads as 0.
    if (size[s] >= 1 || s == slot::PHID)
      store.put(d.slot(s), kk);
    else
      d.slot(s) = 0;
    if (s == slot::ILO) kl += nprg + nap;
    kk += size[s];
  }

  // 7. scratch references of the descriptors become offsets
  for (int mt = mat::LY; mt <= mat::TE; ++mt)
    for (int w = 4; w <= 9; ++w) {
      // Slot numbers are swapped for offsets, while 0 and negative words pass through. This must
      // run after the placement and once per comini, since a small offset would look like a slot
      // number the next time.
      const int r = d.desc(mt, w);
      if (r >= 1 && r <= Dim::kSlots) d.desc(mt, w) = d.slot(r);
    }

  // The sums run in 64 bits, so a problem that is too large shows up here rather than as a wrapped
  // offset. The k handed back is one that WorkArray::allocate refuses.
  if (store.overflow || kl > std::numeric_limits<int32_t>::max()) {
    k = WorkArray::kMaxCount + 1;
    kilo = 0;
    return;
  }
  k = kk;
  kilo = static_cast<int>(kl);
}

int64_t msfWorkCount(const Dim& dim, int64_t n0) {
  const int64_t noi = dim.slot(slot::NOI);
  const int64_t noi2 = noi * (noi + 1) / 2;
  const int64_t ppq2 = dim.slot(slot::PPQ2);
  // For n0 = 100, noi = 2 and ppq2 = 3, noi2 is 3 and the sum is 100 + 15 + 3 + 9 + 6 + 30 = 163.
  // An n0 above kMaxCount stays above it, so allo's refusal carries through.
  return n0 + std::max(4 * noi2, 2 * noi * ppq2 + noi2) + noi2 + ppq2 * ppq2 +
         ppq2 * (ppq2 + 1) / 2 + 30;
}

namespace {

constexpr DefaultDescriptor kDescriptors[8] = {
    {1, 5, {0, 16, 19, 0, -1, -1}},     // LY
    {2, 6, {-1, -1, 0, 18, 0, 20}},     // LX
    {5, 5, {14, 16, 19, 14, -1, -1}},   // BE
    {5, 6, {14, 18, 20, 14, -1, -1}},   // GA
    {6, 0, {15, 15, 21, 15, 21, 21}},   // PH
    {5, 0, {14, 14, -1, -1, -1, -1}},   // PS
    {40, 0, {0, 0, -1, -1, -1, -1}},    // TE
    {0, 0, {-1, -1, -1, -1, 0, 0}},     // TD
};

// default codes of slots 1..35
constexpr int kSlotCodes[35] = {1,  1,  11, 0,  0,  0,  0,  0,  0,  0,  0,  0,
                                49, 33, 34, 33, 41, 34, 35, 36, 36, 38, 42, 42,
                                6,  5,  45, 45, 45, 45, 45, 41, 41, 41, 46};

constexpr int kKfix[24] = {1, 2, 5, 5, 6, 5, 40, 2, 1, 2, 5, 6,
                           5, 6, 5, 6, 6, 5, 40, 2, 1, 2, 5, 6};

constexpr const char* kMlab[12] = {"LAMBDA-Y", "LAMBDA-X", "BETA",      "GAMMA",
                                   "PHI",      "PSI",      "THETA-EPS", "THETA-DELTA",
                                   "TAU-Y",    "TAU-X",    "ALPHA",     "KAPPA"};

}  // namespace

const DefaultDescriptor& defaultDescriptor(int m) { return kDescriptors[m - 1]; }

int kfixDefault(int k) { return kKfix[k - 1]; }

void comini(State& st, int& a, int& b, int& c, int& d, int& e, int& f, LabelArray& names,
            int64_t firstName) {
  Dim& dim = st.dim;
  dim.word.fill(0);
  for (int mt = 0; mt < 8; ++mt) {
    dim.desc(mt + 1, 1) = kDescriptors[mt].rows;
    dim.desc(mt + 1, 2) = kDescriptors[mt].cols;
    dim.desc(mt + 1, 3) = 0;
    for (int w = 0; w < 6; ++w) dim.desc(mt + 1, 4 + w) = kDescriptors[mt].refs[w];
  }
  for (int s = 1; s <= 35; ++s) dim.slot(s) = kSlotCodes[s - 1];
  dim.slot(slot::NOBS) = -999;
  const int forms[8] = {3, 3, 3, 3, 3, 2, 2, 2};
  for (int i = 0; i < 8; ++i) dim.slot(slot::FLY + i) = forms[i];
  dim.slot(slot::MA) = 2;
  dim.slot(slot::ND) = 2;
  dim.slot(slot::LTT) = 1;
  dim.slot(slot::LUN) = 5;
  // The eight matrices start as present and the four mean vectors as absent, so allo gives the
  // vectors no space unless their words are raised to 0 or more.
  const int mpat[12] = {0, 0, 0, 1, 1, 2, 2, 2, -1, -1, -1, -1};
  for (int i = 0; i < 12; ++i) dim.mpat(i + 1) = mpat[i];

  st.means = Means{};
  for (int i = 0; i < 12; ++i) {
    st.mlab.names[i] = kMlab[i];
    st.mlab.names[i].resize(12, ' ');
  }
  for (int i = 0; i < 24; ++i) st.kfix.w(i + 1) = kKfix[i];
  for (int w = 3; w <= 19; ++w) st.outp.w(w) = 0;
  st.outp.w(7) = 2;
  st.conv.ep = 1.0e-6;
  st.conv.ic = 5.0e-11;
  const int conv[5] = {-1, 50, 20, 0, 0};
  for (int i = 0; i < 5; ++i) st.conv.w(5 + i) = conv[i];
  st.form.constant = 0.001;
  st.form.ridgeAsked = false;
  st.form.w(7) = 1;
  st.form.w(8) = 3;
  st.form.w(9) = 0;
  for (int w = 7; w <= 12; ++w) st.dauto.w(w) = 0;
  st.dauto.d[2] = 1.0;
  st.xtime.limit = 172800.0f;
  st.ppath.diagram = 0;
  // gauinv is negative below 0.5, hence the absolute value: about 1.96 here. Squaring z2, about
  // -2.81, gives about 7.88.
  const double z1 = std::fabs(gauinv(0.025));
  const double z2 = gauinv(0.0025);
  st.ppath.values = {12.0f, 10.0f, 4.0f, 1.0f, static_cast<float>(z1),
                     static_cast<float>(z2 * z2)};
  st.noinv.first = 0.5;
  st.chiind.first = -1.0e10;
  st.lw = Lw{};
  st.parm.w(8) = 0;
  st.lth.w(1) = 0;
  st.efap = Efap{};
  st.regr = Regr{};
  for (int w = 5; w <= 7; ++w) st.rep.w(w) = 0;
  st.plt.w(1) = 0;
  st.spssInfo.w(3) = 0;
  st.talmore.w(1) = 0;
  st.noadjchi.w(1) = 0;
  st.fittab.w(1) = -1;
  st.streams.w(1) = 1;
  // A pass value of 1 or 2 survives the reset; anything else becomes 0.
  if (st.mlmiss.pass() != 1 && st.mlmiss.pass() != 2) st.mlmiss.pass() = 0;
  st.gvdfile.name = std::string(192, ' ');

  a = 0;
  b = 1;
  c = 0;
  d = 0;
  e = 0;
  f = 0;
  for (int64_t i = 0; i < 10; ++i)
    if (firstName + i >= 1 && firstName + i <= names.size())
      names[firstName + i] = std::string(LabelArray::kWidth, ' ');
}

double gauinv(double p) {
  const double q = std::min(p, 1.0 - p);
  if (q == 0.5) return 0.0;
  double z;
  // Stops the tails at 9 and keeps the logarithm away from q = 0: p = 0 gives -9 and p = 1 gives
  // 9.
  if (q < 5.0e-9) {
    z = 9.0;
  } else {
    const double t = std::sqrt(std::log(1.0 / (q * q)));
    // The numerator is negative for t > 0, so z comes out below t: q = 0.025 gives t of about
    // 2.716 and z of about 1.96. The sign for the lower half is put back on return.
    z = t + ((((-0.453642210148e-4 * t - 0.0204231210245) * t - 0.342242088547) * t - 1.0) * t -
             0.322232431088) /
                ((((0.385607006345e-2 * t + 0.10353775285) * t + 0.531103462366) * t +
                  0.588581570495) *
                     t +
                 0.099348462606);
  }
  return p < 0.5 ? -z : z;
}

}  // namespace korvel
