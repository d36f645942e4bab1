/*
 * Turns the variable numbers and records of a parsed problem into a numeric model: a class and
 * rank for each variable, the selected moments, then a filled work array with patterns and values.
 * intprt comes first because it rewrites the records in the new numbering and leaves the counts
 * that srt and talsub read from /PARM/. srt passes its selection to talsub in ModelData, and
 * talsub lays out the work array, writes default patterns and lets Patterns apply the records on
 * top. Patterns takes a pair of variables to a matrix element, then to a position in the current
 * group's parameters. The group word in State is shared by these steps, so code that needs group 1
 * sets it again.
 */
#include "input/talmore/construction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "input/asymptotic.h"
#include "input/model_setup.h"
#include "input/patterns.h"
#include "input/talmore/text.h"
#include "output/messages.h"
#include "shared/fortran_format.h"
#include "shared/scan.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel::talmore {

namespace {

constexpr int kFormatEntries = 80;  // the data-format area at the end of the label array

// The numeric order matters. intprt subtracts 1 from kX or kKsi to get kY or kEta, loops from kY
// to kKsi to build the model order, and stores the count of type t in /PARM/ word 3 + t.
enum Type : int32_t { kNone = 0, kY = 1, kX = 2, kEta = 3, kKsi = 4 };

// Only these kinds classify variables in intprt. Elements and equalities are placed later, using
// the classes these records produced.
bool relationKind(int32_t kind) {
  return kind == rec::Relation || kind == rec::EtaList || kind == rec::YList;
}

// The variables of a range, both ends included, in either direction.
template <class F>
void forRange(int32_t a, int32_t b, F&& f) {
  // The end test follows the call, so a range with a == b still visits one variable. There is no
  // empty range here, and a caller that means "nothing" has to test for it first.
  const int32_t step = b >= a ? 1 : -1;
  for (int32_t v = a;; v += step) {
    f(v);
    if (v == b) break;
  }
}

// The moment matrix of group g's data as the model uses it: element (i, j) of two input
// variables, scaled by their standard deviations when these were given.
double moment(const Problem& pb, const GroupData& gd, int i, int j) {
  // i and j are input numbers, not model positions. With standard deviations 2 and 3, a stored 0.5
  // becomes 3.0; on the diagonal the factor is the squared deviation.
  double x = gd.moments[static_cast<size_t>(engines::idx(i, j) - 1)];
  if (pb.sdGiven) x *= gd.sds[static_cast<size_t>(i - 1)] * gd.sds[static_cast<size_t>(j - 1)];
  return x;
}

// One element of a parameter matrix: its matrix code (0: none) and row and column.
struct Element {
  int code = 0;
  int64_t row = 0, col = 0;
};

// Applies the records to the parameter patterns. A pattern of 1 means free, 0 means fixed at the
// stored value, and -q means equal to the element at position q.
class Patterns {
public:
  Patterns(State& st, Problem& pb, const ModelData& md, bool intercept)
      : st_(st), pb_(pb), md_(md), intercept_(intercept), par_(st.work, st.dim) {}

  // matrix element of the pair (r, w) of a record of the given kind
  Element locate(int32_t r, int32_t w, int32_t kind) const {
    const Dim& d = st_.dim;
    const int ny = d.slot(slot::IP);
    const int tr = type(r);
    const int64_t rr = rank(r);
    Element e;
    // Variable 0 is CONST, so the element lies in a mean vector with a single column. Without an
    // intercept the code stays 0, which position turns into 0 and the caller into a warning. The
    // choice of vector has to agree with the vectors talsub switches on for an intercept.
    if (w == 0) {
      if (!intercept_) return e;
      const bool lfi = d.slot(slot::LFI) != 0;
      switch (tr) {
        case kY: e.code = md_.regression ? mat::AL : mat::TY; break;
        case kX: e.code = md_.regression || lfi ? mat::KA : mat::TX; break;
        case kEta: e.code = mat::AL; break;
        case kKsi: e.code = mat::KA; break;
        default: return e;
      }
      e.row = rr;
      e.col = 1;
      return e;
    }
    const int tw = type(w);
    const int64_t rw = rank(w);
    e.row = rr;
    e.col = rw;
    if (tr == kY && tw == kEta) {
      e.code = mat::LY;
    } else if (tr == kX && tw == kKsi) {
      e.code = mat::LX;
    } else if (tr == kEta && tw == kEta) {
      // A pair of etas names a covariance in PS when the record is an Element or both sides are
      // the same variable; otherwise it is a path in BE.
      e.code = kind == rec::Element || r == w ? mat::PS : mat::BE;
    } else if (tr == kEta && (tw == kX || tw == kKsi)) {
      e.code = mat::GA;
    } else if (tr == kY && tw == kX && md_.regression) {
      e.code = mat::GA;
    } else if (tr == kY && tw == kY && md_.regression) {
      // Without latent variables the y-variables play the part of etas, so their paths go to BE
      // and their variances and covariances to PS. EqualDiagonal pairs are variances and therefore
      // also go to PS.
      e.code = kind == rec::Element || kind == rec::EqualDiagonal || r == w ? mat::PS : mat::BE;
    } else if (tr == kKsi && tw == kKsi) {
      e.code = mat::PH;
    } else if ((tr == kY || tr == kX) && (tw == kY || tw == kX) && !md_.regression &&
               kind != rec::Relation) {
      // TE covers the y-variables followed by the x-variables, so an x rank is shifted by NY: with
      // 3 y-variables, the second x is row 5. A Relation between observed variables has no element
      // in a model with latent variables and keeps code 0.
      e.code = mat::TE;
      if (tr == kX) e.row += ny;
      if (tw == kX) e.col += ny;
    }
    return e;
  }

  // position of an element in group g's parameters (0: not a position of the model)
  int64_t position(const Element& e, int g) {
    // Sets the group word before asking for offsets, so the result belongs to group g. The word is
    // not restored afterwards.
    if (e.code == 0) return 0;
    st_.group.w(1) = g;
    OffsetTable off;
    offsets(st_, off);
    const Dim& d = st_.dim;
    int64_t p = 0;
    const int64_t end = e.code == mat::TE ? off(9) : off(e.code + 1);  // TE holds TD
    switch (e.code) {
      case mat::LY: case mat::LX: case mat::BE: case mat::GA: {
        const int64_t rows = d.desc(e.code, 1), cols = d.desc(e.code, 2);
        if (e.row < 1 || e.row > rows || e.col < 1 || e.col > cols) return 0;
        // Rectangular matrices are stored by rows. With 3 columns, row 2 column 1 is the fourth
        // element after the offset.
        p = off(e.code) + cols * (e.row - 1) + e.col;
        break;
      }
      case mat::PH: case mat::PS: case mat::TE: {
        const int64_t rows = d.desc(e.code, 1);
        if (e.row < 1 || e.row > rows || e.col < 1 || e.col > rows) return 0;
        p = off(e.code) + engines::idx(static_cast<int>(e.row), static_cast<int>(e.col));
        break;
      }
      default:
        p = off(e.code) + e.row;
        break;
    }
    // Catches what the row and column tests do not, such as a mean vector row beyond its end or a
    // matrix that has no storage in this model.
    if (p <= off(e.code) || p > end) return 0;
    return p;
  }

  // the records, in order
  void apply() {
    st_.talmore.freedLater.clear();
    // Records before the first Group record belong to group 1. A Group record carries the group
    // number in leftFirst, and it holds until the next one.
    int g = 1;
    for (const Relation& r : pb_.records) {
      if (r.kind == rec::Group) {
        g = r.leftFirst;
        continue;
      }
      if (r.kind == rec::EtaList || r.kind == rec::YList) continue;
      if (r.kind == rec::Equality || r.kind == rec::EqualDiagonal) {
        equality(r, g);
        continue;
      }
      // An Element record whose right range runs backwards stands for variances alone: each left
      // variable is paired with itself and the right side is not visited.
      const bool variance = r.kind == rec::Element && r.rightLast < r.rightFirst;
      // A range set against itself means the covariances among its variables, so the diagonal is
      // skipped and the variances keep their patterns. For 1-3 against 1-3, pairs such as (2,1)
      // are set but (2,2) is not.
      const bool sameRange = r.leftFirst == r.rightFirst && r.leftLast == r.rightLast &&
                             r.leftFirst != r.leftLast;
      forRange(std::min(r.leftFirst, r.leftLast), std::max(r.leftFirst, r.leftLast), [&](int32_t lv) {
        const auto one = [&](int32_t rv) {
          const Element e = locate(lv, rv, r.kind);
          const bool symmetric = e.code == mat::PH || e.code == mat::PS || e.code == mat::TE;
          if (symmetric && sameRange && lv == rv) return;
          const int64_t p = position(e, g);
          if (p == 0) {
            notInterpreted(lv, rv);
            return;
          }
          set(p, r.value);
          // Only variances freed without a value in a group after the first are noted. The group 1
          // variance is already the element that later groups are equal to by default.
          if (g > 1 && r.kind == rec::Element && symmetric && lv == rv && r.value == kNoValue)
            st_.talmore.freedLater.push_back({p, r.spare, nameOf(lv)});
        };
        if (variance) {
          one(lv);
        } else {
          forRange(std::min(r.rightFirst, r.rightLast), std::max(r.rightFirst, r.rightLast), one);
        }
      });
    }
  }

  // Freeing an element leaves its stored value alone; fixing it replaces both pattern and value.
  // Either way an earlier equality of this element is undone, so the last record wins.
  void set(int64_t p, float value) {
    if (value == kNoValue) {
      par_.setPat(p, 1);
    } else {
      par_.setPat(p, 0);
      par_.val(p) = fixval(value);
    }
  }

  // CONST and numbers outside the list get kNone, which matches no matrix in locate and so ends in
  // a warning instead of a read past the array.
  int type(int32_t v) const { return v >= 1 && v <= static_cast<int32_t>(pb_.type.size()) ? pb_.type[static_cast<size_t>(v - 1)] : kNone; }
  // The bound is the size of the type list because pb.order is twice as long: its second half
  // holds the model order, not ranks.
  int64_t rank(int32_t v) const { return v >= 1 && v <= static_cast<int32_t>(pb_.type.size()) ? pb_.order[static_cast<size_t>(v - 1)] : 0; }

private:
  // For equalities the left pair is one element, not a range, and it is the one the others refer
  // to. Both sides are looked up in the same group g.
  void equality(const Relation& r, int g) {
    const Element first = locate(r.leftFirst, r.leftLast, r.kind);
    const int64_t p1 = position(first, g);
    if (p1 == 0) {
      notInterpreted(r.leftFirst, r.leftLast);
      return;
    }
    const auto second = [&](int32_t a, int32_t b) {
      const int64_t p = position(locate(a, b, r.kind), g);
      if (p == 0) {
        notInterpreted(a, b);
        return;
      }
      if (p == p1) return;  // an element is not made equal to itself
      if (r.value != kNoValue) {
        set(p, r.value);
      } else {
        // With the first element at position 12 and this one at 15, pattern 15 becomes -12. talsub
        // follows such links later to carry values over.
        par_.setPat(p, static_cast<int32_t>(-p1));
      }
    };
    if (r.kind == rec::Equality) {
      second(r.rightFirst, r.rightLast);
    } else {
      // Here the right side is a range of variables, and the variance of each is made equal to the
      // first element.
      forRange(std::min(r.rightFirst, r.rightLast), std::max(r.rightFirst, r.rightLast),
               [&](int32_t v) { second(v, v); });
    }
  }

  // the name of a variable in the reordered numbering
  std::string nameOf(int32_t v) const {
    if (v == 0) return "CONST";
    const auto& labels = pb_.groups.front().labels;
    // Records are in the reordered numbering while labels are in input order, so the number goes
    // back through inputOf before the name is taken from group 1.
    if (v < 1 || static_cast<size_t>(v) > pb_.inputOf.size()) return "?";
    const int32_t input = pb_.inputOf[static_cast<size_t>(v - 1)];
    if (input < 1 || static_cast<size_t>(input) > labels.size()) return "?";
    return trimmed(labels[static_cast<size_t>(input - 1)]);
  }

  // The two path warnings raise the syntax error count; the variance warning is written without
  // counting. A CONST path that fails although an intercept exists falls through to the general
  // path message.
  void notInterpreted(int32_t left, int32_t right) {
    const int report = st_.lunits.report;
    if (right == 0 && !intercept_) {
      st_.units.writeLine(report, " W_A_R_N_I_N_G : The path from CONST to " + nameOf(left) + " is not valid");
      st_.units.writeLine(report, std::string(16, ' ') + " since no means are provided.");
      ++st_.synerr.count;
    } else if (left == right) {
      st_.units.writeLine(report, " W_A_R_N_I_N_G : The variance of " + nameOf(left) + " can not be set.");
    } else {
      st_.units.writeLine(report, " W_A_R_N_I_N_G : The path from " + nameOf(right) + " to " +
                                      nameOf(left) + " could not be interpreted.");
      ++st_.synerr.count;
    }
  }

  State& st_;
  Problem& pb_;
  const ModelData& md_;
  bool intercept_;
  Params par_;
};

}  // namespace

// pb.order changes meaning here. On entry its first words may hold the requested input order; on
// return the first NLAB words hold ranks within a class and the next NLAB the variables in model
// order. The records are renumbered in place, so a second call would map them twice.
void intprt(State& st, Problem& pb, int& dm) {
  const int nlab = pb.nlab();
  const int p = pb.p;
  const int noX = st.parm.w(8);
  bool relations = false;
  for (const Relation& r : pb.records)
    if (r.kind != rec::Group) relations = true;
  if (!relations) dm = 1;

  // 2. order and initial types
  pb.order.resize(static_cast<size_t>(2 * nlab), 0);
  pb.type.assign(static_cast<size_t>(nlab), 0);
  pb.inputOf.assign(static_cast<size_t>(nlab), 0);
  std::vector<int32_t> inverse(static_cast<size_t>(nlab) + 1, 0);
  for (int v = 1; v <= nlab; ++v) {
    int32_t& o = pb.order[static_cast<size_t>(v - 1)];
    // A variable keeps its own number when no reordering was asked for, when it is latent, or when
    // its entry lies outside 1 to p.
    if (!pb.reorder || v > p || o < 1 || o > p) o = v;
    inverse[static_cast<size_t>(o)] = v;
    // inputOf goes from new number to input number and inverse goes back. For the order 2, 3, 1,
    // new variable 1 is input variable 2, so a record that named variable 2 now names 1.
    pb.inputOf[static_cast<size_t>(v - 1)] = o;
    // With noX at 0 observed variables start as x and latent ones as ksi; with noX at 1 they start
    // as y and eta.
    pb.type[static_cast<size_t>(v - 1)] = v <= p ? kX - noX : kKsi - noX;
  }
  const auto map = [&](int32_t& w) {
    // Zero (CONST) and numbers outside the list pass through unchanged.
    if (w >= 1 && w <= nlab) w = inverse[static_cast<size_t>(w)];
  };
  const auto type = [&](int32_t v) -> int32_t& { return pb.type[static_cast<size_t>(v - 1)]; };
  const auto valid = [&](int32_t v) { return v >= 1 && v <= nlab; };

  // 3. the records in the reordered numbering; y-variables and eta-variables
  for (Relation& r : pb.records) {
    // The leftFirst of a Group record is a group number and must not be mapped as a variable.
    if (r.kind == rec::Group) continue;
    if (r.kind == rec::EtaList || r.kind == rec::YList) dm = 1;
    map(r.leftFirst);
    map(r.leftLast);
    map(r.rightFirst);
    map(r.rightLast);
    if (!relationKind(r.kind)) continue;
    forRange(r.leftFirst, r.leftLast, [&](int32_t v) {
      if (!valid(v)) return;
      if (r.kind == rec::YList) type(v) = kY;
      // A latent variable on the left becomes an eta only if the right side starts with a real
      // variable. A path from CONST alone gives it a mean and leaves it a ksi.
      if (v > p && r.rightFirst > 0) type(v) = kEta;
    });
  }
  // 4. observed variables that depend on an eta (or on an observed variable when there are
  //    no latent variables) are y-variables
  for (const Relation& r : pb.records) {
    // This needs its own pass: a latent variable may be made an eta by a record that comes after
    // the one using it as a predictor.
    if (!relationKind(r.kind)) continue;
    forRange(r.leftFirst, r.leftLast, [&](int32_t v) {
      if (!valid(v) || v > p) return;
      forRange(r.rightFirst, r.rightLast, [&](int32_t w) {
        if (!valid(w)) return;
        if (type(w) == kEta || (type(w) < kEta && pb.nlat == 0)) type(v) = kY;
      });
    });
  }
  // 5. variables in no record are not in the model
  if (relations && dm == 0) {
    std::vector<char> used(static_cast<size_t>(nlab) + 1, 0);
    const auto mark = [&](int32_t v) {
      if (valid(v)) used[static_cast<size_t>(v)] = 1;
    };
    for (const Relation& r : pb.records) {
      if (r.kind == rec::Relation || r.kind == rec::Element || r.kind == rec::EqualDiagonal) {
        forRange(r.leftFirst, r.leftLast, mark);
        forRange(r.rightFirst, r.rightLast, mark);
      } else if (r.kind == rec::Equality) {
        // The four fields of an Equality are two pairs, so only the named variables are marked and
        // not those numbered between them.
        for (int32_t v : {r.leftFirst, r.leftLast, r.rightFirst, r.rightLast}) mark(v);
      }
    }
    for (int v = 1; v <= nlab; ++v)
      if (used[static_cast<size_t>(v)] == 0) type(v) = kNone;
  }
  // 6. ranks and the model order
  int k = 0;
  // Types x, y, x, y give ranks 1, 1, 2, 2 and the model order 2, 4, 1, 3. Overwriting the first
  // half of pb.order is harmless because inputOf already holds the input numbers.
  for (int t = kY; t <= kKsi; ++t) {
    int count = 0;
    for (int v = 1; v <= nlab; ++v) {
      if (type(v) != t) continue;
      pb.order[static_cast<size_t>(v - 1)] = ++count;
      pb.order[static_cast<size_t>(nlab + k++)] = v;
    }
    st.parm.w(3 + t) = count;
  }
  // Dropped variables would otherwise keep their old order number and pass for ranked ones.
  for (int v = 1; v <= nlab; ++v)
    if (type(v) == kNone) pb.order[static_cast<size_t>(v - 1)] = 0;
}

int srt(State& st, Problem& pb, ModelData& md) {
  const int ny = st.parm.w(4), nx = st.parm.w(5), ne = st.parm.w(6), nk = st.parm.w(7);
  const int nlab = pb.nlab();
  md.nsel = ny + nx;
  // Observed variables stand in for absent latent ones. With 1 y, 3 x and no latent variables, m
  // is 1 and n is 3, and the label list holds the y and x names twice, the second time as eta and
  // ksi names.
  md.regression = ne + nk == 0;
  md.m = md.regression ? ny : ne;
  md.n = nk == 0 ? nx : nk;
  const int ng = static_cast<int>(pb.groups.size());
  // the model's variables: input numbers of y, x, eta and ksi, the stand-ins included
  std::vector<int32_t> model;
  for (int k = 0; k < ny + nx + ne + nk; ++k) {
    const int32_t v = pb.order[static_cast<size_t>(nlab + k)];
    model.push_back(pb.inputOf[static_cast<size_t>(v - 1)]);
  }
  md.input.assign(model.begin(), model.begin() + md.nsel);
  std::vector<int32_t> etas(model.begin() + md.nsel, model.begin() + md.nsel + ne);
  std::vector<int32_t> ksis(model.begin() + md.nsel + ne, model.end());
  if (ne == 0) etas.assign(model.begin(), model.begin() + md.m);
  if (nk == 0) ksis.assign(model.begin() + ny, model.begin() + ny + md.n);

  const int nsel = md.nsel;
  const bool copyMeans = pb.meansGiven && st.outp.ime() < 10;
  md.labels.assign(static_cast<size_t>(ng), {});
  md.moments.assign(static_cast<size_t>(ng), {});
  for (int g = 1; g <= ng; ++g) {
    const GroupData& gd = pb.group(g);
    auto& labels = md.labels[static_cast<size_t>(g - 1)];
    const auto name = [&](int32_t v) { return gd.labels[static_cast<size_t>(v - 1)]; };
    for (int32_t v : md.input) labels.push_back(name(v));
    for (int32_t v : etas) labels.push_back(name(v));
    for (int32_t v : ksis) labels.push_back(name(v));
    auto& s = md.moments[static_cast<size_t>(g - 1)];
    // Packed storage of order nsel + 1: for 3 variables that is 10 elements, made of 6 moments, 3
    // means and the closing 1.0. The means stay 0 when they are not copied.
    s.assign(static_cast<size_t>((nsel + 1) * (nsel + 2) / 2), 0.0);
    for (int i = 1; i <= nsel; ++i) {
      const int a = md.input[static_cast<size_t>(i - 1)];
      for (int j = 1; j <= i; ++j)
        s[static_cast<size_t>(engines::idx(i, j) - 1)] = moment(pb, gd, a, md.input[static_cast<size_t>(j - 1)]);
      if (copyMeans) s[static_cast<size_t>(engines::idx(nsel + 1, i) - 1)] = gd.means[static_cast<size_t>(a - 1)];
    }
    s.back() = 1.0;
  }
  return 0;
}

// When the model does not fit, the function returns 0 early with a negative balance, so a caller
// must test balance before using ix or the work array.
int talsub(State& st, Problem& pb, ModelData& md, int dm, int64_t& ntot, int64_t& balance,
           int64_t& ix) {
  Dim& d = st.dim;
  const int ng = static_cast<int>(pb.groups.size());
  const int nlab = pb.nlab();
  const int64_t mem = st.work.size();
  d.slot(slot::NG) = ng;

  // 1. sample sizes
  double total = 0.0;
  for (int g = 1; g <= ng; ++g) {
    // A later group without a sample size takes that of the group before it: 200, 0, 150 becomes
    // 200, 200, 150 with a total of 550.
    if (g > 1 && st.work[g] <= 0.0) st.work[g] = st.work[g - 1];
    total += st.work[g];
  }
  const int64_t nobs = engines::itrunc(total);
  d.slot(slot::NOBS) = static_cast<int32_t>(nobs);
  if (nobs <= ng) return er(st, 2, 1, "Sample size not specified.");

  // 2. the sample size of equation-form output
  if (st.talmore.equationForm() == 1) {
    st.units.writeLine(st.lunits.report, "");
    st.units.writeLine(st.lunits.report,
                       " Sample Size = " + engines::countApart(nobs + ng, 5));
  }

  // 3. dimensions
  const int ny = st.parm.w(4), nx = st.parm.w(5), ne = st.parm.w(6), nk = st.parm.w(7);
  d.slot(slot::IP) = ny;
  d.slot(slot::IQ) = nx;
  d.slot(slot::N) = nk;
  // This word marks the regression case for the rest of the function and has to be set before slot
  // M is chosen below.
  if (nk + ne == 0) st.outp.w(14) = 1;
  // Without ksi variables the x-variables are taken as fixed. Several groups use LFI 1, where PH
  // is kept and filled with each group's x covariances; a single group uses LFI 2.
  if (nk == 0 && ng > 1) {
    d.slot(slot::LFI) = 1;
    d.mpat(mat::PH) = 9;
    d.desc(mat::LX, 1) = 0;
    d.desc(mat::TD, 1) = 0;
  }
  if (nk == 0 && ng == 1) d.slot(slot::LFI) = 2;
  const int lfi = d.slot(slot::LFI);
  d.slot(slot::M) = st.outp.w(14) == 1 ? ny : ne;
  if (lfi != 0) d.slot(slot::N) = nx;
  if (nk == 0)
    for (int s : {slot::FLX, slot::FGA, slot::FPHI, slot::FTD}) d.slot(s) = 1;
  if (md.nsel == 0 || !derivedSizes(d)) {
    if (md.nsel == 0) return er(st, 2, 1, "Model not specified.");
    ntot = WorkArray::kMaxCount + 1;
    balance = mem - ntot;
    return 0;
  }
  const int64_t ippq = d.slot(slot::IPPQ), ppq2 = d.slot(slot::PPQ2);
  const int64_t m = d.slot(slot::M), n = d.slot(slot::N);

  // the mean vectors, when an intercept was asked for and means were given
  bool intercept = false;
  for (const Relation& r : pb.records)
    if (r.kind == rec::Relation && r.rightFirst == 0 && pb.meansGiven) intercept = true;
  st.means = Means{};
  if (intercept) {
    st.means.w(1) = 1;
    // -1 switches a vector off and 0 on. In a regression the intercepts of y go to AL and the
    // means of x to KA, so TY and TX are off; fixed x-variables also turn TX off.
    const bool regression = st.outp.w(14) == 1;
    d.mpat(mat::TY) = regression ? -1 : 0;
    d.mpat(mat::TX) = regression || lfi != 0 ? -1 : 0;
    d.mpat(mat::AL) = 0;
    d.mpat(mat::KA) = 0;
  }

  // 4. the partition (the order array of the selection goes to the top of the work array)
  int64_t k = 3 * static_cast<int64_t>(ng) + 1;
  d.slot(slot::S) = static_cast<int32_t>(k);
  k += (ppq2 + ippq + 1) * ng;
  if (st.outp.ime() > 8) k += ppq2;  // a cross-validation run keeps a second matrix
  const int64_t lw = std::max(st.lw.w(1), 0);
  d.slot(slot::W) = 0;
  if (lw > 0) {
    // the weight matrices of the groups follow the moments
    d.slot(slot::W) = static_cast<int32_t>(k);
    k += lw * ng;
  }
  d.slot(slot::ISOL) = static_cast<int32_t>(k);
  d.slot(slot::TXT) = 1;
  d.slot(slot::OBS) = 1;
  // Each title takes 10 label elements, so the names begin after 10 * NG of them.
  d.slot(slot::VL) = 10 * ng + 1;
  init1(st, k, 0, 0);
  for (int mt = mat::LY; mt <= mat::PS; ++mt)
    if (d.desc(mt, 1) == 0) d.mpat(mt) = -1;
  if (lfi != 0) d.mpat(mat::TD) = -1;
  const int64_t room = mem - nlab;  // the order array lies above the model
  if (k > room) {
    ntot = k + nlab;
    balance = mem - ntot;
    return 0;
  }

  // the labels: titles first, then each group's names
  const int64_t t = st.labels.size();
  const int64_t perGroup = ippq + m + n;
  // Titles, names and the format area at the end must all fit. With 2 groups of 8 names, 20 + 16 =
  // 36 elements are needed below the last 80.
  if (10 * ng + ng * perGroup > t - kFormatEntries) return er(st, 2, 1, "Not enough space for variable labels.");
  {
    std::vector<std::string> titles;
    // All titles are read from the top of the label array before one is written at the bottom, so
    // a short array cannot have a title overwritten before it is read.
    for (int g = 1; g <= ng; ++g) titles.push_back(st.labels.text80(t - 10 * g + 1));
    for (int g = 1; g <= ng; ++g) st.labels.setText80(10 * (g - 1) + 1, titles[static_cast<size_t>(g - 1)]);
    for (int g = 1; g <= ng; ++g) {
      const auto& labels = md.labels[static_cast<size_t>(g - 1)];
      for (size_t i = 0; i < labels.size() && static_cast<int64_t>(i) < perGroup; ++i)
        st.labels[d.slot(slot::VL) + (g - 1) * perGroup + static_cast<int64_t>(i)] = labels[i];
    }
  }
  // the group records and the moments
  st.work.zero(ng + 1, 2 * static_cast<int64_t>(ng));
  for (int g = 1; g <= ng; ++g) {
    const auto& s = md.moments[static_cast<size_t>(g - 1)];
    std::copy(s.begin(), s.end(), st.work.at(d.slot(slot::S) + (g - 1) * (ppq2 + ippq + 1)));
  }
  st.selectionTable.assign(static_cast<size_t>(ng) * static_cast<size_t>(ippq), 0);
  for (int g = 0; g < ng; ++g)
    std::copy(md.input.begin(), md.input.end(), st.selectionTable.begin() + g * ippq);
  // the weight matrix of each group from its asymptotic matrix (a group's stored matrix is
  // put above the partition for the selection)
  const int method = st.outp.ime() % 10;
  if (lw > 0 && method != 4) st.noinv.first = 1.0;
  if (lw > 0 && st.outp.ime() <= 3) st.noinv.first = 1.0;
  for (int g = 1; g <= ng; ++g) {
    const auto& stored = pb.group(g).asymptotic;
    const int64_t p = pb.p, p2 = p * (p + 1) / 2;
    int64_t acSize = static_cast<int64_t>(stored.size());
    // For 4 variables p2 - p is 10 - 4 = 6, so a stored matrix of fewer than 6 elements counts as
    // none.
    if (acSize < p2 - p && p > 2) acSize = 0;  // no usable asymptotic matrix
    if (k + acSize > room) {
      ntot = k + acSize + nlab;
      balance = mem - ntot;
      return 0;
    }
    // The matrix ends exactly at room, just below the order array: with room 1000, 55 elements
    // start at 946. Taking at least 1 keeps the start within room when there is no matrix. The
    // next group reuses this space, so wsel has to run inside the loop.
    const int64_t at = room - std::max<int64_t>(acSize, 1) + 1;
    std::copy(stored.begin(), stored.begin() + acSize, st.work.at(at));
    st.group.w(1) = g;
    if (wsel(st, acSize, std::max<int64_t>(d.slot(slot::W) + (g - 1) * lw, 1), at, pb.p, md.input,
             static_cast<int>(ippq), st.lw.w(2) > 0 ? 1 : -1, d.slot(slot::MA), st.outp.ime(),
             g) != 0)
      return 1;
  }

  // the order array: NLAB integers, then the input numbers of the model's observed variables
  ix = mem - nlab + 1;
  for (int v = 1; v <= nlab; ++v) st.work.setInt(ix, v, pb.order[static_cast<size_t>(v - 1)]);
  for (int v = 1; v <= nlab; ++v)
    st.work.setInt(ix, nlab + v, v <= md.nsel ? md.input[static_cast<size_t>(v - 1)] : 0);

  // 5. the patterns: defaults of group 1, later groups equal to group 1
  Params par(st.work, d);
  const int64_t npar = d.slot(slot::NPAR), nprg = d.slot(slot::NPRG);
  for (int64_t p = 1; p <= nprg; ++p) {
    par.setPat(p, 0);
    par.val(p) = 0.0;
  }
  const bool regression = st.outp.w(14) == 1;
  OffsetTable off;
  st.group.w(1) = 1;
  offsets(st, off);
  const auto sym = [&](int code, int64_t i, int64_t j) {
    return off(code) + engines::idx(static_cast<int>(i), static_cast<int>(j));
  };
  // PH starts wholly free unless x is fixed over several groups. PS and TE start free on their
  // diagonals only, and the x part of TE only when there are ksi variables.
  if (d.mpat(mat::PH) >= 0 && lfi != 1)
    for (int64_t p = off(mat::PH) + 1; p <= off(mat::PH + 1); ++p) par.setPat(p, 1);
  if (d.mpat(mat::PS) >= 0)
    for (int64_t i = 1; i <= d.desc(mat::PS, 1); ++i) par.setPat(sym(mat::PS, i, i), 1);
  if (!regression)
    for (int64_t i = 1; i <= ippq; ++i)
      if (i <= ny || lfi == 0) par.setPat(sym(mat::TE, i, i), 1);
  // Each later position points to its counterpart in group 1. With 20 parameters per group,
  // position 45 gets -(44 % 20 + 1) = -5.
  for (int64_t p = npar + 1; p <= nprg; ++p) par.setPat(p, static_cast<int32_t>(-((p - 1) % npar + 1)));
  // fixed x-variables: PH is each group's covariance matrix of the x-variables
  if (lfi == 1)
    for (int g = 1; g <= ng; ++g)
      for (int64_t i = 1; i <= n; ++i)
        for (int64_t j = 1; j <= i; ++j) {
          const int64_t p = sym(mat::PH, i, j) + (g - 1) * npar;
          par.setPat(p, 0);
          par.val(p) = md.moments[static_cast<size_t>(g - 1)][static_cast<size_t>(engines::idx(static_cast<int>(ny + i), static_cast<int>(ny + j)) - 1)];
        }

  // the records
  Patterns patterns(st, pb, md, intercept);
  // The means of fixed x-variables are free in every group instead of equal to group 1. This is
  // done before the records so that a record can still change them.
  if (intercept && lfi != 0)
    for (int g = 1; g <= ng; ++g) {
      st.group.w(1) = g;
      OffsetTable og;
      offsets(st, og);
      for (int64_t p = og(mat::KA) + 1; p <= og(mat::KA + 1); ++p) par.setPat(p, 1);
    }
  patterns.apply();

  // the default model
  if (dm != 0) {
    const auto& s = md.moments.front();
    const auto S = [&](int64_t i, int64_t j) {
      return s[static_cast<size_t>(engines::idx(static_cast<int>(i), static_cast<int>(j)) - 1)];
    };
    if (d.mpat(mat::PH) >= 0) {
      for (int64_t i = 1; i <= d.desc(mat::PH, 1); ++i)
        for (int64_t j = 1; j <= i; ++j) {
          par.setPat(sym(mat::PH, i, j), 0);
          par.val(sym(mat::PH, i, j)) = i == j ? 1.0 : 0.0;
        }
      if (regression) d.slot(slot::LFI) = 1;
      d.mpat(mat::PH) = regression ? 9 : 10;
    }
    if (d.mpat(mat::PS) >= 0)
      for (int64_t i = 1; i <= d.desc(mat::PS, 1); ++i)
        for (int64_t j = 1; j <= i; ++j) {
          par.setPat(sym(mat::PS, i, j), 0);
          par.val(sym(mat::PS, i, j)) = regression && i <= ippq ? S(i, j) : 0.0;
        }
    // Only the values change here: the variances become starting values of elements whose patterns
    // stay as they are.
    if (!regression)
      for (int64_t i = 1; i <= ippq; ++i) par.val(sym(mat::TE, i, i)) = S(i, i);
  }

  // equal elements take the value of a fixed element they are equal to
  for (int64_t p = 1; p <= nprg; ++p) {
    // Follows links to their end: if 45 points to 5 and 5 to 3, whose value is 0.5, then 45 gets
    // 0.5. The step limit ends a circle of links. A free end with a starting value passes it on
    // too, while a value near zero is not copied.
    int64_t q = p;
    for (int64_t steps = 0; par.pat(q) < 0 && steps <= nprg; ++steps) q = -par.pat(q);
    if (q != p && par.pat(q) >= 0 && std::fabs(par.val(q)) > 1.0e-6) par.val(p) = par.val(q);
  }
  // Applying the records and the loops over groups can leave another group selected.
  st.group.w(1) = 1;
  inpat(st, off, 2, static_cast<int>(nprg));

  // the scratch pieces
  int nk2 = static_cast<int>(n * (n + 1) / 2);
  if (d.slot(slot::MA) == 3 && st.outp.ime() > 3) nk2 += static_cast<int>(ippq);
  int64_t noi2 = 0;
  for (int g = 1; g <= ng; ++g) {
    st.group.w(1) = g;
    OffsetTable og;
    offsets(st, og);
    int count = nk2;
    nnfr(par, og(mat::TE) + 1, og(9), count);  // TE and TD
    // The scratch space is sized by the group that needs most, not by the sum over groups.
    noi2 = std::max<int64_t>(noi2, d.slot(slot::M2) + count + d.slot(slot::MN));
  }
  st.group.w(1) = 1;
  // The slot is a 32-bit integer, so a larger need is capped instead of wrapping to a negative
  // size.
  d.slot(slot::NOI2) = static_cast<int32_t>(std::min<int64_t>(noi2, std::numeric_limits<int32_t>::max()));
  int64_t need = k;
  lastPieces(st, need);

  // the descriptors as the later phases read them
  for (int mt = mat::PH; mt <= mat::TD; ++mt) d.desc(mt, 2) = 0;
  // From here TE stands for the joint matrix of y and x errors, with IPPQ rows, and TD has none of
  // its own. It is switched off only if both parts were.
  if (!(d.mpat(mat::TE) < 0 && d.mpat(mat::TD) < 0)) d.mpat(mat::TE) = 0;
  if (d.slot(slot::TE) == 0 && d.slot(slot::TD) != 0) d.slot(slot::TE) = d.slot(slot::TD);
  d.desc(mat::TE, 1) = static_cast<int32_t>(ippq);
  d.desc(mat::TE, 3) = static_cast<int32_t>(ppq2);
  d.desc(mat::TD, 1) = 0;
  d.desc(mat::TD, 3) = 0;
  // Counts all observed variables of the input, not just the selected ones: 5 variables give 15
  // packed elements.
  d.slot(slot::NV) = pb.p;
  d.slot(slot::NV2) = pb.p * (pb.p + 1) / 2;

  ntot = need;
  // room already leaves out the order array, so NLAB is not subtracted again.
  balance = room - ntot - d.slot(slot::NOI);
  if (d.slot(slot::NOBS) == 0) {
    d.slot(slot::LTV) = 0;
    d.slot(slot::LSE) = 0;
  }
  return 0;
}

}  // namespace korvel::talmore
