#include "input/model_setup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "estimation/nonlinear_constraints.h"
#include "input/korinp.h"
#include "input/parameter_keywords.h"
#include "output/messages.h"
#include "shared/fortran_format.h"
#include "shared/scan.h"

namespace korvel {

namespace {

// Value codes of the MO line's matrix keywords.
namespace code {
enum : int { ZE = 1, DI = 2, SY = 3, SP = 4, IN = 7, FI = 8, FR = 9, ST = 10, FU = 11, ID = 12,
             ZI = 17, IZ = 18, SD = 19 };
}

// Method codes of /OUTP/ word 9.
namespace method {
enum : int { ML = 0, ULS = 1, GLS = 2, IV = 3, WLS = 4, DWLS = 5 };
}

// Value codes of ME that name an instrumental-variable method.
constexpr int kIvCode = 26;
constexpr int kTsCode = 29;

// The integer part of a keyword value: truncated toward zero, none when the value is too
// large to be an integer (the target then keeps its value).
std::optional<int32_t> integerPart(double v) {
  if (!(std::fabs(v) < 1.0e17)) return std::nullopt;
  return engines::itrunc(v);
}

// The value of a keyword as a message shows it.
std::string shownValue(double v) {
  std::string t = engines::fwrite("(G14.7)", {v})[0];
  const size_t a = t.find_first_not_of(' ');
  if (a == std::string::npos) return t;
  t = t.substr(a);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  // 2.000000 -> 2, 0.1000000E-05 stays
  if (t.find('E') == std::string::npos && t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  return t;
}

bool isDataKind(int kind) {
  return (kind >= 5 && kind <= 13) || (kind >= 21 && kind <= 27) || kind == 36;
}

// Form and mode codes of matrix m from an MO-line value (one or two codes c1 + 100 c2).
// False when a code that takes the previous group's matrix (SP, SS, PS, IN) is given for the
// first group, which has none.
bool matrixCodes(State& st, int m, int32_t value) {
  Dim& d = st.dim;
  const int group = st.group.w(1);
  for (int32_t v = value; v != 0; v /= 100) {
    int c = v % 100;
    if (m == mat::BE && (c == code::FU || c == code::SD) && group <= 1) d.desc(mat::BE, 1) = 5;
    if (m >= mat::TY) st.means.w(1) = 1;
    if (c == code::FU) c = code::SY;
    if (c == code::ID) c = code::ZE;
    switch (c) {
      case code::ZE:
        if (m <= mat::PS) d.desc(m, 1) = 0;
        d.mpat(m) = -1;
        break;
      case code::DI:
        if (m <= mat::PS) d.desc(m, 2) = -1;
        break;
      case code::SY:
        if (m == mat::PS || m == mat::TE || m == mat::TD) d.desc(m, 2) = 0;
        if (m == mat::TE || m == mat::TD || m >= mat::TY) d.mpat(m) = 2;
        if (m == mat::BE) d.mpat(mat::BE) = 0;
        break;
      case code::FI: d.mpat(m) = 0; break;
      case code::FR: d.mpat(m) = 1; break;
      case code::ST:
        if (m == mat::PH) d.mpat(mat::PH) = 10;
        st.outp.w(13) = 1;
        break;
      case code::ZI: d.mpat(m) = 3; break;
      case code::IZ: d.mpat(m) = 4; break;
      case code::SD:
        if (m == mat::BE) d.mpat(mat::BE) = 10;
        break;
      default:
        if (c >= code::SP && c <= code::IN) {
          if (group <= 1) return false;
          d.mpat(m) = c + 1;
        }
        break;
    }
  }
  return true;
}

// Stores a 64-bit value into a 32-bit slot, noting when it does not fit.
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

// Dimensions above this cannot fit the 32-bit offsets of a partition (the packed matrices
// alone would not); checking them first keeps the partition's arithmetic in range.
constexpr int32_t kLargestDimension = 65535;

// The label entry k when it lies in the label array (nullptr otherwise).
std::string* labelAt(State& st, int64_t k) {
  return k >= 1 && k <= st.labels.size() ? &st.labels[k] : nullptr;
}

void copyLabel(State& st, int64_t to, int64_t from) {
  std::string* target = labelAt(st, to);
  const std::string* source = labelAt(st, from);
  if (target && source) *target = *source;
}

void setLabel(State& st, int64_t to, const std::string& text) {
  if (std::string* target = labelAt(st, to)) *target = text;
}

// Labels of the latent variables of the current group: read on its LE and LK lines, taken from
// the first group's, or the default ones.
void latentLabels(State& st, int leSource, int lkSource) {
  const Dim& d = st.dim;
  const int64_t vl = d.slot(slot::VL), nv = d.slot(slot::NV);
  const int64_t ippq = d.slot(slot::IPPQ), ny = d.slot(slot::IP), nx = d.slot(slot::IQ);
  const int64_t m = d.slot(slot::M), n = d.slot(slot::N);
  const int64_t leFirst = vl + 2 * nv + (d.slot(slot::MA) == 5 ? 1 : 0);
  const int64_t lkFirst = leFirst + m;
  // the same entry of the first group's labels (each group's block holds IPPQ + M + N)
  const int64_t toFirst = static_cast<int64_t>(st.group.w(1) - 1) * (ippq + m + n);
  const bool lyRows = d.desc(mat::LY, 1) > 0;
  const bool etaObserved = !lyRows || (d.mpat(mat::TE) < 0 && d.mpat(mat::LY) == 1);
  for (int64_t i = 1; i <= m; ++i) {
    const int64_t entry = vl + ippq + i - 1;
    if (leSource == kLabelsGiven) {
      copyLabel(st, entry, leFirst + i - 1);
      continue;
    }
    if (leSource == kLabelsOfGroup1) {
      copyLabel(st, entry, entry - toFirst);
      continue;
    }
    if (lyRows) setLabel(st, entry, plab(static_cast<int>(i), "ETA"));
    if (etaObserved && i <= ippq) copyLabel(st, entry, vl + i - 1);
  }
  const bool ksiObserved = (d.desc(mat::LX, 1) == 0 && nx > 0) ||
                           (d.mpat(mat::LX) == 1 && d.mpat(mat::TD) < 0);
  for (int64_t i = 1; i <= n; ++i) {
    const int64_t entry = vl + ippq + m + i - 1;
    if (lkSource == kLabelsGiven) {
      copyLabel(st, entry, lkFirst + i - 1);
      continue;
    }
    if (lkSource == kLabelsOfGroup1) {
      copyLabel(st, entry, entry - toFirst);
      continue;
    }
    setLabel(st, entry, plab(static_cast<int>(i), "KSI"));
    if (ksiObserved && ny + i <= ippq) copyLabel(st, entry, vl + ny + i - 1);
  }
}

}  // namespace

bool derivedSizes(Dim& d) {
  const int32_t ny = d.slot(slot::IP), nx = d.slot(slot::IQ);
  const int32_t ne = d.slot(slot::M), nk = d.slot(slot::N);
  const int64_t p = ny, q = nx, m = ne, n = nk;
  const int64_t ippq = p + q;
  Store store;
  store.put(d.slot(slot::IPM), m * p);
  store.put(d.slot(slot::IPN), n * p);
  store.put(d.slot(slot::IQM), q == 0 && n != 0 ? n * m : m * q);
  store.put(d.slot(slot::IQN), q == 0 && n != 0 ? n * n : n * q);
  store.put(d.slot(slot::MN), n * m);
  store.put(d.slot(slot::MM), m * m);
  store.put(d.slot(slot::M2), m * (m + 1) / 2);
  store.put(d.slot(slot::IPPQ), ippq);
  store.put(d.slot(slot::PPQ2), ippq * (ippq + 1) / 2);
  store.put(d.slot(slot::PPSQ), ippq * ippq);
  store.put(d.slot(slot::IP2), p * (p + 1) / 2);
  return !(store.overflow || std::max({ny, nx, ne, nk}) > kLargestDimension ||
           d.slot(slot::NG) > kLargestDimension);
}

void lastPieces(State& st, int64_t& need) {
  Dim& d = st.dim;
  Store store;
  // the compiled nonlinear constraints follow the free parameters
  const bool nonlinear = st.nlcon.nnlc > 0;
  if (nonlinear) {
    st.constr.ncon() = st.nlcon.nnlc;
    setdelta(st, kConstraintUnit, d.slot(slot::NOI));
  }
  const int64_t nap = st.constr.nap(), ncon = st.constr.ncon();
  const int64_t p = d.slot(slot::NOI) + (nonlinear ? ncon : 0);
  int64_t noi = nap + ncon + p + 1;
  if (noi < d.slot(slot::NOI2) && st.outp.w(10) == 0) noi = d.slot(slot::NOI2);
  int64_t noi2 = noi * (noi + 1) / 2;
  const int64_t t = std::max(p, noi), t2 = t * (t + 1) / 2;
  store.put(d.slot(slot::NOI), noi);
  store.put(d.slot(slot::NOI2), noi2);
  if (store.overflow) {
    need = WorkArray::kMaxCount + 1;
    return;
  }

  const auto placeRange = [&](int first, int last) {
    for (int s = first; s <= last; ++s) {
      const int c = d.slot(s);
      if (c < 1 || 35 + c > Dim::kSlots) continue;
      const int64_t n = d.slot(35 + c);
      if (n != 0) {
        store.put(d.slot(s), need);
        need += n;
      } else {
        d.slot(s) = 0;
      }
    }
  };
  placeRange(slot::X, slot::G);
  const int64_t ppq2 = d.slot(slot::PPQ2);
  if (noi < ppq2) need += ppq2 - noi;
  placeRange(slot::H, slot::D);
  placeRange(slot::E, slot::E);
  need = need - noi2 + t2;

  int noiNow = static_cast<int>(p);
  if (st.constr.nth() > 0) setcon(st, noiNow, static_cast<int>(ncon), st.constr.nth());
  noi = noiNow;
  noi2 = noi * (noi + 1) / 2;
  store.put(d.slot(slot::NOI), noi);
  store.put(d.slot(slot::NOI2), noi2);
  need = ncon * noi + t2 + d.slot(slot::E) + noi2;
  if (store.overflow || need > WorkArray::kMaxCount) need = WorkArray::kMaxCount + 1;
}

std::string keywordRule(int key, int lineType) {
  const std::string largest = std::to_string(kLargestWhole);
  switch (key) {
    case kw::ND: return "must be a whole number from 0 to 9";
    case kw::IT:
    case kw::RP: return "must be a whole number from 1 to " + largest;
    case kw::EP: return "must be a positive number";
    case kw::AD: return "must be a whole number from 0 (none, as OFF) to " + largest + ", or OFF";
    case kw::NI: return lineType == lk::DA ? "must be a whole number from 1 to " + largest : "";
    case kw::NO: return lineType == lk::DA ? "must be a whole number from 0 to " + largest : "";
    case kw::WE:
    case kw::WT:
    case kw::ST:
    case kw::CL: return lineType == lk::DA ? "must be a variable number from 1 to NI" : "";
    default: return {};
  }
}

bool keywordValueKept(int key, double value) {
  const bool whole = std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= kLargestWhole;
  switch (key) {
    case kw::ND: return whole && value >= 0.0 && value <= 9.0;
    case kw::IT:
    case kw::RP: return whole && value >= 1.0;
    case kw::EP: return std::isfinite(value) && value > 0.0;
    case kw::AD:
    case kw::NO: return whole && value >= 0.0;
    case kw::WE:
    case kw::WT:
    case kw::ST:
    case kw::CL: return whole && value >= 1.0;
    default: return true;
  }
}

int convergenceSetting(State& st, int key, double value) {
  const std::optional<int32_t> ival = integerPart(value);
  switch (key) {
    case kw::EP:
      if (value > 0.0 && std::isfinite(value)) return 0;
      return er(st, 2, 1, "EP=" + shownValue(value) + " is not valid: EP must be a positive number.");
    case kw::IT:
      if (ival && *ival >= 1 && *ival <= kLargestWhole) return 0;
      return er(st, 2, 1, "IT=" + shownValue(value) + " is not valid: IT " + keywordRule(kw::IT, lk::OU) + ".");
    case kw::AD:
      // 0 is the code of OFF
      if (ival && *ival >= 0 && *ival <= kLargestWhole) return 0;
      return er(st, 2, 1, "AD=" + shownValue(value) + " is not valid: AD " + keywordRule(kw::AD, lk::OU) + ".");
    default:
      return 0;
  }
}

int applyKeyword(State& st, int kind, int key, double value, int& form, int& fo, int& re,
                 int& ridge) {
  Dim& d = st.dim;
  Outp& o = st.outp;
  const int group = st.group.w(1);
  const std::optional<int32_t> ival = integerPart(value);
  const auto setInt = [&](int32_t& target) {
    if (ival) target = *ival;
  };

  // passed-over file names, the number of groups, renumbering
  if (key == kw::FI && isDataKind(kind)) return 0;
  if (key == kw::NG && group > 1 && ival && *ival != d.slot(slot::NG))
    return er(st, 2, 1, "The number of groups (NG) can not be respecified");
  if (kind == lk::OU && key == kw::MA) key = kw::MV;
  // the matrix to be analysed is one of the five kinds; nothing later may index by another
  if (kind == lk::DA && key == kw::MA && (!ival || *ival < 1 || *ival > 5))
    return er(st, 2, 1, value == 0.0 ? "MA must be assigned a value." : "MA has a non-valid value.");
  if (key == kw::ALL && (kind == lk::MO || kind == lk::PA || kind == lk::MA)) key = kw::AL;
  if (key == kw::ME && ival && *ival == kIvCode) key = kw::IV;
  if (key == kw::ME && ival && *ival == kTsCode) key = kw::TS;

  // each keyword's own rule
  switch (key) {
    case kw::TO: st.form.w(7) = 1; return 0;
    case kw::WP: st.form.w(7) = 0; break;
    case kw::SY: form = 1; break;
    case kw::FU: form = 2; break;
    case kw::FO: fo = 1; break;
    case kw::RE: setInt(re); break;
    default: break;
  }
  if (key >= kw::RS && key <= kw::ALL) o.w(key - 34) = 1;
  if ((key == kw::AM || key == kw::MI) && kind == lk::OU) o.w(6) = 2;
  if (key == kw::IM || key == kw::IS || key == kw::RM || key == kw::MV) setInt(o.w(key - 34));
  switch (key) {
    case kw::MI:
      if (kind != lk::OU) o.missingCode = value;
      break;
    case kw::XM:
      if (kind == lk::OU)
        o.w(6) = 0;
      else
        o.missingCode = value;
      break;
    case kw::TM: st.xtime.limit = static_cast<float>(value); break;
    case kw::SL: st.dauto.d[2] = value; break;
    case kw::AM: st.dauto.w(7) = -1; break;
    case kw::EP:
      if (convergenceSetting(st, key, value) != 0) return 1;
      st.conv.ep = value;
      break;
    case kw::IT:
      if (convergenceSetting(st, key, value) != 0) return 1;
      setInt(st.conv.w(5));
      break;
    case kw::IC: st.conv.ic = value; break;
    case kw::MF: setInt(st.form.w(8)); break;
    case kw::ML: o.ime() = method::ML; break;
    case kw::UL: o.ime() = method::ULS; break;
    case kw::GL: o.ime() = method::GLS; break;
    case kw::WL: o.ime() = method::WLS; break;
    case kw::DW: o.ime() = method::DWLS; break;
    case kw::IV:
      o.w(18) = 1;
      o.ime() = method::IV;
      break;
    case kw::TS:
      o.w(11) = 1;
      o.ime() = method::IV;
      d.slot(slot::LPT) = 1;
      break;
    case kw::ME: setInt(o.ime()); break;
    case kw::AD:
      if (convergenceSetting(st, key, value) != 0) return 1;
      setInt(st.conv.w(6));
      break;
    case kw::MT: setInt(st.conv.w(7)); break;
    case kw::RC:
      st.form.constant = value;
      st.form.ridgeAsked = true;
      break;
    case kw::RO: ridge = 1; break;
    case kw::SO: o.w(19) = 1; break;
    case kw::SS:
      if (d.slot(slot::LSS) == 0) d.slot(slot::LSS) = 1;
      break;
    case kw::SC: d.slot(slot::LSS) = 3; break;
    case kw::DF: setInt(st.form.w(9)); break;
    case kw::RP: setInt(st.rep.w(1)); break;
    case kw::OT: setInt(st.rep.w(3)); break;
    // /REP/ word 4 is a single-precision real
    case kw::ER: st.rep.w(4) = std::bit_cast<int32_t>(static_cast<float>(value)); break;
    case kw::AP: setInt(st.constr.nap()); break;
    case kw::PV: setInt(st.rep.w(5)); break;
    case kw::SV: setInt(st.rep.w(6)); break;
    case kw::XL: st.conv.w(8) = 1; break;
    case kw::XI: st.conv.w(9) = 1; break;
    case kw::DE: setInt(st.rep.w(7)); break;
    case kw::DT:
      if (auto neg = integerPart(-value)) st.rep.w(7) = *neg;
      break;
    case kw::XO: setInt(st.rep.w(8)); break;
    case kw::XA: st.noadjchi.w(1) = 1; break;
    case kw::WE:
      // on an FA line this number is MR: MINRES extraction; elsewhere WE: case weights
      if (kind == lk::FA) {
        st.efap.w(3) = 1;
      } else {
        st.weighting.w(3) = 1;
        setInt(st.weighting.w(8));
      }
      break;
    case kw::FT: setInt(st.fittab.w(1)); break;
    case kw::ST:
      setInt(st.weighting.w(6));
      st.weighting.w(1) = 1;
      break;
    case kw::CL:
      setInt(st.weighting.w(7));
      st.weighting.w(2) = 1;
      break;
    case kw::WT:
      setInt(st.weighting.w(8));
      st.weighting.w(3) = 1;
      st.weighting.w(4) = 1;
      break;
    case kw::NF: setInt(st.efap.w(1)); break;
    case kw::NC: setInt(st.efap.w(2)); break;
    case kw::YE:
    case kw::YS:
    case kw::YT: setInt(st.regr.w(key - kw::YE + 2)); return 0;
    case kw::TV: setInt(d.slot(slot::LTV)); break;
    default: break;
  }

  // nothing more on factor-analysis lines and for the option-only keywords
  if (kind == lk::FA || kind == lk::PC) return 0;
  if (key == kw::SC || key == kw::SS || key == kw::FM) return 0;
  if ((key >= kw::SY && key <= kw::MT) || (key >= kw::RC && key <= kw::DF)) return 0;

  // matrix keywords
  int m = 0;
  if (key >= kw::LY && key <= kw::TD) m = key - 8;
  if (key >= kw::TY && key <= kw::KA) m = key - 60;
  if (m != 0) {
    if (kind == lk::PA || kind == lk::MA) {
      form = m;
      return 0;
    }
    if (kind == lk::OU) {
      // the output units: LY .. TD in slots 97 .. 104, TY .. KA in slots 105 .. 108
      key += 53;
      if (m >= mat::TY) key -= 52;
    } else {
      if (ival && !matrixCodes(st, m, *ival))
        return er(st, 2, 1, "SP, SS, PS and IN take the previous group's matrix: not for the first group.");
      return 0;
    }
  }

  // the keyword store; PP's slot marks the asymptotic matrix, so the keyword stores nothing
  if (key == kw::PP) return 0;
  if (key <= 73) {
    if (35 + key <= Dim::kSlots) setInt(d.slot(35 + key));
  } else if (key == kw::GF) {
    setInt(st.form.w(10));
  } else if (key == kw::TH) {
    setInt(st.lth.w(1));
  }
  return 0;
}

MoOutcome moStep(State& st, const std::string& line, int len, int& estimate, int64_t& need,
                 int64_t mem, int64_t last, int means, OffsetTable& off) {
  Dim& d = st.dim;
  const int g = st.group.w(1);
  const bool first = g <= 1;
  // the layout is made once, by the first group's MO line
  if ((first && estimate == 1) || (!first && estimate == 0)) {
    er(st, 2, 1, "MO line missing or out of order");
    return MoOutcome::Fatal;
  }
  estimate = 1;

  if (first) {
    struct Named {
      int s;
      const char* text;
    };
    for (const Named& v : {Named{slot::IP, "NY less than 0."}, Named{slot::IQ, "NX less than 0."},
                           Named{slot::M, "NE less than 0."}, Named{slot::N, "NK less than 0."}}) {
      if (d.slot(v.s) < 0) {
        er(st, 2, 1, v.text);
        return MoOutcome::Fatal;
      }
    }
    if (st.constr.nap() < 0) {
      er(st, 2, 1, "AP less than 0.");
      return MoOutcome::Fatal;
    }
    if (d.slot(slot::NG) < 1) {
      er(st, 2, 1, "NG less than 1.");
      return MoOutcome::Fatal;
    }

    // no separate latent variables
    int32_t& ny = d.slot(slot::IP);
    int32_t& nx = d.slot(slot::IQ);
    int32_t& ne = d.slot(slot::M);
    int32_t& nk = d.slot(slot::N);
    if ((ny == 0 && nx == 0) || (ne == 0 && nk == 0)) st.outp.w(14) = 1;
    // fixed x-variables
    if (nk == 0 && d.slot(slot::LFI) == 0) d.slot(slot::LFI) = 2;
    if (d.slot(slot::LFI) != 0) nk = nx;
    // without separate latent variables a missing count takes its counterpart
    if (st.outp.w(14) == 1) {
      if (ny == 0) ny = ne;
      if (nx == 0) nx = nk;
      if (ne == 0) ne = ny;
      if (nk == 0) nk = nx;
    }
    // derived sizes
    const int64_t ippq = int64_t{ny} + nx;
    if (!derivedSizes(d)) {
      // the model's matrices alone exceed every work array
      need = WorkArray::kMaxCount + 1;
      return MoOutcome::NoRoom;
    }
    // something to model (an MO line that gives no count leaves the model without observed
    // variables, which no moment matrix matches), and a sound MO line
    if (static_cast<int64_t>(ne) + d.slot(slot::NV) + nk <= 0 || ippq == 0) {
      er(st, 2, 1, "Model not specified.");
      return MoOutcome::Fatal;
    }
    if (mochk(st, line, len) != 0) return MoOutcome::Fatal;
    // start of the partition: the moment matrices of all groups, then the model
    const int64_t ng = d.slot(slot::NG);
    int64_t k = 3 * ng + 1;
    const int64_t sSize = (d.slot(slot::PPQ2) + ippq + 1) * ng;
    d.slot(slot::S) = static_cast<int32_t>(k);
    k += sSize;
    if (k > WorkArray::kMaxCount) {
      need = WorkArray::kMaxCount + 1;
      return MoOutcome::NoRoom;
    }
    d.slot(slot::ISOL) = static_cast<int32_t>(k);
    init1(st, k, st.constr.nap(), means);
    need = k;
    st.constr.ithka() = st.group.w(2);
  }

  // every group: its case-count cell and its default patterns (the per-group slots OBS,
  //    TXT, VL and S point at the current group's pieces)
  const int64_t cell = d.slot(slot::OBS);
  if (cell >= 1 && cell <= st.work.size())
    st.work[cell] = static_cast<double>(std::max<int64_t>(int64_t{d.slot(slot::NOBS)} - 1, 1));
  if (need > mem || need > last) return MoOutcome::NoRoom;
  inpat(st, off, 0, d.slot(slot::NPRG) + st.constr.nap());
  return MoOutcome::Continue;
}

int paMaStep(State& st, int kind, int matrix, int estimate, const OffsetTable& off, int unit,
             std::string& line, int& pos, int& len, std::string& format, char& formLetter,
             ReadState& rs) {
  if (estimate == 0) return er(st, 2, 1, "MO line missing or out of order");
  if (matrix < mat::LY || matrix > mat::KA)
    return er(st, 2, 1, "Invalid or missing matrix name");
  // a pattern given for a mean vector of the model makes it patterned (an absent vector
  // keeps its word: it has no positions)
  if (kind == lk::PA && matrix >= mat::TY && st.dim.mpat(matrix) >= 0) st.dim.mpat(matrix) = 1;
  // A full square input ('F') fits only a matrix stored as a packed triangle; on these lines
  // the form word is the matrix number, so a letter made from it means nothing elsewhere.
  const bool packed = matrix >= mat::PH && matrix <= mat::TD && st.dim.desc(matrix, 2) == 0;
  char letter = packed ? formLetter : 'X';
  return rps(st, matrix, off, kind == lk::PA ? 1 : 0, unit, line, pos, len, format, letter, rs);
}

int ouModel(State& st, int estimate, int64_t& need, OffsetTable& off, int leSource,
            int lkSource) {
  Dim& d = st.dim;
  if (st.synerr.count != 0) return er(st, 2, 1, "Syntax errors found.");
  if (estimate == 0) return 0;
  if (st.outp.w(13) == 1) inpat(st, off, 1, d.slot(slot::NPRG) + st.constr.nap());

  const int g = st.group.w(1);
  const int64_t titleEntry = d.slot(slot::TXT);
  out1(st, titleEntry >= 1 && titleEntry + 9 <= st.labels.size() ? st.labels.text80(titleEntry)
                                                                : std::string());

  // room for the start values of the error variances
  const int64_t nk = d.slot(slot::N);
  int nk2 = static_cast<int>(nk * (nk + 1) / 2);
  if (d.slot(slot::MA) == 3 && st.outp.ime() > method::IV) nk2 += d.slot(slot::IPPQ);
  if (g <= 1) d.slot(slot::NOI2) = 0;
  Params par(st.work, d);
  if (par.placed(off(9))) nnfr(par, off(7) + 1, off(9), nk2);
  const int64_t noi2 = std::max<int64_t>(
      d.slot(slot::NOI2), int64_t{d.slot(slot::M2)} + nk2 + d.slot(slot::MN));
  d.slot(slot::NOI2) = static_cast<int32_t>(std::min<int64_t>(noi2, std::numeric_limits<int32_t>::max()));

  latentLabels(st, leSource, lkSource);

  if (g >= d.slot(slot::NG)) {
    inpat(st, off, 2, d.slot(slot::NPRG) + st.constr.nap());
    if (const std::string two = twoIntercepts(st); !two.empty()) return er(st, 2, 1, two);
    lastPieces(st, need);
  }
  return 0;
}

void out1(State& st, std::string_view title) {
  Dim& d = st.dim;
  std::string head(title.substr(0, std::min<size_t>(title.size(), 79)));
  head.resize(79, ' ');
  const int report = st.lunits.report;
  const auto write = [&](const std::vector<std::string>& records) {
    if (!st.units.connected(report)) return;
    for (const auto& r : records) st.units.writeLine(report, r);
  };
  // the counts in their fields, each apart from its label however large
  const std::string left(27, ' ');
  write({"", " " + head, "",
         left + "Number of Input Variables" + engines::countApart(d.slot(slot::NV), 3),
         left + "Number of Y - Variables" + engines::countApart(d.slot(slot::IP), 5),
         left + "Number of X - Variables" + engines::countApart(d.slot(slot::IQ), 5),
         left + "Number of ETA - Variables" + engines::countApart(d.slot(slot::M), 3),
         left + "Number of KSI - Variables" + engines::countApart(d.slot(slot::N), 3),
         left + "Number of Observations" + engines::countApart(d.slot(slot::NOBS), 6)});
  if (d.slot(slot::NG) > 1) write({left + "Number of Groups" + engines::countApart(d.slot(slot::NG), 12)});

  if (st.outp.w(16) != 0) {
    for (int s : {slot::LPT, slot::LSE, slot::LPC, slot::LMR, slot::LFS, slot::LFD, slot::LSS})
      d.slot(s) = 1;
    st.outp.w(3) = 1;
    st.outp.w(4) = 1;
    st.outp.w(5) = 1;
    st.outp.w(6) = 2;
  }
  if (d.slot(slot::LMR) != 0) st.outp.w(5) = 1;
}

}  // namespace korvel
