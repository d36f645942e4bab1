/*
 * Keeps one data sheet in two places: variable descriptions, missing codes and case count in
 * galvir_, and the values as plain doubles in the work file szTempFile_, case after case. A row
 * has no header and takes 8 * nVars bytes, so the file and nVars have to change together.
 * OnOpenDocument picks a reader by extern_.nFileKind, which must be set beforehand; the reader
 * fills the work file and galvir_, then RebuildView shows them. Saving goes the other way, from
 * the work file and galvir_ to the chosen format.
 */
#include "kordata/data_doc.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korapp/main_frame.h"
#include "korapp/services.h"
#include "kordata/data_view.h"
#include "kordata/foreign_import.h"
#include "kordata/galvir_syntax.h"

#include <QFileInfo>
#include <QMdiSubWindow>
#include "korutils/gvd_file.h"
#include "korutils/utils.h"
#include "shared/bytestream.h"
#include "shared/io_error.h"

namespace kordata {

namespace {

constexpr const char* kDsfText = "KORVEL SYSTEM DATA FILE";

void message(const char* text) { korapp::AfxMessageBox(QString::fromLatin1(text)); }

bool isSet(double x) { return IsSetValue(x); }

// 8-byte name field: cut at the first zero byte, trailing blanks dropped.
std::string nameField(const std::string& raw) {
  std::string s = raw.substr(0, raw.find('\0'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A file that cannot be measured counts as 0 bytes, which makes the size checks in OpenDSFFile and
// SaveDSFFile refuse it.
uint64_t fileSize(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

// Bytes of one group of a system data file with n variables.
uint64_t dsfGroupBytes(uint64_t n) { return 268 + 8 * (n * (n + 1) / 2 + 2 * n); }

}  // namespace

std::vector<RANGE_ZNQ> GetRangeFromFormat(const std::string& fmt, size_t maxFields) {
  std::vector<RANGE_ZNQ> out;
  size_t p = 0;
  const size_t n = fmt.size();
  // Returns false and leaves value alone when no digit stands at p. That is how a missing repeat
  // count stays 1.
  auto digits = [&](int& value) {
    if (p >= n || !std::isdigit(static_cast<unsigned char>(fmt[p]))) return false;
    value = 0;
    while (p < n && std::isdigit(static_cast<unsigned char>(fmt[p]))) {
      // The cap keeps the next multiplication by 10 inside an int, however long the run of digits
      // is.
      value = std::min(value * 10 + (fmt[p] - '0'), 1000000);
      ++p;
    }
    return true;
  };
  auto skipBlanks = [&] {
    while (p < n && fmt[p] == ' ') ++p;
  };
  while (p < n && fmt[p] == '(') ++p;
  int column = 0, line = 0, width = 0;
  while (true) {
    skipBlanks();
    while (p < n && fmt[p] == '/') {  // "/" items: the next line of the case, from its column 0
      ++line;
      column = 0;
      while (p < n && fmt[p] != ',' && fmt[p] != ')') ++p;
      if (p < n && fmt[p] == ',') ++p;
      skipBlanks();
    }
    if (p >= n || fmt[p] == ')') break;
    int count = 1;
    digits(count);
    const char type = p < n ? static_cast<char>(std::toupper(static_cast<unsigned char>(fmt[p]))) : '\0';
    if (p < n) ++p;
    // width lives outside the loop, so an item without a width of its own takes over the one read
    // last.
    digits(width);
    int decimals = 0;
    if (p < n && fmt[p] == '.') {
      ++p;
      digits(decimals);
    }
    switch (type) {
      case 'I': case 'F': case 'E': case 'D': case 'G':
        // maxFields also bounds the work here: a huge repeat count stops adding fields once the
        // caller has enough.
        for (int k = 0; k < count && out.size() < maxFields; ++k) {
          out.push_back({column, column + width - 1, decimals, line});
          column += width;
        }
        break;
      case 'X': column += count; break;
      case 'A': column += count * width; break;
      case 'H': column = width; break;
      default: break;
    }
    while (p < n && fmt[p] != ',' && fmt[p] != ')') ++p;
    if (p >= n || fmt[p] == ')') break;
    ++p;  // the comma
  }
  return out;
}

// Cuts one field out of a line and applies implied decimals: " 1234" with 2 decimals becomes "
// 12.34", while a text with its own point is left as typed. A field beyond the end of the line, or
// one holding no number, yields 0.
double FieldValue(const std::string& line, const RANGE_ZNQ& r) {
  std::string text;
  if (r.first >= 0 && static_cast<size_t>(r.first) < line.size() && r.last >= r.first)
    text = line.substr(static_cast<size_t>(r.first), static_cast<size_t>(r.last - r.first + 1));
  if (text.size() > 62) text.resize(62);
  if (r.decimals > 0 && text.find('.') == std::string::npos &&
      text.size() >= static_cast<size_t>(r.decimals))
    text.insert(text.size() - static_cast<size_t>(r.decimals), ".");
  return std::strtod(text.c_str(), nullptr);
}

CDataDoc::CDataDoc() {
  MemoryReInit(0);
  szTempFile_ = korutils::GetTempName("KS");
  view_ = new CDataView(this);
  if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) f->AddView(view_, "Untitled");
}

// A view inside an MDI window goes with that window, since Qt deletes children with their parent;
// deleting only the view would leave an empty frame behind. The work file lives no longer than the
// document.
CDataDoc::~CDataDoc() {
  if (view_) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(view_->parentWidget())) delete sub;
    else delete view_.data();
  }
  if (!szTempFile_.empty()) std::remove(szTempFile_.c_str());
}

CDataView* CDataDoc::GetDataView() const { return view_.data(); }

// Call this after galvir_ and the work file both hold the new sheet. Columns are built from the
// descriptions before the rows are refreshed.
void CDataDoc::RebuildView() {
  if (!view_) return;
  view_->BuildColumns();
  view_->RefreshRows();
  view_->Grid()->SendMessage(1171, 0, 0);  // case 1, variable 1
  if (galvir_.nVars > CDataView::kPageColumns)
    korapp::AfxMessageBox(QString::asprintf(
        "Number of variables more than %d.\nOnly the first page of %d variables will be displayed.\n\n"
        "Use scroll buttons to view other variables.",
        CDataView::kPageColumns, CDataView::kPageColumns));
}

// Returns 1 as soon as one variable has nType 0, the field FromGvd fills from the continuous flag.
// A sheet without variables gives 0.
int CDataDoc::GetVarType() const {
  for (int k = 0; k < galvir_.nVars; ++k)
    if (galvir_.pVarDesc[static_cast<size_t>(k)].nType == 0) return 1;
  return 0;
}

// Starts a fresh set of n blank descriptions and default missing codes. nCases, the stratum,
// cluster and design weight fields and the work file are not touched, so callers must set the case
// count themselves.
int CDataDoc::MemoryReInit(int n) {
  if (n < 0) n = 0;
  galvir_.nVars = n;
  galvir_.dMissCode = {kUnset, kUnset, kUnset};
  galvir_.dMissLow = galvir_.dMissHigh = kUnset;
  galvir_.dMissValue = -999999.0;
  galvir_.nMissTreat = 0;
  galvir_.nCaseWeightVar = 0;
  // Capacity moves in steps of 8 and shrinks only when well above need: from 32, n = 10 brings it
  // down to 16, and n = 5 to 8. Growing from 8 to hold 10 gives 16.
  if (n > nCapacity_) {
    while (nCapacity_ < n) nCapacity_ += 8;
  } else if (n < nCapacity_ - 8 && nCapacity_ > 16) {
    while (n < nCapacity_ - 8) nCapacity_ -= 8;
  }
  const size_t cap = static_cast<size_t>(nCapacity_);
  galvir_.pVarDesc.assign(cap, VARDESC{});
  galvir_.pCatLabels.assign(cap, CATLABELS{});
  galvir_.pCatValues.assign(cap, CATVALUES{});
  return 1;
}

// Returns a new structure that the caller has to delete. nCap goes in and out: it is raised in
// steps of 8 until the variables fit, and is not lowered. With n >= 1 the copy has n variables,
// and those beyond the sheet's own get blank descriptions.
GALVIRSTRUCT* CDataDoc::GetGalvirCopy(int& nCap, int n) const {
  auto* p = new GALVIRSTRUCT;
  p->nVars = n >= 1 ? n : galvir_.nVars;
  p->nCases = galvir_.nCases;
  p->dMissCode = galvir_.dMissCode;
  p->dMissLow = galvir_.dMissLow;
  p->dMissHigh = galvir_.dMissHigh;
  p->nMissTreat = galvir_.nMissTreat;
  p->nCaseWeightVar = galvir_.nCaseWeightVar;
  // This 0 does not come back into the sheet: UpdateGalvir skips dMissValue and keeps the -999999
  // that MemoryReInit sets.
  p->dMissValue = 0;
  while (nCap < p->nVars) nCap += 8;
  const size_t cap = static_cast<size_t>(std::max(nCap, 0));
  p->pVarDesc.assign(cap, VARDESC{});
  p->pCatLabels.assign(cap, CATLABELS{});
  p->pCatValues.assign(cap, CATVALUES{});
  // Bounded by both variable counts, so a copy with fewer variables is cut and one with more is
  // not read past the sheet's own.
  const int copied = std::min({galvir_.nVars, p->nVars, static_cast<int>(cap)});
  for (int k = 0; k < copied; ++k) {
    const auto i = static_cast<size_t>(k);
    p->pVarDesc[i] = galvir_.pVarDesc[i];
    p->pCatLabels[i] = galvir_.pCatLabels[i];
    p->pCatValues[i] = galvir_.pCatValues[i];
  }
  return p;
}

// Takes an edited structure back by copying; p stays with the caller. It must not point to galvir_
// itself, because MemoryReInit blanks the descriptions before they are copied. The work file is
// left alone, so a changed nVars needs rows rewritten to the new width.
void CDataDoc::UpdateGalvir(const GALVIRSTRUCT* p) {
  MemoryReInit(p->nVars);
  galvir_.nCases = p->nCases;
  galvir_.nMissTreat = p->nMissTreat;
  galvir_.nCaseWeightVar = p->nCaseWeightVar;
  galvir_.dMissCode = p->dMissCode;
  galvir_.dMissLow = p->dMissLow;
  galvir_.dMissHigh = p->dMissHigh;
  const size_t n = std::min(static_cast<size_t>(p->nVars), p->pVarDesc.size());
  for (size_t k = 0; k < n; ++k) {
    VARDESC d = p->pVarDesc[k];
    // Keeps the category count within the kMaxCats labels that ToGvd walks through.
    d.nCats = std::clamp(d.nCats, 0, kMaxCats);
    galvir_.pVarDesc[k] = d;
    galvir_.pCatLabels[k] = p->pCatLabels[k];
    galvir_.pCatValues[k] = p->pCatValues[k];
  }
}

// Tests x against the codes of the whole sheet first, then against those of the variable. var
// counts from 0, and a value outside the sheet, such as -1, limits the test to the sheet's codes.
// Codes must match exactly; a range includes both ends and works only if both are set.
int CDataDoc::IsMissing(double x, int var, long& count) const {
  const GALVIRSTRUCT& g = galvir_;
  bool hit = false;
  for (double c : g.dMissCode) hit = hit || (isSet(c) && x == c);
  hit = hit || (isSet(g.dMissLow) && isSet(g.dMissHigh) && g.dMissLow <= x && x <= g.dMissHigh);
  hit = hit || x == g.dMissValue;
  if (!hit && var >= 0 && var < g.nVars) {
    const VARDESC& d = g.pVarDesc[static_cast<size_t>(var)];
    for (double c : d.dMissCode) hit = hit || (isSet(c) && x == c);
    hit = hit || (isSet(d.dMissLow) && isSet(d.dMissHigh) && d.dMissLow <= x && x <= d.dMissHigh);
  }
  // A count of -1 on entry switches counting off and stays -1.
  if (hit && count != -1) ++count;
  return hit ? 1 : 0;
}

// Drops the variables named on "SD" lines, numbered from 1: with five variables, "SD 2 4" keeps
// the first, third and fifth and returns 2. Repeated numbers count once and those outside the
// sheet are ignored. Only the descriptions close up; the rows in the work file keep their old
// width.
int CDataDoc::CheckDeletion(const std::vector<std::string>& lines) {
  if (galvir_.nVars <= 0) return 0;
  std::vector<bool> marked(static_cast<size_t>(galvir_.nVars), false);
  for (const std::string& line : lines) {
    if (line.compare(0, 2, "SD") != 0) continue;
    std::istringstream words(line);
    std::string w;
    words >> w;
    while (words >> w) {
      // The first word that does not begin with a digit ends the list on this line.
      if (!std::isdigit(static_cast<unsigned char>(w[0]))) break;
      const long v = std::strtol(w.c_str(), nullptr, 10);
      if (v >= 1 && v <= galvir_.nVars) marked[static_cast<size_t>(v - 1)] = true;
    }
  }
  // to never runs ahead of k, so closing the gaps in place overwrites no description that is still
  // to be read.
  size_t to = 0;
  for (size_t k = 0; k < marked.size(); ++k) {
    if (marked[k]) continue;
    galvir_.pVarDesc[to] = galvir_.pVarDesc[k];
    galvir_.pCatLabels[to] = galvir_.pCatLabels[k];
    galvir_.pCatValues[to] = galvir_.pCatValues[k];
    ++to;
  }
  const int removed = galvir_.nVars - static_cast<int>(to);
  // The freed slots at the end are blanked, as they lie beyond the new nVars but still inside the
  // vectors.
  for (size_t k = to; k < marked.size(); ++k) {
    galvir_.pVarDesc[k] = VARDESC{};
    galvir_.pCatLabels[k] = CATLABELS{};
    galvir_.pCatValues[k] = CATVALUES{};
  }
  galvir_.nVars -= removed;
  return removed;
}

// Sorts the work file as records of 8 * nVars bytes by variable var, counted from 0. The
// descriptions need no change, since only the order of cases is affected.
int CDataDoc::ProcessData_Sort(int var, int order, const korutils::ProgressFn& progress) {
  if (var < 0 || var >= galvir_.nVars) return 0;
  return korutils::fqsort(szTempFile_, galvir_.nCases, 8 * galvir_.nVars, var, order, progress);
}

// values is resized to nVars and zeroed first, so it has the right length even when the call
// fails. With 5 variables, row 3 starts at byte 120.
bool CDataDoc::ReadRow(long row, std::vector<double>& values) const {
  const auto nv = static_cast<size_t>(std::max(galvir_.nVars, 0));
  values.assign(nv, 0.0);
  if (row < 0 || row >= galvir_.nCases || nv == 0) return false;
  std::ifstream in(szTempFile_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(8 * nv * static_cast<size_t>(row)));
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(8 * nv));
  return static_cast<bool>(in);
}

// Reads the cases in one pass without loading the sheet. A callback that returns false stops the
// walk, and that still counts as success; false comes back only when the file is too short. The
// same vector is refilled for each case, so the callback must copy what it wants to keep.
bool CDataDoc::ForEachRow(const std::function<bool(long row, const std::vector<double>& values)>& each) const {
  const auto nv = static_cast<size_t>(std::max(galvir_.nVars, 0));
  if (nv == 0) return true;
  std::ifstream in(szTempFile_, std::ios::binary);
  std::vector<double> values(nv);
  for (long row = 0; row < galvir_.nCases; ++row) {
    if (!in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(8 * nv))) return false;
    if (!each(row, values)) return true;
  }
  return true;
}

bool CDataDoc::WriteRow(long row, const std::vector<double>& values) {
  const auto nv = static_cast<size_t>(std::max(galvir_.nVars, 0));
  if (row < 0 || row >= galvir_.nCases || values.size() < nv) return false;
  // Opening for both reading and writing keeps the other rows; output alone would empty the file.
  std::fstream io(szTempFile_, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(static_cast<std::streamoff>(8 * nv * static_cast<size_t>(row)));
  io.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(8 * nv));
  return static_cast<bool>(io);
}

// Replaces the whole work file. The file records neither dimension, so the caller must bring nVars
// and nCases into line with data.
bool CDataDoc::WriteTempRows(const std::vector<double>& data, int nVars) {
  (void)nVars;
  std::ofstream out(szTempFile_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(8 * data.size()));
  return static_cast<bool>(out);
}

// The size comes from galvir_, not from the file. If the file is shorter, the result is false and
// the values that could not be read stay 0.
bool CDataDoc::ReadTempRows(std::vector<double>& data) const {
  data.assign(static_cast<size_t>(std::max(galvir_.nVars, 0)) * static_cast<size_t>(std::max(galvir_.nCases, 0)), 0.0);
  std::ifstream in(szTempFile_, std::ios::binary);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(8 * data.size()));
  return static_cast<bool>(in);
}

// Copies a file's descriptions into the sheet. f.vars must not hold more entries than the capacity
// made for h.nvars, because the loop below indexes by its size.
void CDataDoc::FromGvd(const engines::GvdFile& f) {
  const engines::GvdHeader& h = f.header;
  galvir_.nStratumVar = h.stratum;
  galvir_.nClusterVar = h.cluster;
  galvir_.nDesignWeightVar = h.weight;
  galvir_.nReserved = h.reserved;
  // Has to come before the codes and descriptions are filled in, since it resets them. The four
  // design fields above are outside its reach.
  MemoryReInit(h.nvars);
  galvir_.nCases = h.ncases;
  galvir_.dMissCode = {h.codeSlots[0], h.codeSlots[1], h.codeSlots[2]};
  galvir_.dMissLow = h.codeSlots[3];
  galvir_.dMissHigh = h.codeSlots[4];
  galvir_.dMissValue = h.missing;
  galvir_.nMissTreat = h.missingFlag;
  galvir_.nCaseWeightVar = h.freqWeight;
  for (size_t k = 0; k < f.vars.size(); ++k) {
    const engines::GvdVariable& v = f.vars[k];
    VARDESC& d = galvir_.pVarDesc[k];
    d.szName = v.name;
    d.szLabel = v.label;
    d.nType = v.continuous;
    d.dMissCode = {v.codeSlots[0], v.codeSlots[1], v.codeSlots[2]};
    d.dMissLow = v.codeSlots[3];
    d.dMissHigh = v.codeSlots[4];
    d.nCats = v.ncat;
    galvir_.pCatLabels[k] = v.labels;
    galvir_.pCatValues[k] = v.values;
  }
}

// The reverse of FromGvd, cutting names and category labels to 8 characters and variable labels to
// 32. data may be empty, as in SaveGVDFile, where the writer takes the values from the work file.
engines::GvdFile CDataDoc::ToGvd(std::vector<double> data) const {
  engines::GvdFile f;
  engines::GvdHeader& h = f.header;
  h.stratum = galvir_.nStratumVar;
  h.cluster = galvir_.nClusterVar;
  h.weight = galvir_.nDesignWeightVar;
  h.reserved = galvir_.nReserved;
  h.codeSlots = {galvir_.dMissCode[0], galvir_.dMissCode[1], galvir_.dMissCode[2], galvir_.dMissLow,
                 galvir_.dMissHigh};
  h.missing = galvir_.dMissValue;
  h.missingFlag = galvir_.nMissTreat;
  h.freqWeight = galvir_.nCaseWeightVar;
  for (int k = 0; k < galvir_.nVars; ++k) {
    const auto i = static_cast<size_t>(k);
    const VARDESC& d = galvir_.pVarDesc[i];
    engines::GvdVariable v;
    v.name = d.szName.substr(0, 8);
    v.label = d.szLabel.substr(0, 32);
    v.continuous = d.nType;
    v.codeSlots = {d.dMissCode[0], d.dMissCode[1], d.dMissCode[2], d.dMissLow, d.dMissHigh};
    v.ncat = d.nCats;
    for (size_t c = 0; c < kMaxCats; ++c) v.labels[c] = galvir_.pCatLabels[i][c].substr(0, 8);
    v.values = galvir_.pCatValues[i];
    f.vars.push_back(v);
  }
  f.data = std::move(data);
  return f;
}

int CDataDoc::OpenGVDFile(const std::string& path) {
  // the values go straight into a work file of their own, which becomes the sheet's once whole:
  // a stop or a failure leaves the sheet as it was
  const std::string rows = szTempFile_ + ".new";
  engines::GvdFile f;
  korutils::GvdRead r;
  {
    // The inner block ends the progress display before a message box can appear.
    std::unique_ptr<korapp::Progress> progress = korapp::services().progress(
        QStringLiteral("Opening %1").arg(QFileInfo(QString::fromLocal8Bit(path.c_str())).fileName()));
    r = korutils::ReadGvdFileRows(path, f, rows, [&progress](long done, long total) { return progress->step(done, total); });
  }
  std::error_code ec;
  // The new rows replace the old work file only after a complete read, and both names share a
  // directory, so no data is copied.
  if (r == korutils::GvdRead::Ok) std::filesystem::rename(rows, szTempFile_, ec);
  if (r != korutils::GvdRead::Ok || ec) {
    // This call overwrites ec, so from here on a failed rename is recognised by r still being Ok.
    std::filesystem::remove(rows, ec);
    if (r == korutils::GvdRead::Ok) r = korutils::GvdRead::CannotWrite;
    // A stop is the user's own choice and gets no message.
    if (r != korutils::GvdRead::Stopped) message(korutils::GvdReadMessage(r));
    return 0;
  }
  // The descriptions change last, once the matching rows are in place.
  FromGvd(f);
  return 1;
}

// The descriptions come from ToGvd and the values from the work file, so the sheet is not loaded
// into memory as a whole.
int CDataDoc::SaveGVDFile(const std::string& path) {
  std::unique_ptr<korapp::Progress> progress = korapp::services().progress(
      QStringLiteral("Saving %1").arg(QFileInfo(QString::fromLocal8Bit(path.c_str())).fileName()));
  return korutils::WriteGvdFileRows(path, ToGvd({}), szTempFile_, galvir_.nCases,
                                    [&progress](long done, long total) { return progress->step(done, total); },
                                    &saveStopped_)
             ? 1
             : 0;
}

// Loads group extern_.nGroup, counted from 0, as a sheet of n + 1 rows: a lower triangle of n rows
// and one further row of n values. The values are read before the work file and galvir_ are
// touched, so a read error leaves the sheet as it was.
int CDataDoc::OpenDSFFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    message(korutils::kMsgFileDoesNotExist);
    return 0;
  }
  const uint64_t size = fileSize(path);
  try {
    engines::ByteReader r(in);
    r.skip(64);
    r.i32();
    // n comes from the first group and is used to step over the others, so the groups must be of
    // equal size. For n = 3 a group takes 268 + 8 * (6 + 6) = 364 bytes.
    const int32_t n = r.i32();
    const uint64_t g = static_cast<uint64_t>(std::max(extern_.nGroup, 0));
    // the groups up to g must lie in the file
    if (n <= 0 || n > 32767 || (g + 1) > size / dsfGroupBytes(static_cast<uint64_t>(n)))
      throw engines::IoError("short system data file");
    // Skips the 64-byte text and two 4-byte integers at the head of the chosen group, to land on
    // its names.
    in.seekg(static_cast<std::streamoff>(g * dsfGroupBytes(static_cast<uint64_t>(n)) + 72));
    std::vector<std::string> names(static_cast<size_t>(n));
    for (std::string& s : names) s = nameField(r.text(8));
    const auto nv = static_cast<size_t>(n);
    std::vector<double> data(nv * (nv + 1), 0.0);
    // Row k holds k values. For n = 3, one, two and three values land at indexes 0, 3 and 6, and
    // the cells above the diagonal stay 0.
    for (size_t k = 1; k <= nv; ++k) r.f64s(&data[(k - 1) * nv], k);
    r.f64s(&data[nv * nv], nv);
    if (!WriteTempRows(data, n)) throw engines::IoError("temporary file");
    MemoryReInit(n);
    galvir_.nCases = n + 1;
    for (size_t k = 0; k < nv; ++k) galvir_.pVarDesc[k].szName = names[k];
  } catch (const engines::IoError&) {
    message(korutils::kMsgFileDoesNotExist);
    return 0;
  }
  return 1;
}

// Overwrites one group inside an existing file and leaves the other groups alone. The file must
// already be long enough for that group, and the sheet must have at least n + 1 rows.
int CDataDoc::SaveDSFFile(const std::string& path) {
  const int n = galvir_.nVars;
  std::vector<double> data;
  if (n <= 0 || !ReadTempRows(data)) return 0;
  // This mode neither creates nor empties the file, so a missing file fails here.
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!io) return 0;
  const auto nv = static_cast<size_t>(n);
  const uint64_t g = static_cast<uint64_t>(std::max(extern_.nGroup, 0));
  if (fileSize(path) < (g + 1) * dsfGroupBytes(nv) || data.size() < nv * (nv + 1)) return 0;
  try {
    io.seekp(static_cast<std::streamoff>(g * dsfGroupBytes(nv)));
    engines::ByteWriter w(io);
    w.text(kDsfText, 64);
    // Steps over the integer that OpenDSFFile also skips, so the value in the file survives.
    io.seekp(4, std::ios::cur);
    w.i32(n);
    for (size_t k = 0; k < nv; ++k) {
      // Short names are padded with zero bytes, where nameField cuts them on reading.
      std::array<char, 8> name{};
      const std::string& s = galvir_.pVarDesc[k].szName;
      std::memcpy(name.data(), s.data(), std::min<size_t>(s.size(), 8));
      w.bytes(name.data(), 8);
    }
    for (size_t k = 1; k <= nv; ++k) w.f64s(&data[(k - 1) * nv], k);
    w.f64s(&data[nv * nv], nv);
  } catch (const engines::IoError&) {
    return 0;
  }
  return io ? 1 : 0;
}

// Needs extern_, nVars and nCases from SetExtern, as the file does not state them. It reads either
// plain cases or a matrix with optional means and standard deviations, by column format or as free
// tokens. The work file is written only after everything has been read.
int CDataDoc::OpenASCIIFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    message(korutils::kMsgFileDoesNotExist);
    return 0;
  }
  const auto nv = static_cast<size_t>(std::max(galvir_.nVars, 0));
  const bool matrix = extern_.nMatrixKind != 0;
  std::string line;
  auto getLine = [&](std::string& s) {
    if (!std::getline(in, s)) return false;
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return true;
  };
  std::vector<RANGE_ZNQ> fields;
  std::istringstream freeText;
  bool firstUsed = false;
  if (getLine(line)) {
    const size_t a = line.find_first_not_of(' ');
    if (a != std::string::npos && line[a] == '(') {
      // A first line that starts with a bracket is the format itself; it replaces the one in
      // extern_ and switches to formatted reading.
      extern_.szFormat = line.substr(a, 255);
      extern_.bFormatted = 1;
      firstUsed = true;
    }
  }
  if (extern_.bFormatted) fields = GetRangeFromFormat(extern_.szFormat, nv + 10);
  // free format: tokens across line ends, from the first line on unless it was the format
  std::string pendingFirst = firstUsed ? std::string() : line;
  bool pendingUsed = firstUsed;
  std::istringstream tokens;
  // Pulls in further lines until a token turns up, so a case may spread over several lines and a
  // line may hold several cases. False means the file has ended.
  auto nextToken = [&](double& x) {
    std::string t;
    while (!(tokens >> t)) {
      std::string l;
      if (!pendingUsed) {
        l = pendingFirst;
        pendingUsed = true;
      } else if (!getLine(l)) {
        return false;
      }
      // The failed read has left the stream in an error state that str() does not reset; without
      // clear() the new line would not be read.
      tokens.clear();
      tokens.str(l);
    }
    if (t.size() > 62) t.resize(62);
    x = std::strtod(t.c_str(), nullptr);
    return true;
  };
  std::vector<double> data, means(nv, 0.0), sds(nv, 0.0);
  const bool haveMeans = matrix && extern_.nMeansPlace != 0, haveSD = matrix && extern_.nSDPlace != 0;
  int part = 1;
  long matrixRow = 0;
  bool complete = true;
  // A matrix file has at most nv matrix rows plus one of means and one of standard deviations. The
  // loop breaks earlier when no part carries the current number.
  const long rows = matrix ? static_cast<long>(nv) + 2 : galvir_.nCases;
  for (long row = 0; row < rows && complete; ++row) {
    int kind = 0;  // 1 matrix, 2 means, 3 standard deviations
    if (matrix) {
      if (extern_.nMatrixPlace == part) kind = 1;
      else if (extern_.nMeansPlace == part) kind = 2;
      else if (extern_.nSDPlace == part) kind = 3;
      else break;
    }
    size_t count = nv;
    // In a triangular matrix the first row has one value, the second two, and so on; the rest of
    // values stays 0.
    if (kind == 1 && !extern_.bFull) count = static_cast<size_t>(matrixRow + 1);
    std::vector<double> values(nv, 0.0);
    if (extern_.bFormatted) {
      int lastLine = -1;
      std::string fl;
      for (size_t j = 0; j < count; ++j) {
        if (j >= fields.size()) { complete = false; break; }
        if (j == 0 || fields[j].line > lastLine) {
          if (!getLine(fl)) { complete = false; break; }
        }
        lastLine = fields[j].line;
        values[j] = FieldValue(fl, fields[j]);
      }
    } else {
      for (size_t j = 0; j < count; ++j)
        if (!nextToken(values[j])) { complete = false; break; }
    }
    if (!complete) break;
    // Means and standard deviations are held back, because they may stand before the matrix in the
    // file but belong below it in the sheet.
    if (kind == 2) means = values;
    else if (kind == 3) sds = values;
    else data.insert(data.end(), values.begin(), values.end());
    if (kind == 1 && ++matrixRow == static_cast<long>(nv)) ++part;
    if (kind == 2 || kind == 3) ++part;
  }
  if (!complete) {
    message(korutils::kMsgFileDoesNotExist);
    return 0;
  }
  // Fixed order in the sheet: matrix, then means, then standard deviations. With three variables
  // and both extras that makes five rows. SaveASCIIFile finds the rows by this order.
  if (haveMeans) data.insert(data.end(), means.begin(), means.end());
  if (haveSD) data.insert(data.end(), sds.begin(), sds.end());
  if (!WriteTempRows(data, static_cast<int>(nv))) return 0;
  // Counted from what was read, so a matrix gets its own number of rows whatever nCases was
  // before.
  galvir_.nCases = nv == 0 ? 0 : static_cast<int32_t>(data.size() / nv);
  return 1;
}

// Writes the layout that extern_ describes. A format goes out as the first line, where
// OpenASCIIFile looks for it.
int CDataDoc::SaveASCIIFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    message("Cannot write to file!");
    return 0;
  }
  std::vector<double> data;
  ReadTempRows(data);
  const auto nv = static_cast<size_t>(std::max(galvir_.nVars, 0));
  const bool matrix = extern_.nMatrixKind != 0;
  std::vector<RANGE_ZNQ> fields;
  if (extern_.bFormatted) {
    fields = GetRangeFromFormat(extern_.szFormat, nv + 10);
    std::fprintf(f, "%s\n", extern_.szFormat.c_str());
  }
  auto writeRow = [&](const double* v, size_t count) {
    int lastLine = 0;
    for (size_t j = 0; j < count; ++j) {
      if (extern_.bFormatted && j < fields.size()) {
        // A line break goes in only where the format moves on to a later line within the case.
        if (j > 0 && fields[j].line > lastLine) std::fputc('\n', f);
        lastLine = fields[j].line;
        // The range is inclusive, hence the + 1: columns 4 to 8 with 2 decimals print as %5.2f.
        std::fprintf(f, "%*.*f", fields[j].last - fields[j].first + 1, fields[j].decimals, v[j]);
      } else {
        std::fprintf(f, "%lf ", v[j]);
      }
    }
    std::fputc('\n', f);
  };
  if (!matrix) {
    for (size_t r = 0; r * nv < data.size() && nv > 0; ++r) writeRow(&data[r * nv], nv);
  } else {
    // Without means, the standard deviations move up into the row right after the matrix.
    const size_t meansRow = nv, sdRow = nv + (extern_.nMeansPlace ? 1 : 0);
    // The parts go out by their place numbers, starting from 1; the first number that no part
    // holds ends the output.
    for (int part = 1; part <= 3; ++part) {
      if (extern_.nMatrixPlace == part) {
        for (size_t k = 0; k < nv && (k + 1) * nv <= data.size(); ++k)
          writeRow(&data[k * nv], extern_.bFull ? nv : k + 1);
      } else if (extern_.nMeansPlace == part && (meansRow + 1) * nv <= data.size()) {
        writeRow(&data[meansRow * nv], nv);
      } else if (extern_.nSDPlace == part && (sdRow + 1) * nv <= data.size()) {
        writeRow(&data[sdRow * nv], nv);
      } else {
        break;
      }
    }
  }
  return std::fclose(f) == 0 ? 1 : 0;
}

// Prepares the sheet for an outside file. Call it before OnOpenDocument for kinds 1 and 2, since
// the file kind comes from here and the ASCII reader relies on both counts. With bNew set, a sheet
// of zeros is created at once instead.
void CDataDoc::SetExtern(const EXTERNDATA& e, const std::vector<LABSTRUCT>& vars, long nCases,
                         long nVars, bool bNew) {
  extern_ = EXTERNDATA{};
  extern_ = e;
  if (!e.bFormatted) extern_.szFormat.clear();
  extern_.szFormat = extern_.szFormat.substr(0, 255);
  MemoryReInit(static_cast<int>(nVars));
  galvir_.nCases = static_cast<int32_t>(nCases);
  for (size_t k = 0; k < vars.size() && k < static_cast<size_t>(galvir_.nVars); ++k) {
    galvir_.pVarDesc[k].szName = vars[k].name.substr(0, 8);
    galvir_.pVarDesc[k].szLabel = vars[k].label.substr(0, 31);
  }
  if (bNew) OnNewExternFile();
}

// The zero rows are written before the view is rebuilt, so that the work file already fits the new
// nVars and nCases. The sheet is marked as modified because it exists in no file yet.
int CDataDoc::OnNewExternFile() {
  if (!view_) return 0;
  const std::vector<double> zeros(static_cast<size_t>(std::max(galvir_.nVars, 0)) *
                                  static_cast<size_t>(std::max(galvir_.nCases, 0)), 0.0);
  WriteTempRows(zeros, galvir_.nVars);
  RebuildView();
  SetModifiedFlag(true);
  return 1;
}

bool CDataDoc::BuildGALVIRSyntax(const std::vector<std::string>& lines, const std::string& syntaxPath,
                                 int bMissing, long nMode, int bRE, int bAppend) {
  std::string error;
  // The namespace is required: the member of the same name hides the free function, and a plain
  // call would not find it.
  if (kordata::BuildGALVIRSyntax(galvir_, lines, syntaxPath, GetPathName().toLocal8Bit().toStdString(), bMissing,
                                 nMode, bRE, bAppend, error))
    return true;
  korapp::AfxMessageBox(QString::fromLocal8Bit(error.c_str()), korapp::kButtonsOk, korapp::kIconError);
  return false;
}

// Writes one case to a line in free format. Six significant digits remain, so 1234567 comes out as
// 1.23457E+06.
int CDataDoc::CopyDataToAscii(const std::string& path) const {
  std::vector<double> data;
  ReadTempRows(data);
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return 0;
  const auto nv = static_cast<size_t>(std::max(galvir_.nVars, 0));
  for (size_t r = 0; nv > 0 && r * nv < data.size(); ++r) {
    for (size_t j = 0; j < nv; ++j) std::fprintf(f, "%15.6G ", data[r * nv + j]);
    std::fputs(" \n", f);
  }
  return std::fclose(f) == 0 ? 1 : 0;
}

// Replaces the rows with values from a text file, using the present nVars. nCases becomes the
// number of complete cases, and a case left unfinished at the end is dropped.
int CDataDoc::CopyAsciiToData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const auto nv = static_cast<size_t>(std::max(galvir_.nVars, 0));
  if (!in || nv == 0) return 0;
  std::vector<double> data, caseBuf(nv);
  size_t place = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 255) line.resize(255);
    // At most 8 values are taken from a line: with 10 variables, a case is a line of 8 followed by
    // a line of 2. Further values on a line are ignored.
    const size_t want = std::min<size_t>(8, nv - place);
    const char* s = line.c_str();
    size_t got = 0;
    for (; got < want; ++got) {
      char* end = nullptr;
      const double x = std::strtod(s, &end);
      // strtod did not move on, so no number is left on this line.
      if (end == s) break;
      caseBuf[place + got] = x;
      s = end;
    }
    if (got < want) break;  // a short case ends the reading: no values carried into it
    place += want;
    if (place == nv) {
      data.insert(data.end(), caseBuf.begin(), caseBuf.end());
      place = 0;
    }
  }
  WriteTempRows(data, static_cast<int>(nv));
  galvir_.nCases = static_cast<int32_t>(data.size() / nv);
  return 1;
}

// The path, view and modified mark change only after a successful read. The mark is cleared last,
// as the sheet now equals the file.
bool CDataDoc::OnOpenDocument(const QString& path) {
  if (!view_) return false;
  const std::string p = path.toLocal8Bit().toStdString();
  int ok = 0;
  switch (extern_.nFileKind) {
    case 1: ok = OpenDSFFile(p); break;
    case 2: ok = OpenASCIIFile(p); break;
    default:
      // Dropping the outside-file settings sets the kind back to its default, which makes a later
      // save write a GVD file too.
      extern_ = EXTERNDATA{};
      ok = OpenGVDFile(p);
      break;
  }
  if (!ok) return false;
  RebuildView();
  SetPathName(path);
  SetModifiedFlag(false);
  return true;
}

// Reads a GVD file whatever kind is set. The old settings are put back on failure, so that they
// still fit the sheet that remains, and the modified mark is left as it is.
bool CDataDoc::OnOpenDbmsDocument(const QString& path) {
  if (!view_) return false;
  const EXTERNDATA kept = extern_;
  extern_ = EXTERNDATA{};
  if (!OpenGVDFile(path.toLocal8Bit().toStdString())) {
    extern_ = kept;
    return false;
  }
  RebuildView();
  SetPathName(path);
  return true;
}

// Writes in the kind the sheet was opened with, and refuses a sheet without variables, cases or a
// view.
bool CDataDoc::OnSaveDocument(const QString& path) {
  if (galvir_.nVars == 0 || galvir_.nCases == 0 || !view_) return false;
  const std::string p = path.toLocal8Bit().toStdString();
  int ok = 0;
  switch (extern_.nFileKind) {
    case 1: ok = SaveDSFFile(p); break;
    case 2: ok = SaveASCIIFile(p); break;
    default: ok = SaveGVDFile(p); break;
  }
  if (!ok) return false;
  // cleared first, so that the reload of a GVD file asks nothing
  SetModifiedFlag(false);
  // Only GVD sheets are opened again after saving; kinds 1 and 2 depend on settings in extern_
  // that a path alone does not carry.
  if (extern_.nFileKind == 0)
    if (korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp()) app->OpenDocumentFile(path);
  return true;
}

// The first three formats are converted from the file at the document's path, so they show its
// last saved state. ASCII output comes from the work file and includes the current rows.
void CDataDoc::OnFileExportKorvelData() {
  static const struct {
    const char* filter;
    const char* ext;
    int kind;  // 0: ASCII data
  } kinds[] = {{"Comma Separated (*.csv)", ".csv", kExportCsv},
               {"Tab Delimited (*.txt)", ".txt", kExportTab},
               {"SPSS for Windows (*.sav)", ".sav", kExportSav},
               {"ASCII Data (*.dat)", ".dat", 0}};
  QStringList filters;
  for (const auto& k : kinds) filters << k.filter;
  int row = 1;
  QString chosen = korapp::services().chooseFile(true, QString(), filters, &row);
  if (chosen.isEmpty()) return;
  // row counts from 1; the clamp keeps an unexpected value inside the table.
  const auto& k = kinds[std::clamp(row, 1, 4) - 1];
  // The extension is added unless the name already ends in it, in either case of letters: "a.b"
  // saved as CSV becomes "a.b.csv". The + 1 steps over the dot, which suffix() leaves out.
  if (QFileInfo(chosen).suffix().compare(QString(k.ext + 1), Qt::CaseInsensitive) != 0) chosen += k.ext;
  const std::string dst = chosen.toLocal8Bit().toStdString();
  if (k.kind != 0) {
    if (ExportFromGVD(GetPathName().toLocal8Bit().toStdString(), dst, k.kind) != 0) return;
  } else {
    CopyDataToAscii(dst);
  }
}

}  // namespace kordata
