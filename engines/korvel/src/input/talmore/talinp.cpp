/*
 * Reads the sentences of a plain-language problem and gathers, group by group, names, data and
 * relationship records. The loop in run() sends each classified sentence to a handler, and the
 * returned Step says whether to read on, to handle a sentence already in the buffer, or to close
 * the group. Handlers share the caller's line, position, length, kind and unit, and leave there
 * either a used-up line or the next sentence. The observed count must be known before a matrix or
 * cases are read, unless the data file brings it. After the last group, the records pass through
 * intprt, srt and talsub.
 */
#include "input/talmore/talinp.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "driver/dump.h"
#include "driver/files.h"
#include "input/asymptotic.h"
#include "input/cards.h"
#include "input/dsf.h"
#include "input/parameter_keywords.h"
#include "input/raw_data.h"
#include "input/readli.h"
#include "input/spss.h"
#include "input/talmore/construction.h"
#include "input/talmore/names.h"
#include "input/talmore/options.h"
#include "input/talmore/problem.h"
#include "input/talmore/relations.h"
#include "input/talmore/text.h"
#include "missing/em_miss.h"
#include "output/messages.h"
#include "output/title.h"
#include "shared/fortran_format.h"
#include "shared/gvd.h"
#include "shared/io_error.h"
#include "shared/packed.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel {

namespace {

using namespace talmore;

constexpr int kRegressionUnit = 80;
// Label entries held back from names and groups, together with 10 more: a label array of 1000
// entries gives a nameLimit() of 910.
constexpr int kFormatEntries = 80;

// Where a sentence's handling leaves the loop.
enum class Step {
  Next,      // the next sentence is read
  Again,     // the sentence in the line buffer was met by a reader and is handled as it stands
  Classify,  // the line buffer holds a sentence from its first column: classify it
  EndGroup,  // the end of the group (and of the problem)
  Fatal,     // a fatal message was written
};

// The references belong to the caller, so what the last handler leaves in them is what the caller
// sees after run(). pb_ gathers the data of all groups, while ng_ is the current group, counted
// from 1.
class Reader {
public:
  Reader(State& st, std::string& line, int& pos, int& len, int& kind, int& dunit)
      : st_(st), line_(line), pos_(pos), len_(len), kind_(kind), dunit_(dunit) {}

  int run(int64_t& ntot, int& ridge, int64_t& balance, int& records, int& modelMode,
          int64_t& ix);

private:
  Step sentenceStep(int& ridge);
  Step observed(bool systemFile);
  Step systemFile(int& count);
  Step latent();
  Step data();
  Step raw();
  Step rawCases(int unit, const std::string& name, const engines::GvdFile* gvd);
  Step relations();
  Step asymptotic();
  Step regression();
  Step group();
  bool endGroup();
  int endProblem(int64_t& ntot, int64_t& balance, int& modelMode, int64_t& ix);
  // Follows readers that may run into the next sentence. A negative next means none was met, so
  // the line is marked used up by putting pos_ behind len_; otherwise the sentence in the buffer
  // is handled without another read.
  Step handedBack(int next) {
    if (next < 0) {
      pos_ = len_ + 1;
      return Step::Next;
    }
    kind_ = next;
    return Step::Again;
  }
  // Values already present stay as they are, so this can run before each matrix or list without
  // wiping the others. With p = 3 there are 6 moments (one triangle with its diagonal); what is
  // never given stays at mean 0, deviation 1, moment 0.
  void sizeGroup(GroupData& gd) const {
    const size_t p = static_cast<size_t>(pb_.p);
    gd.means.resize(p, 0.0);
    gd.sds.resize(p, 1.0);
    gd.moments.resize(p * (p + 1) / 2, 0.0);
  }
  // Must follow each change of p or nlat, as other steps take their sizes from these slots. Six
  // observed and two latent variables give a total of 8 and an NV2 of 21.
  void counts() {
    st_.parm.w(2) = pb_.p;
    st_.parm.w(3) = pb_.nlat;
    st_.parm.w(1) = pb_.p + pb_.nlat;
    st_.dim.slot(slot::NV) = pb_.p;
    st_.dim.slot(slot::NV2) = pb_.p * (pb_.p + 1) / 2;
  }
  std::vector<std::string>& labels() { return pb_.group(ng_).labels; }
  int nameLimit() const { return static_cast<int>(st_.labels.size()) - kFormatEntries - 10; }
  // A count of 0 selects the message about undefined observed variables, so a caller with another
  // meaning of zero must pass a different number.
  int sameCount(int count) {
    if (count == 0) return er(st_, 2, 1, "No observed variables defined. Program stopped.");
    return er(st_, 2, 1, "The number of variables must be the same in all groups.");
  }

  State& st_;
  std::string& line_;
  int& pos_;
  int& len_;
  int& kind_;
  int& dunit_;
  Problem pb_;
  int ng_ = 1;
};

int Reader::run(int64_t& ntot, int& ridge, int64_t& balance, int& records, int& modelMode,
                int64_t& ix) {
  dump(st_, std::string("TALINP loaded") + '\a');
  st_.talmore.equationForm() = 1;
  st_.dim.slot(slot::LTT) = 0;
  st_.opts.w(3) = 0;
  st_.parm.w(1) = 0;
  st_.group.w(1) = 1;
  st_.dim.slot(slot::NG) = 1;
  st_.work[1] = 0.0;
  pb_.p = st_.parm.w(2);
  pb_.nlat = st_.parm.w(3);
  pb_.groups.resize(1);
  // Looked for only in the first sentence's line, in either case; raw() later passes the result to
  // gvdDesign.
  pb_.rewind = upper(columns(line_, 1, len_, len_)).find("REWIND") != std::string::npos;

  const int command = st_.lunits.command;
  Step step = Step::Again;  // the driver has classified the first sentence
  for (;;) {
    // Again skips this block, which keeps the buffered sentence and its kind. Classify goes back
    // to column 1 so that readli works on the text already in the buffer.
    if (step == Step::Next || step == Step::Classify) {
      if (step == Step::Classify) pos_ = 1;
      const auto& names = labels();
      const int rc = readli(st_, names, static_cast<int>(names.size()), kind_, line_, pos_, len_,
                            dunit_, command, 1);
      if (rc == kReadliNotOpened) return 1;
      // The end of the input is turned into a Title sentence, so the open group is closed in the
      // same way as before a new problem.
      if (rc == kReadliEnd) kind_ = sentence::Title;
    }
    step = sentenceStep(ridge);
    if (step == Step::Fatal) return 1;
    if (step != Step::EndGroup) continue;
    if (!endGroup()) return 1;
    // Only a Group sentence with input left continues the problem; the records and counts then run
    // on into the next group.
    if (kind_ == sentence::Group && st_.lineof.endOfInput == 0) {
      step = group();
      if (step == Step::Fatal) return 1;
      continue;
    }
    if (endProblem(ntot, balance, modelMode, ix) != 0) return 1;
    records = pb_.nr;
    return 0;
  }
}

Step Reader::sentenceStep(int& ridge) {
  // group() sets this to 1, so it stays set just while the sentence after a Group line is being
  // read.
  st_.outp.w(12) = 0;
  const int command = st_.lunits.command;
  switch (kind_) {
    case sentence::Observed: return observed(false);
    case sentence::SystemFile: return observed(true);
    case sentence::Title:
    case sentence::Group: return Step::EndGroup;
    case sentence::Crossvalidate:
      // Added to the present value: 0 becomes 10, and rawCases() then no longer turns
      // mlmiss.pass() on.
      st_.outp.ime() += 10;
      st_.dim.slot(slot::LMR) = dunit_;
      pos_ = len_ + 1;
      return Step::Next;
    case sentence::Covariance:
    case sentence::StandardDeviations:
    case sentence::Means: return data();
    case sentence::Reorder: {
      int next = -1;
      // Two entries per variable, by the larger count: 8 names with 6 observed give 16. Entries
      // from an earlier Reorder sentence are kept.
      pb_.order.resize(static_cast<size_t>(2 * std::max(pb_.nlab(), pb_.p)), 0);
      if (reord(st_, labels(), pb_.p, pb_.order, line_, pos_, len_, command, next, dunit_) != 0)
        return Step::Fatal;
      pb_.reorder = true;
      return handedBack(next);
    }
    case sentence::RawData: return raw();
    case sentence::Latent: return latent();
    case sentence::SampleSize:
    case sentence::NumberOf:
    case sentence::Method:
    case sentence::Admissibility:
    case sentence::Iterations:
    case sentence::FactorAnalysis:
    case sentence::PrincipalComponents:
    case sentence::Missing: {
      // work[ng_] is the current group's sample-size entry, so a value read here counts for this
      // group alone.
      int next = -1;
      if (rsize(st_, kind_, line_, pos_, len_, st_.work[ng_], command, next, dunit_) != 0)
        return Step::Fatal;
      return handedBack(next);
    }
    case sentence::Placeholder:
    case sentence::Let:
    case sentence::Set:
    case sentence::EqualErrors:
      // linetr changes kind_ to the relationship kind it wrote and puts further elements in
      // pb_.more, so relations() has to follow directly, while line, kind and list belong
      // together.
      if (linetr(st_, line_, pos_, len_, labels(), pb_.nlab(), pb_.value, kind_, pb_.more) != 0) {
        pos_ = len_ + 1;  // the sentence is passed over; its error stops the problem later
        return Step::Next;
      }
      return relations();
    case sentence::Relationships:
    case sentence::Correlate:
    case sentence::EtaVariables:
    case sentence::YVariables: return relations();
    case sentence::Korvel:
      if (koropt(st_, line_, pos_, len_, ridge) != 0) return Step::Fatal;
      pos_ = len_ + 1;
      return Step::Next;
    case sentence::PathDiagram: {
      int unit = command;
      int kind = sentence::PathDiagram;
      options(st_, labels(), kind, line_, pos_, len_, st_.dim.slot(slot::LSS),
              st_.dim.slot(slot::ND), unit, 0);
      if (kind == sentence::None) {
        pos_ = len_ + 1;
        return Step::Next;
      }
      // an Options sentence rescans its line itself; any other is classified again
      kind_ = kind;
      return kind == sentence::Korvel ? Step::Again : Step::Classify;
    }
    case sentence::Asymptotic: return asymptotic();
    case sentence::Regress: return regression();
    // Kinds without a case above are passed over without a message.
    default:
      pos_ = len_ + 1;
      return Step::Next;
  }
}

// Observed Variables, or a system data file that gives the names with the data.
Step Reader::observed(bool fromFile) {
  int count = 0;
  Step step = Step::Next;
  if (fromFile) {
    step = systemFile(count);
    if (step == Step::Fatal) return step;
  } else {
    std::vector<std::string> names;
    int next = -1;
    if (lbread(st_, st_.lunits.command, names, line_, pos_, len_, count, next, dunit_,
               nameLimit()) != kListDone)
      return Step::Fatal;
    auto& block = labels();
    if (ng_ == 1) {
      // the latent names read before stay behind the observed ones
      std::vector<std::string> latent(block.begin() + std::min<size_t>(block.size(), static_cast<size_t>(pb_.p)), block.end());
      // With p still 0, a block of F1 F2 and the new names X1 X2 X3 give X1 X2 X3 F1 F2. A
      // repeated sentence in group 1 drops the p observed names it replaces.
      block.assign(names.begin(), names.begin() + count);
      block.insert(block.end(), latent.begin(), latent.end());
    } else if (count == pb_.p) {
      // Overwrites only the observed part, so inherited latent names stay. With a different count
      // nothing is copied and the check below stops the run.
      std::copy(names.begin(), names.begin() + count, block.begin());
    }
    step = handedBack(next);
  }
  // Group 1 fixes the observed count for the whole problem, whether it came from a list or a file;
  // later groups must match it.
  if (ng_ == 1) {
    if (count == 0) {
      sameCount(0);
      return Step::Fatal;
    }
    pb_.p = count;
    counts();
  } else if (count != pb_.p) {
    sameCount(count);
    return Step::Fatal;
  }
  return step;
}

// A system data file (or an SPSS file): names, moments, means and the sample size of the group.
Step Reader::systemFile(int& count) {
  constexpr std::string_view kFailed = "Error occured when reading a SYSTEM data file.";
  st_.dim.slot(slot::LTT) = st_.dim.slot(slot::LUN);
  st_.opts.w(3) = 1;
  const int unit = dunit_;
  pos_ = len_ + 1;
  kind_ = sentence::Observed;
  // the file's block lies at the top of the work array, its names from label entry 1
  int nv = 0, sdFlag = 0, meanFlag = 0, sysFlag = 1;
  int64_t offset = 0;
  double cases = 0.0;
  engines::GvdFile incomplete;
  if (spssdat(st_, unit, nv, 1, cases, offset, st_.work.size(), ng_, pb_.nw, sdFlag, meanFlag, 1,
              sysFlag, &incomplete) != 0) {
    er(st_, 2, 1, kFailed);
    return Step::Fatal;
  }
  count = nv;
  // Set before sizeGroup(), which takes its sizes from p.
  if (ng_ == 1) pb_.p = nv;
  if (nv != pb_.p) return Step::Next;  // the caller reports the different count
  GroupData& gd = pb_.group(ng_);
  auto& names = labels();
  names.resize(static_cast<size_t>(std::max(pb_.nlab(), nv)), std::string(8, ' '));
  for (int i = 0; i < nv; ++i) names[static_cast<size_t>(i)] = st_.labels[1 + i];
  // The counts are stored here because observed() does so only after this method returns, when the
  // cases have already been read.
  if (!incomplete.data.empty()) {
    // an SPSS file with missing values: its cases are read as raw data
    counts();
    st_.work[ng_] = incomplete.header.ncases;
    return rawCases(unit, trimmed(st_.units.name(unit)), &incomplete);
  }
  sizeGroup(gd);
  // The block holds nv means, nv deviations, then the moments. For nv = 4 the means start at
  // offset, the deviations at offset + 4 and the 10 moments at offset + 8.
  const int64_t n2 = static_cast<int64_t>(nv) * (nv + 1) / 2;
  for (int i = 0; i < nv; ++i) {
    gd.means[static_cast<size_t>(i)] = st_.work[offset + i];
    gd.sds[static_cast<size_t>(i)] = sdFlag == 1 ? st_.work[offset + nv + i] : 1.0;
  }
  for (int64_t k = 0; k < n2; ++k) gd.moments[static_cast<size_t>(k)] = st_.work[offset + 2 * nv + k];
  if (meanFlag == 1) pb_.meansGiven = true;
  if (sdFlag == 1) pb_.sdGiven = true;
  st_.work[ng_] = cases;
  gd.data = true;
  if (sysFlag != 0) return Step::Next;

  // a system data file: the asymptotic matrix saved with the data is read next
  st_.opts.w(3) = 2;
  DsfBlock trailer;
  try {
    readDsfTrailer(st_.units.reader(unit), trailer);
  } catch (const engines::IoError&) {
    er(st_, 2, 1, kFailed);
    return Step::Fatal;
  }
  if (trailer.code == 0) return Step::Next;
  // Code 5 is stored as 3, the value for which asymptotic() leaves nv elements out of its count.
  st_.dim.slot(slot::MA) = trailer.code == 5 ? 3 : trailer.code;
  // Builds a sentence as if it had been typed, for readli to classify. The lead text has 33
  // characters and the name is cut or padded to 64, which makes the fixed length of 97.
  std::string name = trailer.acName.substr(0, 64);
  name.resize(64, ' ');
  line_ = "Asymptotic Covariances from File " + name;
  len_ = 97;
  pos_ = 1;
  return Step::Classify;
}

Step Reader::latent() {
  if (pb_.nr == 0) pb_.nr = 1;
  auto& block = labels();
  // Cuts the block back to the observed names, so a new list replaces earlier latent names. lbread
  // continues from count: with p = 6, two names bring it to 8 and nlat becomes 2.
  block.resize(static_cast<size_t>(pb_.p), std::string(8, ' '));
  int count = pb_.p, next = -1;
  if (lbread(st_, st_.lunits.command, block, line_, pos_, len_, count, next, dunit_,
             nameLimit()) != kListDone)
    return Step::Fatal;
  block.resize(static_cast<size_t>(count));
  const int nlat = count - pb_.p;
  if (ng_ > 1 && nlat != pb_.nlat) {
    // Zero latent names are passed as -1, since 0 would bring up the message about observed
    // variables.
    sameCount(nlat == 0 ? -1 : nlat);
    return Step::Fatal;
  }
  pb_.nlat = nlat;
  counts();
  return handedBack(next);
}

// Covariance (correlation, moment) matrix, standard deviations and means of the group.
Step Reader::data() {
  GroupData& gd = pb_.group(ng_);
  // Sizing comes first because target points into these vectors, and a later resize could move
  // them.
  sizeGroup(gd);
  const int p = pb_.p;
  std::span<double> target;
  switch (kind_) {
    case sentence::Covariance: target = gd.moments; break;
    case sentence::StandardDeviations:
      target = gd.sds;
      pb_.sdGiven = true;
      break;
    default:
      target = gd.means;
      pb_.meansGiven = true;
      break;
  }
  // Without observed variables nothing is read; endGroup() stops on p = 0 before it looks at the
  // data flag.
  if (p > 0) {
    std::string format = "*";
    char letter = st_.fullsym.form == 'F' || st_.fullsym.form == 'S' ? st_.fullsym.form : 'X';
    ReadState rs;
    FreadItems items;
    items.kind = Items::Doubles;
    items.n = static_cast<int>(target.size());
    items.values = target;
    if (fread(st_, dunit_, line_, pos_, len_, format, letter, rs, items) != 0) return Step::Fatal;
  }
  // Only the matrix counts as data. A group with nothing but means or deviations is stopped in
  // endGroup().
  if (kind_ == sentence::Covariance) gd.data = true;
  pos_ = len_ + 1;
  return Step::Next;
}

Step Reader::raw() {
  const int command = st_.lunits.command;
  const int unit = dunit_;
  const std::string name = unit == command ? std::string() : trimmed(st_.units.name(unit));
  engines::GvdFile file;
  // The file type is told by ".GVD" anywhere in the name, in either case. An empty name, used for
  // cases in the command input, never matches.
  const bool gvd = upper(name).find(".GVD") != std::string::npos;
  if (gvd) {
    st_.units.close(unit);
    if (readGvdData(st_, name, file) != 0) return Step::Fatal;
    gvdDesign(st_, file, pb_.rewind);
    const int nv = static_cast<int>(file.vars.size());
    if (ng_ > 1 && nv != pb_.p) {
      sameCount(nv);
      return Step::Fatal;
    }
    if (nv == 0) {
      sameCount(0);
      return Step::Fatal;
    }
    // In group 1 the file's variable count replaces the one known so far, and its names overwrite
    // the first nv labels.
    pb_.p = nv;
    counts();
    auto& block = labels();
    block.resize(static_cast<size_t>(pb_.nlab()), std::string(8, ' '));
    for (int i = 0; i < nv; ++i) {
      std::string label = file.vars[static_cast<size_t>(i)].name;
      std::replace(label.begin(), label.end(), '\0', ' ');
      block[static_cast<size_t>(i)] = label8(label);
    }
    st_.work[ng_] = file.header.ncases;
  }
  return rawCases(unit, name, gvd ? &file : nullptr);
}

// The raw cases of the group from the unit (or of the GVD file already read) and their
// moments, through the missing-data step when a value is missing.
Step Reader::rawCases(int unit, const std::string& name, const engines::GvdFile* gvd) {
  const int command = st_.lunits.command;
  const bool multilevel = st_.korvelMsem.w(6) == 1;
  st_.missfile.w(1) = multilevel ? 0 : 1;
  pb_.meansGiven = true;
  // Starting at 1 sends multilevel data through em_miss in every case, since readra is not called
  // for it.
  int missing = multilevel ? 1 : 0;
  GroupData& gd = pb_.group(ng_);
  sizeGroup(gd);
  if (pb_.p == 0) {
    sameCount(0);
    return Step::Fatal;
  }

  int next = -1;
  if (multilevel) {
    // the multilevel estimator reads the data itself
    if (!gvd && unit != command && st_.units.connected(unit)) st_.units.rewind(unit);
    if (unit != command || gvd) pos_ = len_ + 1;
  } else {
    if (readra(st_, labels(), pb_.p, pb_.nlat, st_.work[ng_], line_, pos_, len_, next, dunit_,
               unit, gd.means, gd.moments, st_.outp.missingCode, missing, gvd, ng_) != 0)
      return Step::Fatal;
    st_.usefiml.w(1) = 0;
    // Any nonzero weighting entry turns the full-information fit on and sends even complete data
    // through em_miss.
    if (st_.weighting.w(1) != 0 || st_.weighting.w(2) != 0 || st_.weighting.w(3) != 0) {
      st_.usefiml.w(1) = 1;
      missing = 1;
    }
    // NOBS is one more than work[ng_]: 199.0 gives 200. After em_miss the entry is set back by the
    // same rule, from 200 to 199.
    st_.dim.slot(slot::NOBS) = engines::itrunc(st_.work[ng_] + 1.0);
  }
  gd.data = true;
  // Stored before a complete group may be sent through em_miss below, so the flag is not raised by
  // an earlier group's missing values.
  pb_.missing = missing != 0;
  st_.mlmiss.w(1) = 0;
  st_.mlmiss.w(2) = 0;
  // once an earlier group has turned the full-information fit on, a complete group goes
  // through the missing-data step too
  if (missing == 0 && st_.mlmiss.pass() == 1) missing = 1;
  if (missing != 0) {
    EmGroup eg;
    eg.group = ng_;
    eg.dataUnit = unit;
    eg.dataName = name;
    eg.callerKind = 2;
    eg.nv = pb_.p;
    // NOBS has not been set for multilevel data, so 0 goes in; the count is taken from eg.cases
    // after the call.
    eg.cases = multilevel ? 0 : st_.dim.slot(slot::NOBS);
    for (int i = 0; i < pb_.p; ++i) eg.names.push_back(trimmed(labels()[static_cast<size_t>(i)]));
    eg.means = gd.means;
    eg.cov = gd.moments;
    if (em_miss(st_, eg) != 0) return Step::Fatal;
    st_.dim.slot(slot::NOBS) = static_cast<int32_t>(eg.cases);
    if (st_.outp.ime() == 0) st_.mlmiss.pass() = 1;
    st_.work[ng_] = st_.dim.slot(slot::NOBS) - 1.0;
  }
  // Deviations read earlier for this group do not survive raw data.
  std::fill(gd.sds.begin(), gd.sds.end(), 1.0);
  if (unit != command || gvd) {
    pos_ = len_ + 1;
    return Step::Next;
  }
  return handedBack(next);
}

// equ goes on through the following relationship lines and leaves the sentence that ended them in
// the buffer, hence Again. At the end of the input the Title kind closes the group.
Step Reader::relations() {
  int rc = equ(st_, labels(), pb_.nlab(), line_, pos_, len_, pb_, st_.lunits.command, kind_, dunit_);
  if (rc == kEquFatal) return Step::Fatal;
  if (rc == kEquEnd) kind_ = sentence::Title;
  return Step::Again;
}

Step Reader::asymptotic() {
  // lw.w(1) is set below once a matrix has been sized, so a later group may have one only if an
  // earlier sentence did.
  if (ng_ > 1 && st_.lw.w(1) == 0) {
    er(st_, 2, 0, "An Asymptotic Covariance Matrix was to be read,");
    er(st_, 2, 3, "but was not present in the previous group.");
    return Step::Fatal;
  }
  pos_ = len_ + 1;
  const Dim& d = st_.dim;
  const int64_t nv = d.slot(slot::NV), nv2 = d.slot(slot::NV2);
  // For 4 variables nv2 is 10, and with MA = 3 it is 6. If lw.w(2) is nonzero, a full triangle
  // over these elements is read: 55 or 21 values.
  int64_t nw = d.slot(slot::MA) == 3 ? nv2 - nv : nv2;
  if (st_.lw.w(2) != 0) nw = nw * (nw + 1) / 2;
  pb_.nw = nw;
  const int64_t words = nv2 * (nv2 + 1) / 2 + nv2;
  // The matrix must leave more than three entries per group free at the low end, where work[ng_]
  // holds the sample sizes.
  if (words > WorkArray::kMaxCount || nw >= st_.work.size() - 3 * static_cast<int64_t>(ng_)) {
    er(st_, 2, 1, "The asymptotic matrix does not fit into the work array.");
    return Step::Fatal;
  }
  st_.lw.w(1) = static_cast<int32_t>(words);
  // The matrix takes the last nw entries: 55 values in an array of 1000 lie at 946 to 1000.
  const int64_t at = st_.work.size() - nw + 1;
  if (wread(st_, nw, d.slot(slot::MA), dunit_, at) != 0) return Step::Fatal;
  GroupData& gd = pb_.group(ng_);
  // The next group's matrix is read into the same top entries, so each group keeps its own copy.
  gd.asymptotic.assign(st_.work.at(at), st_.work.at(at) + nw);
  return Step::Next;
}

// A Regress sentence is kept for the regression step: the group number in four columns, then
// the sentence.
Step Reader::regression() {
  // The scratch file is opened at the first Regress sentence only; opening it again with Replace
  // would lose the sentences already written.
  if (st_.regr.w(1) == 0) {
    st_.regr.w(1) = 1;
    st_.units.open(kRegressionUnit, scratchFile(st_, "KORVEL.TMP"), engines::UnitTable::Form::Text,
                   engines::UnitTable::Status::Replace);
  }
  const std::string text = pos_ <= len_ ? columns(line_, pos_, len_, len_) : std::string();
  // Group 2 gives three blanks and a 2 ahead of the sentence text, which is empty when nothing is
  // left on the line.
  st_.units.writeLine(kRegressionUnit, engines::fwrite("(I4,A)", {int64_t{ng_}, text})[0]);
  pos_ = len_ + 1;
  return Step::Next;
}

// The group's block of the system data file; false after a fatal message.
bool Reader::endGroup() {
  GroupData& gd = pb_.group(ng_);
  if (pb_.p == 0) {
    er(st_, 2, 1, "No observed variables defined. Program stopped.");
    return false;
  }
  if (!gd.data) {
    er(st_, 2, 0, "Header line \"Covariance Matrix\" or");
    er(st_, 2, 3, "\"Correlation Matrix\" not found.");
    return false;
  }
  // Fills in the default means and deviations for a group that gave only a matrix, so wrtdsf gets
  // complete arrays.
  sizeGroup(gd);
  std::vector<std::string> names(labels().begin(), labels().begin() + pb_.p);
  return wrtdsf(st_, names, gd.moments, gd.means, gd.sds, st_.work[ng_], pb_.p,
                pb_.sdGiven ? 1 : 0, st_.dim.slot(slot::MA), ng_) == 0;
}

// A Group sentence: the next group inherits the names; its title is the group line.
Step Reader::group() {
  const int64_t t = st_.labels.size();
  const int next = ng_ + 1;
  // Ten label entries are counted per group: with 1000 entries, group 91 still passes and group 92
  // is refused.
  if (10 * static_cast<int64_t>(next) > t - kFormatEntries - 10 ||
      next > st_.work.size() / 4) {
    er(st_, 2, 1, "Too many groups for the label array.");
    return Step::Fatal;
  }
  // ng_ must still be the old group here, as labels() supplies the names to inherit. They are
  // copied into the temporary before push_back can move the vector they come from. The data flag
  // starts false, so each group needs its own matrix or cases.
  pb_.groups.push_back(GroupData{labels(), {}, {}, {}, {}, false});
  int counter = ng_;
  // Titles lie 20 entries apart, going down from the top: with 1000 entries, group 2 has its title
  // at 971.
  title(st_, t - 20 * static_cast<int64_t>(next) + 11, counter, columns(line_, 1, len_, len_));
  ng_ = next;
  st_.dim.slot(slot::NG) = ng_;
  st_.group.w(1) = ng_;
  // Marks where the new group's relationships begin in the common record list.
  pb_.records.push_back(Relation{rec::Group, ng_, ng_, 0, 0, kNoValue, 0});
  // A counter still at 0 stays there; latent() raises it to 1 when it is the first to count.
  if (pb_.nr > 0) pb_.nr += 7;
  pos_ = len_ + 1;
  st_.outp.w(12) = 1;
  return Step::Next;
}

int Reader::endProblem(int64_t& ntot, int64_t& balance, int& modelMode, int64_t& ix) {
  int dm = 0;
  // The order matters: intprt sets dm, srt fills md, and talsub needs both.
  intprt(st_, pb_, dm);
  for (int g = 1; g <= ng_; ++g) {
    // A group with the same labels as the one before is skipped, so its names are not checked
    // twice.
    if (g > 1 && pb_.group(g).labels == pb_.group(g - 1).labels) continue;
    const auto& names = pb_.group(g).labels;
    if (chkvname(st_, std::span<const std::string>(names.data(), std::min<size_t>(names.size(), static_cast<size_t>(pb_.nlab())))) != 0)
      return 1;
  }
  ModelData md;
  if (srt(st_, pb_, md) != 0) return 1;
  if (talsub(st_, pb_, md, dm, ntot, balance, ix) != 0) return 1;
  for (const auto& names : md.labels) chkvlab(st_, names);
  // Counted errors, such as those of sentences linetr passed over, stop the problem only here,
  // after the whole input has been read. modelMode then keeps the value set by talinp.
  if (st_.synerr.count != 0) return er(st_, 2, 1, "Syntax errors found.");
  modelMode = dm;
  return 0;
}

}  // namespace

int talinp(State& st, int64_t& ntot, int& ridge, int64_t& balance, int& kind, std::string& line,
           int& pos, int& len, int& dataUnit, int& records, int& modelMode, int& estimate,
           int64_t& ix) {
  // The results get defined values before reading starts, because run() sets records and modelMode
  // only on success. A nonzero return means the problem was stopped.
  estimate = 1;
  ix = 100;
  records = 0;
  modelMode = 0;
  balance = 0;
  st.longNames.clear();
  Reader reader(st, line, pos, len, kind, dataUnit);
  return reader.run(ntot, ridge, balance, records, modelMode, ix);
}

}  // namespace korvel
