/*
 * Turns one group's statistics into a block of the binary system data file that readDsfBlock and
 * its parts read back. wrtdsf first settles the file name through the stem and extension helpers,
 * then picks between a new file and the connected one, and writes the fields in the fixed order
 * the reader expects. The unit stays connected between calls, so group 1 has to come first and
 * later groups extend its file. Name errors and IoError both end in fail, whose result is the
 * return value.
 */
#include "input/dsf.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <filesystem>
#include <limits>

#include "output/messages.h"
#include "shared/characters.h"
#include "shared/filenames.h"
#include "shared/io_error.h"
#include "shared/scan.h"

namespace korvel {

namespace {

constexpr int kHeaderWidth = kDsfHeaderWidth;
constexpr int kLabelWidth = kDsfLabelWidth;
constexpr int kNameWidth = kDsfNameWidth;

// Strips blanks only, not tabs; the stored names are padded with blanks, and an all-blank one
// becomes empty.
std::string trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(' ');
  return std::string(s.substr(first, last - first + 1));
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Position of the last "." that follows the last separator, or npos.
size_t extensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  const size_t sep = name.find_last_of("/\\");
  // A dot inside a directory name is no extension: "run.d/job" has its dot at 3 and its separator
  // at 5, so npos results.
  if (sep != std::string_view::npos && sep > dot) return std::string_view::npos;
  return dot;
}

// The file name between the last separator and the extension's dot, upper-cased.
std::string baseName(std::string_view name) {
  const size_t sep = name.find_last_of("/\\");
  const size_t from = sep == std::string_view::npos ? 0 : sep + 1;
  const size_t dot = extensionDot(name);
  const size_t to = dot == std::string_view::npos ? name.size() : dot;
  return upper(std::string(name.substr(from, to > from ? to - from : 0)));
}

std::string extensionOf(std::string_view name) {
  const size_t dot = extensionDot(name);
  return dot == std::string_view::npos ? std::string() : upper(std::string(name.substr(dot + 1)));
}

// A label as the file keeps it: 8 bytes, its whole characters that fit in them, blank-padded.
std::string label8(std::string_view s) { return engines::fieldInBytes(s, kLabelWidth); }

int fail(State& st, const std::string& name, const std::string& why) {
  er(st, 2, 0, "The system data file could not be written:");
  return er(st, 2, 3, name + (why.empty() ? std::string() : " (" + why + ")"));
}

}  // namespace

// The directory is kept and only the last extension replaced: "x/job.v2.inp" gives "x/job.v2.DSF".
std::string dsfNameOf(std::string_view commandFile) {
  const std::string name = trimmed(commandFile);
  const size_t dot = extensionDot(name);
  if (dot == std::string::npos) return name + ".DSF";
  return name.substr(0, dot + 1) + "DSF";
}

int wrtdsf(State& st, std::span<const std::string> labels, std::span<const double> moments,
           std::span<const double> means, std::span<const double> sds, double cases, int n,
           int rescale, int ma, int group) {
  const int nn = std::max(n, 0);
  const size_t n2 = static_cast<size_t>(nn) * (nn + 1) / 2;
  assert(labels.size() >= static_cast<size_t>(nn) && moments.size() >= n2 &&
         means.size() >= static_cast<size_t>(nn) &&
         (rescale != 1 || sds.size() >= static_cast<size_t>(nn)));
  (void)n2;

  // the name: the command file's stem unless the names agree
  std::string command = trimmed(st.msemfiles.input);
  if (command.empty()) command = trimmed(st.units.name(st.lunits.command));
  std::string name = trimmed(st.wfile.name2);
  const bool sameBase = !command.empty() && baseName(name) == baseName(command);
  // With command file "job.inp", both "other.DSF" and "job.out" become "job.DSF", while "job.dsf"
  // stays because both comparisons ignore case.
  if (!command.empty() && (!sameBase || extensionOf(name) != "DSF")) name = dsfNameOf(command);
  if (static_cast<int>(name.size()) > st.limits.name)
    return fail(st, name, "the name is longer than 192 characters");
  st.wfile.name2 = name;

  // data read from a system data file of this name are not written back
  if (st.opts.w(3) == 2 && sameBase) return 0;

  try {
    const std::string path = engines::resolveName(name, st.curdir.text);
    std::error_code ec;
    // Must come before the opening, which would replace the file. A path that does not exist yet
    // only sets ec and counts as different.
    if (std::filesystem::equivalent(path, command, ec))
      return fail(st, name, "it is the command file");
    const bool repetition = st.rep.w(1) > 1 && st.rep.w(2) > 1;
    // In a repetition, group 1 with the unit still connected skips both branches, and its block
    // goes on at the current end.
    if (group == 1 && !(repetition && st.units.connected(kDsfWriteUnit))) {
      st.units.close(kDsfWriteUnit);
      // the earlier file is kept aside until the new one is complete
      st.units.openStaged(kDsfWriteUnit, path, engines::UnitTable::Form::Binary);
    } else if (!st.units.connected(kDsfWriteUnit)) {
      st.units.open(kDsfWriteUnit, path, engines::UnitTable::Form::Binary,
                    engines::UnitTable::Status::Unknown,
                    engines::UnitTable::Position::Append);
    }
    engines::ByteWriter& out = st.units.writer(kDsfWriteUnit);

    out.text(kDsfHeader, kHeaderWidth);
    // the sample size, truncated toward zero, plus one
    const double stored = std::trunc(cases) + 1.0;
    // Converting a double outside the int32 range is undefined, so NaN, infinite and too large
    // values are stored as the largest int32; 250.7 cases are stored as 251.
    out.i32(std::isfinite(stored) && std::fabs(stored) < 2147483647.0
                ? static_cast<int32_t>(stored)
                : std::numeric_limits<int32_t>::max());
    out.i32(nn);
    for (int i = 0; i < nn; ++i) out.text(label8(labels[static_cast<size_t>(i)]), kLabelWidth);
    size_t k = 0;
    for (int i = 0; i < nn; ++i) {
      // k walks the packed triangle by rows, (0,0), (1,0), (1,1), (2,0), in step with i and j.
      for (int j = 0; j <= i; ++j, ++k) {
        double v = moments[k];
        // A correlation of 0.5 with deviations 2 and 3 is written as the covariance 3; a diagonal
        // 1 becomes the variance.
        if (rescale == 1) v *= sds[static_cast<size_t>(i)] * sds[static_cast<size_t>(j)];
        out.f64(v);
      }
    }
    for (int i = 0; i < nn; ++i) out.f64(means[static_cast<size_t>(i)]);
    const std::string acName = trimmed(st.wfile.name1);
    if (static_cast<int>(acName.size()) > kNameWidth)
      return fail(st, name, "the asymptotic matrix file's name is longer than 192 characters");
    // Code 0 tells readSystemFile that there is no matrix file to turn into an AC line. The name
    // field is written even then, which keeps the block at dsfBlockBytes(n), 324 bytes for n = 2.
    out.i32(acName.empty() ? 0 : ma);
    out.text(acName, kNameWidth);
    st.units.flush(kDsfWriteUnit);
  } catch (const engines::IoError& e) {
    return fail(st, name, e.what());
  }
  return 0;
}

}  // namespace korvel
