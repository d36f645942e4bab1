// The residual files of the three levels: EB, OLS, fitted, EB-based and
// posterior values of the random effects, and the level-1 residuals, as free
// format, SPSS system files or Stata data files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/names.h"
#include "results/record_bytes.h"
#include "results/result_files.h"

namespace trv::trv3 {

namespace {

// Level-1 coefficients with fitted values in the level-2 file (ordinal runs: without the thresholds).
int fitted_coefficients(const Fit& f) {
  // The result serves as a prefix length: column names, records and the graph file take the first
  // coefficients up to it, which relies on the thresholds standing last. With P = 5 and 4
  // categories, 5 - 2 = 3 coefficients remain.
  return f.s.multinomial_run && f.s.ordinal_run ? f.m.P - (f.s.num_categories - 2) : f.m.P;
}

// Level-1 coefficients of one category set (ordinal runs: without the thresholds).
int graph_coefficients(const Fit& f) {
  // For unordered categories only the first block of coefficients counts: P = 6 with 4 categories
  // gives 6 / 3 = 2. This too is used as a prefix length.
  return f.s.multinomial_run && !f.s.ordinal_run ? f.m.P / (f.s.num_categories - 1) : fitted_coefficients(f);
}

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

namespace kind {
// These are compared with resfile_type. The spss and stata kinds are opened and written as binary;
// the rest are opened as text.
constexpr int free_format = 2, systat = 3, sas = 5, spss = 6, stata = 8;
}

// Marks an OLS residual that could not be computed. Each format makes it a missing value in its
// own way: a "." in free format, a declared missing value in the SPSS dictionary, recoding
// commands in the SYSTAT and SAS headers.
constexpr double not_computed = -99.0;
// Stata reads this double as its missing value ".". The shortened decimal literal still rounds to
// exactly 2^1023, because its relative error of about 5e-17 is below half the spacing of doubles
// there.
constexpr double stata_missing = 8.98846567431158e307;  // 2^1023

constexpr std::size_t per_line = 7;

// Names with `format` in the same lines.
void append_names(std::string& out, const std::vector<std::string>& names, std::size_t from, std::size_t n,
                  const char* format) {
  // Counting from 1 breaks the line after each seventh name. The test against n avoids an empty
  // line when the last line is full, since the closing newline follows anyway: 14 names give two
  // lines, and n = 0 gives just one newline.
  for (std::size_t i = 1; i <= n; ++i) {
    append(out, format, names[from + i - 1].c_str());
    if (i % per_line == 0 && i != n) out.push_back('\n');
  }
  out.push_back('\n');
}

// Leading blanks removed, cut at the first blank, at most 8 characters.
std::string trimmed8(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  // Without a blank, find returns npos and the minimum becomes 8. "  SES   " gives "SES", and a
  // ten-letter name keeps its first eight letters.
  return std::string(text.substr(0, std::min<std::size_t>(8, text.find(' '))));
}

// The first six characters of a coefficient name left-justified in 8.
std::string six(const NameField& name) {
  // Justifying changes its argument in place, so it works on a copy and leaves the name table as
  // it was.
  NameField n = name;
  justify_name_left(n);
  // Six characters leave room for a two-letter tag such as "EB" within the 8 characters of a
  // column name. Padding to 8 first keeps the result at six characters for short names.
  return format_text("%-8.8s", n.data()).substr(0, 6);
}

// One group of values of a record; `dots`: -99 is written "." in free format.
struct Group {
  std::vector<double> values;
  // False for data values and the level-1 results, so that a genuine -99 in a selected variable is
  // still written as a number.
  bool dots = true;
  bool selection = false;  // an empty selection writes no line
  // Used by the SYSTAT and SAS text records only; its decimals must agree with the input formats
  // that the headers announce.
  const char* text_format = "%11.5lf";
};

// The units are zero-based indexes that append_id turns into IDs. A count of -1 also selects the
// level-1 layout in text files, where the first group shares the line with the IDs.
struct Record {
  long l3 = 0;     // level-3 unit
  long l2 = -1;    // level-2 unit, -1 none
  long count = -1; // NJK or NK, -1 none (level 1)
  std::vector<Group> groups;
};

// One open residual file: its name, stream and column names.
struct OutFile {
  int level = 0;
  std::string name;
  // Null means that the file is not wanted or is already closed. The ResidualWriter owns the
  // stream.
  std::FILE* f = nullptr;
  std::vector<std::string> names;  // columns after the IDs and the count
  std::vector<bool> dotted;        // per column: a value the fit could not give is missing
  // Generated names are stored unchanged, while selected ones are padded to 8 with blanks in
  // front; the SYSTAT and SAS headers print this form.
  std::vector<std::string> stored; // per column: "%8.8s" of a selected variable's stored name
  // The counts add up to names.size(), so the running sum over them gives the first column of each
  // group.
  std::vector<std::size_t> groups; // column counts of the groups, in order
  std::vector<bool> selections;    // per group: a selection list
  // The SPSS and Stata headers state this number before any record exists, so it must equal the
  // number of records that run writes later.
  long records = 0;
  std::string buffer;
};

// Makes one pass over the units and either writes up to three residual files or, in graph mode,
// collects values in memory for write_graph_file. run does all the work: it builds the column
// names, opens the files, writes the headers and then a record per unit or row. The headers and
// records share no description of the layout beyond the group order, so column_names, the header
// methods and run must be changed together.
class ResidualWriter {
 public:
  ResidualWriter(Fit& f, bool graph) : f_(f), s_(f.s), kind_(f.s.resfile_type), graph_(graph) {
    // Stata has a missing value of its own, so the -99 convention is left to the other formats.
    missing_ = kind_ == kind::stata ? stata_missing : not_computed;
  }
  // Closes what run left open when it did not reach its end. run sets each stream to null around
  // closing, so no stream is closed twice.
  ~ResidualWriter() {
    for (OutFile& o : files_) {
      if (o.f != nullptr) std::fclose(o.f);
    }
  }
  // A copy would hold the same streams, and both destructors would close them.
  ResidualWriter(const ResidualWriter&) = delete;
  ResidualWriter& operator=(const ResidualWriter&) = delete;

  // Meant for a single call per object: a second one would append all column names and graph
  // values again.
  void run();

  // What the graph file takes from the pass.
  std::vector<std::vector<double>> l1_values, l2_values;  // per graphed variable
  std::vector<int> l1_vars, l2_vars, l3_vars;               // 1-based variable numbers
  // These hold the raw bytes of doubles, already in the order of the graph file, and are appended
  // there as they stand.
  std::string level3_eb, level3_ols, level3_fitted, level3_pv, units, fitted;

 private:
  void column_names();
  long record_count(int level) const;
  void header(OutFile& o);
  void free_header(OutFile& o);
  void spss_header(OutFile& o);
  void stata_header(OutFile& o);
  void systat_header(OutFile& o);
  void sas_header(OutFile& o);
  void write(OutFile& o, const Record& r);
  void append_id(OutFile& o, bool level3, long unit);
  void flush(OutFile& o);

  Fit& f_;
  RunSettings& s_;
  int kind_;
  bool graph_;  // the graph file's pass: no residual file
  double missing_ = not_computed;
  OutFile files_[3];
};

// Fills names and groups for all three levels, wanted or not. The groups must come in the order in
// which run pushes the groups of a record.
void ResidualWriter::column_names() {
  const ModelMap& m = f_.m;
  const ResultLabels& l = f_.labels;
  const int Q = f_.Q, P = f_.P;
  const auto& l1n = s_.mdm.l1_names;
  const auto& l2n = s_.mdm.l2_names;
  const auto& l3n = s_.mdm.l3_names;
  const auto selected = [&](OutFile& o, const NameList& table, const std::vector<int>& list) {
    for (int v : list) {
      // Name tables are indexed by the 1-based variable number itself, whereas data rows are read
      // at the number minus one.
      const std::string stored = format_text("%8.8s", table.at(sz(v)).data());
      o.names.push_back(trimmed8(stored));
      o.stored.push_back(stored);
      o.dotted.push_back(false);
    }
    // An empty list still adds a group of size 0, so the positions of the later groups stay fixed.
    o.groups.push_back(list.size());
    o.selections.push_back(true);
  };
  const auto generated = [](OutFile& o, const std::string& name) {
    o.names.push_back(name);
    o.stored.push_back(name);
    o.dotted.push_back(true);
  };
  // The size of a generated group is the number of names added since the previous group ended:
  // with 10 names present and earlier groups adding up to 8, the new group has 2.
  const auto close_group = [](OutFile& o) {
    std::size_t before = 0;
    for (std::size_t g : o.groups) before += g;
    o.groups.push_back(o.names.size() - before);
    o.selections.push_back(false);
  };
  OutFile& o1 = files_[0];
  for (const char* n : {"L1RESID", "FITVAL", "SIGMA"}) generated(o1, n);
  close_group(o1);
  selected(o1, l1n, s_.res1_list_l1);
  selected(o1, l2n, s_.res1_list_l2);
  selected(o1, l3n, s_.res1_list_l3);

  OutFile& o2 = files_[1];
  std::vector<std::string> coef(sz(m.P));
  for (int c = 0; c < m.P; ++c) coef[sz(c)] = six(l1n.at(sz(m.l1_slot[sz(c)])));
  for (const char* tag : {"EB", "OL"}) {
    for (int i = 0; i < Q; ++i) {
      NameField n;
      // Together with the copy limit of one less than the field size, the zero fill guarantees a
      // terminating null for the formatting in six.
      std::fill(n.bytes.begin(), n.bytes.end(), '\0');
      std::copy_n(l.random_l1_coef_names[sz(i)].begin(),
                  std::min(l.random_l1_coef_names[sz(i)].size(), n.bytes.size() - 1), n.bytes.begin());
      generated(o2, tag + six(n));
    }
    close_group(o2);
  }
  for (const char* tag : {"FV", "EC"}) {
    for (int c = 0; c < fitted_coefficients(f_); ++c) generated(o2, tag + coef[sz(c)]);
    close_group(o2);
  }
  // The lower triangle is named row by row, exactly as lower_triangle emits the values: Q = 2
  // gives the pairs (1,1), (2,1), (2,2) by position.
  for (int a = 0; a < Q; ++a) {
    for (int b = 0; b <= a; ++b) {
      generated(o2, format_text("PV2%d%d", l.l2_random_coef_numbers[sz(a)], l.l2_random_coef_numbers[sz(b)]));
    }
  }
  // In the files of levels 2 and 3 the groups 0 to 4 are now EB, OL, FV, EC and PV, and the
  // selections start at 5. The SYSTAT and SAS headers use these positions as constants.
  close_group(o2);
  selected(o2, l2n, s_.res2_list_l2);
  selected(o2, l3n, s_.res2_list_l3);

  OutFile& o3 = files_[2];
  for (const char* tag : {"EB", "OL"}) {
    for (int i = 0; i < P; ++i) generated(o3, format_text("%s%d%d", tag, l.l3_p[sz(i)], l.l3_q[sz(i)]));
    close_group(o3);
  }
  const int no_intercept = m.intercept ? 0 : 1;
  for (const char* tag : {"FV", "EC"}) {
    for (int r = 0; r < m.B; ++r) {
      const int c = m.beta_coef[sz(r)];
      // Number 0 stays reserved for an intercept: without one at level 1, p moves up by one, and q
      // does the same when the first term of the equation is not coded 0.
      const int p = m.l1_index[sz(c)] + no_intercept, q = m.beta_term[sz(r)] + (m.eq2_first(s_, c) == 0 ? 0 : 1);
      // Multinomial runs number the category block first.
      generated(o3, s_.multinomial_run && !s_.ordinal_run ? format_text("%s%d%d%d", tag, m.l1_block[sz(c)] + 1, p, q)
                                                          : format_text("%s%d%d", tag, p, q));
    }
    close_group(o3);
  }
  for (int a = 0; a < P; ++a) {
    for (int b = 0; b <= a; ++b) {
      generated(o3, format_text("PV3%d%d%d%d", l.l3_p[sz(a)], l.l3_q[sz(a)], l.l3_p[sz(b)], l.l3_q[sz(b)]));
    }
  }
  close_group(o3);
  selected(o3, l3n, s_.res3_list_l3);
}

// Records of each level: units without level-1 records have none.
long ResidualWriter::record_count(int level) const {
  if (level == 1) return f_.N;
  if (level == 3) return f_.K;
  long n = 0;
  // Must agree with the test in run that skips units with njk = 0, or the count in a binary header
  // would differ from the records that follow.
  for (int c : f_.unit_records) n += c > 0 ? 1 : 0;
  return n;
}

void ResidualWriter::header(OutFile& o) {
  o.records = record_count(o.level);
  if (kind_ == kind::spss) {
    spss_header(o);
  } else if (kind_ == kind::stata) {
    stata_header(o);
  } else if (kind_ == kind::systat) {
    systat_header(o);
  } else if (kind_ == kind::sas) {
    sas_header(o);
  } else {
    free_header(o);
  }
  flush(o);
}

void ResidualWriter::free_header(OutFile& o) {
  o.buffer += o.level == 3 ? "L3ID," : "L3ID,L2ID,";
  if (o.level == 2) o.buffer += "NJK,";
  if (o.level == 3) o.buffer += "NK,";
  for (const std::string& n : o.names) o.buffer += n + ",";
  // Each name ends in a comma, and the last comma becomes the line end. The ID names are there in
  // any case, so the buffer is not empty here.
  o.buffer.back() = '\n';
}

void spss_variable(std::string& out, std::int32_t type, bool missing, std::int32_t format, std::string_view name) {
  // Fixes -99 as the missing value. The qualified name is needed, because this overload hides the
  // one of the outer namespace.
  trv::spss_variable(out, type, missing, format, name, not_computed);
}

void ResidualWriter::spss_header(OutFile& o) {
  std::string& out = o.buffer;
  const bool numeric = s_.mdm.numeric_ids != 0;
  const int ids = o.level == 3 ? 1 : 2;
  // SPSS counts slots of 8 bytes, and a text ID takes two of them. A level-2 file with 10 result
  // columns has 10 + 1 + 4 = 15 slots with text IDs and 13 with numeric ones.
  const int slots = static_cast<int>(o.names.size()) + (o.level == 1 ? 0 : 1) + ids * (numeric ? 1 : 2);
  spss_file_header(out, "TRV3", static_cast<double>(s_.mdm.version), slots, o.records, f_.e.run.start_time);
  for (int i = 0; i < ids; ++i) {
    const char* name = i == 0 ? "L3ID" : "L2ID";
    if (numeric) {
      spss_variable(out, 0, false, spss_count_format, name);
    } else {
      spss_variable(out, 12, false, spss_id_format, name);
      // Type -1 is the continuation of a string longer than 8 bytes. append_id fills both slots by
      // padding the ID to 16 bytes.
      spss_variable(out, -1, false, 0, "");
    }
  }
  if (o.level == 2) spss_variable(out, 0, false, spss_count_format, "NJK");
  if (o.level == 3) spss_variable(out, 0, false, spss_count_format, "NK");
  for (const std::string& n : o.names) spss_variable(out, 0, true, spss_numeric_format, n);
  // Record type 999 and its filler integer end the SPSS dictionary; the data must follow directly.
  append_i32(out, 999);
  append_i32(out, 0);
}

void ResidualWriter::stata_header(OutFile& o) {
  std::string& out = o.buffer;
  // In this Stata format 0x64 is 'd', a double, and text types are 127 plus the length: 0x8B = 139
  // means 12 characters, the width that append_id pads to.
  const unsigned char id_type = s_.mdm.numeric_ids != 0 ? 0x64 : 0x8B;
  std::vector<std::string> names;
  std::vector<unsigned char> types;
  names.emplace_back("L3ID");
  types.push_back(id_type);
  if (o.level != 3) {
    names.emplace_back("L2ID");
    types.push_back(id_type);
  }
  if (o.level != 1) {
    names.emplace_back(o.level == 2 ? "NJK" : "NK");
    // 0x6C is 'l', a 4-byte integer, so write must store the count with append_i32 and not as a
    // double.
    types.push_back(0x6C);
  }
  for (const std::string& n : o.names) {
    names.push_back(trimmed8(n));
    types.push_back(0x64);
  }
  const std::size_t n = names.size();
  // Here the same byte is the format number, 108. It is followed by the byte order (2, low byte
  // first), the file type and an unused byte.
  out.push_back(static_cast<char>(0x6C));
  out.push_back(2);
  out.push_back(1);
  out.push_back(0);
  append_i16(out, static_cast<int>(n));
  append_i32(out, static_cast<std::int32_t>(o.records));
  // An empty data label of 81 bytes and an empty time stamp of 18 bytes; fixed-size fields have to
  // be present even when unused.
  out.append(81 + 18, '\0');
  for (unsigned char t : types) out.push_back(static_cast<char>(t));
  for (const std::string& name : names) append_fixed(out, name, 9, '\0');
  // Covers the sort list of 2(n + 1) bytes, the display formats of 12n and the value label names
  // of 9n. With n = 10 that is 22 + 120 + 90 = 232 bytes.
  out.append(23 * n + 2, '\0');
  out.append(81 * n, '\0');
  // Closes the expansion fields with a zero type byte and a zero 2-byte length. The first record
  // starts right after it.
  out.append(3, '\0');
}

void ResidualWriter::systat_header(OutFile& o) {
  std::string& out = o.buffer;
  const char id = s_.mdm.numeric_ids != 0 ? '#' : '$';
  const char* dollar = s_.mdm.numeric_ids != 0 ? "" : "$";
  // Running sums give the first column of each group: sizes 3, 2, 4 start at 0, 3, 5.
  std::vector<std::size_t> start(o.groups.size(), 0);
  for (std::size_t g = 1; g < o.groups.size(); ++g) start[g] = start[g - 1] + o.groups[g - 1];
  const auto lines = [&](std::size_t g) {
    const std::vector<long> sizes = groups_of(o.groups[g]);
    // The slash tells SYSTAT to go on to the next data line: sizes 7 and 2 print as " 7*#11/
    // 2*#11".
    for (std::size_t i = 0; i < sizes.size(); ++i) append(out, i == 0 ? "%2ld*#11" : "/%2ld*#11", sizes[i]);
  };
  const std::size_t n = o.groups.size();
  if (o.level == 1) {
    append(out, "BASIC\nSAVE RESFIL1\nINPUT (L3ID%s,L2ID%s,L1RESID,FITVAL,SIGMA,\n", dollar, dollar);
    bool any = false;
    for (std::size_t g = 1; g < n; ++g) {
      if (o.groups[g] == 0) continue;
      any = true;
      append_names(out, o.stored, start[g], o.groups[g], "%8.8s, ");
    }
    // The slash after the three level-1 results is needed only if selected variables follow on
    // further lines.
    append(out, "),(2*%c12,3*#11%s\n", id, any ? "/," : "");
    for (std::size_t g = 1; g < n; ++g) {
      if (o.groups[g] == 0) continue;
      lines(g);
      if (g + 1 < n && o.groups[g + 1] != 0) out += "/";
      out += ",\n";
    }
    out += ")\nRUN\n";
    return;
  }
  if (o.level == 2) {
    append(out, "BASIC\nSAVE RESFIL2\nINPUT (L3ID%s,L2ID%s,NJK,\n", dollar, dollar);
  } else {
    append(out, "BASIC\nSAVE RESFIL3\nINPUT (L3ID%s,NK,\n", dollar);
  }
  for (std::size_t g = 0; g < n; ++g) {
    // write skips the same empty selections, so neither the names nor the data have a line for
    // them.
    if (o.selections[g] && o.groups[g] == 0) continue;
    append_names(out, o.stored, start[g], o.groups[g], o.selections[g] ? "%8.8s, " : "%s,");
  }
  append(out, "),(%c12,", id);
  if (o.level == 2) append(out, "%c12,", id);
  out += "#5/";
  for (std::size_t g = 0; g < 4; ++g) {
    for (long size : groups_of(o.groups[g])) append(out, "%2ld*#11/", size);
    out += ",\n";
  }
  lines(4);
  // Group 5 exists at both levels, because even an empty selection adds a group.
  if (o.groups[5] != 0) out += "/";
  out += ",\n";
  for (std::size_t g = 5; g < n; ++g) {
    if (o.groups[g] == 0) continue;
    lines(g);
    if (g + 1 < n && o.groups[g + 1] != 0) out += "/";
    out += ",\n";
  }
  out += ")\n";
  // Only the OL group is recoded, as run puts the missing marker into the OLS residuals alone.
  for (std::size_t i = 0; i < o.groups[1]; ++i) {
    const char* name = o.names[start[1] + i].c_str();
    append(out, o.level == 2 ? "if %s=-99 then let %s=.\n" : "if %s =-99 then let %s =.\n", name, name);
  }
  out += "RUN\n";
}

void ResidualWriter::sas_header(OutFile& o) {
  std::string& out = o.buffer;
  const char* dollar = s_.mdm.numeric_ids != 0 ? "" : "$";
  std::vector<std::size_t> start(o.groups.size(), 0);
  for (std::size_t g = 1; g < o.groups.size(); ++g) start[g] = start[g - 1] + o.groups[g - 1];
  int line = 2;
  const auto pointers = [&](std::size_t g, const char* width) {
    for (long size : groups_of(o.groups[g])) append(out, "#%d %2ld*%s ", line++, size, width);
    out += "\n";
  };
  const std::size_t n = o.groups.size();
  const char* head = "libname dir \".\";\ndata dir.resfil%d;\ninfile cards;\nINPUT (L3ID ";
  append(out, head, o.level);
  if (o.level == 1) {
    out += "L2ID L1RESID FITVAL SIGMA\n";
    for (std::size_t g = 1; g < n; ++g) {
      if (o.groups[g] != 0) append_names(out, o.stored, start[g], o.groups[g], "%8.8s ");
    }
    append(out, ") (%s12. %s12. 3*11.5\n", dollar, dollar);
    for (std::size_t g = 1; g < n; ++g) {
      if (o.groups[g] != 0) pointers(g, "11.5");
    }
    out += ");\ncards;\n";
    return;
  }
  out += o.level == 2 ? "L2ID NJK\n" : "NK\n";
  for (std::size_t g = 0; g < n; ++g) {
    if (o.selections[g] && o.groups[g] == 0) continue;
    append_names(out, o.stored, start[g], o.groups[g], o.selections[g] ? "%8.8s " : "%s ");
  }
  append(out, ") (%s12. ", dollar);
  if (o.level == 2) append(out, "%s12. ", dollar);
  out += "5.\n";
  for (std::size_t g = 0; g < n; ++g) {
    if (o.selections[g] && o.groups[g] == 0) continue;
    // Group 4 holds the posterior variances, which run writes with six decimals instead of five.
    pointers(g, g == 4 ? "11.6" : "11.5");
  }
  const std::string last_ol = o.groups[1] > 0 ? o.names[start[1] + o.groups[1] - 1] : std::string();
  // The double dash is a SAS range by position: it runs from the count through the EB columns to
  // the last OL column, so the loop that turns -99 into "." leaves the fitted values and selected
  // variables alone.
  append(out, ");\narray v N%sK -- %s;\ndo over v;\nif v=-99 then v=.;\nend;\ncards;\n", o.level == 2 ? "J" : "",
         last_ol.c_str());
}

void ResidualWriter::append_id(OutFile& o, bool level3, long unit) {
  std::string& out = o.buffer;
  if (s_.mdm.numeric_ids != 0) {
    const double id = level3 ? s_.mdm.l3_numeric_ids.at(sz(unit)) : f_.l2_ids_num.at(sz(unit));
    if (kind_ == kind::free_format) {
      append(out, "%lf,", id);
    } else if (kind_ == kind::systat || kind_ == kind::sas) {
      append(out, "%12.0lf", id);
    } else {
      append_f64(out, id);
    }
    return;
  }
  std::string id = level3 ? s_.mdm.l3_char_ids.at(sz(unit)).str() : f_.l2_ids_text.at(sz(unit));
  // The fixed-width formats provide 12 characters for an ID, and a longer one would shift all the
  // values after it.
  if (id.size() > 12) id.resize(12);
  if (kind_ == kind::free_format) {
    append(out, "%s,", id.c_str());
  } else if (kind_ == kind::systat || kind_ == kind::sas) {
    append(out, "%12.12s", id.c_str());
  } else if (kind_ == kind::spss) {
    // For an ID of blanks only, find_first_not_of returns npos; the minimum turns that into the
    // end of the string, so substr yields an empty text instead of throwing.
    const std::size_t start = std::min(id.find_first_not_of(' '), id.size());
    const std::string text = id.substr(start);
    append_fixed(out, text.substr(0, text.find(' ')), 16, ' ');
  } else {
    append_fixed(out, id, 12, ' ');
  }
}

// Appends the IDs, the count and the groups in the order of the header. Binary records carry no
// separators, so a single extra or absent value would displace all that follow.
void ResidualWriter::write(OutFile& o, const Record& r) {
  std::string& out = o.buffer;
  append_id(o, true, r.l3);
  if (r.l2 >= 0) append_id(o, false, r.l2);
  if (kind_ == kind::free_format) {
    if (r.count >= 0) append(out, "%ld,", r.count);
    for (const Group& g : r.groups) {
      for (double v : g.values) {
        // Exact comparison works because the marker is assigned as a constant, not calculated.
        if (g.dots && v == not_computed) {
          out += ".,";
        } else {
          append(out, "%lf,", v);
        }
      }
    }
    out.back() = '\n';
  } else if (kind_ == kind::systat || kind_ == kind::sas) {
    // A level-1 record has no count; its residual, fitted value and sigma complete the ID line,
    // and the loop then starts at the second group.
    std::size_t g = 0;
    if (r.count >= 0) {
      append(out, "%5ld\n", r.count);
    } else {
      for (double v : r.groups[0].values) append(out, "%11.5lf", v);
      out.push_back('\n');
      g = 1;
    }
    for (; g < r.groups.size(); ++g) {
      const Group& group = r.groups[g];
      if (group.selection && group.values.empty()) continue;
      append_block(out, group.values, group.text_format);
    }
  } else {
    if (r.count >= 0) {
      if (kind_ == kind::stata) {
        append_i32(out, static_cast<std::int32_t>(r.count));
      } else {
        append_f64(out, static_cast<double>(r.count));
      }
    }
    for (const Group& g : r.groups) {
      for (double v : g.values) append_f64(out, v);
    }
  }
  // Records gather in memory and go out in pieces of about 64 KB; run flushes the rest before
  // closing.
  if (out.size() > 65536) flush(o);
}

void ResidualWriter::flush(OutFile& o) {
  if (o.buffer.empty()) return;
  if (std::fwrite(o.buffer.data(), 1, o.buffer.size(), o.f) != o.buffer.size()) fatal_error(f_.e, 5);
  o.buffer.clear();
}

// `v` over the positions `at` of a vector of length n (the others 0).
std::vector<double> spread(std::size_t n, const std::vector<int>& at, const double* v) {
  // With n = 4, at = {0, 2} and v = {1.5, -0.3} the result is {1.5, 0, -0.3, 0}. The zeros let run
  // add fixed parts to coefficients without a random effect.
  std::vector<double> out(n, 0.0);
  for (std::size_t i = 0; i < at.size(); ++i) out[sz(at[i])] = v[i];
  return out;
}

// s2 times the lower triangle of the n x n matrix a, row by row.
std::vector<double> lower_triangle(int n, const double* a, double s2) {
  // Gives n(n + 1) / 2 values: for a = {1, 0.5, 0.5, 2} and s2 = 4 they are 4, 2, 8.
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) out.push_back(s2 * a[i * n + j]);
  }
  return out;
}

void ResidualWriter::run() {
  const ModelMap& m = f_.m;
  const int Q = f_.Q, P = f_.P, F = f_.F, n1c = m.P, n2c = m.B;
  const long n2 = s_.mdm.n2, n3 = s_.mdm.n3;
  const double s2 = f_.sigma2;
  // Binary mode keeps the platform from translating newline bytes inside the numbers.
  const bool binary = kind_ == kind::spss || kind_ == kind::stata;
  column_names();
  for (int level = 1; level <= 3; ++level) {
    OutFile& o = files_[level - 1];
    o.level = level;
    if (graph_ || s_.resfil_wanted[sz(level - 1)] == 0) continue;
    o.name = s_.resfil_names[sz(level - 1)];
    o.f = open_file(f_.e, o.name, binary ? "wb" : "w");
  }
  for (OutFile& o : files_) {
    if (o.f != nullptr) header(o);
  }
  OutFile& o1 = files_[0];
  OutFile& o2 = files_[1];
  OutFile& o3 = files_[2];
  // When only the level-3 file is wanted, the level-2 loop and its stream reads are skipped
  // altogether; the level-3 record needs nothing from them.
  const bool want12 = o1.f != nullptr || o2.f != nullptr || graph_;
  const double sigma = std::sqrt(s2);

  // All streams are read strictly in step, one level-2 unit after another, so each must start at
  // the first unit.
  rewind_unit_streams(f_);
  f_.cfile.rewind();
  f_.rfile.rewind();
  f_.l2data.rewind();
  if (f_.keep_l1rows) f_.l1rows.rewind();
  UnitItems it;
  Vec W(sz(n2c) * sz(F)), X(sz(n1c) * sz(n2c)), C(sz(Q) * sz(Q)), r(sz(Q)), l2v(sz(n2)), v(sz(Q));
  Vec fv3(sz(n2c)), fv2(sz(n1c)), ol3(sz(P)), ol2(sz(Q)), inv(sz(P) * sz(P)), c3(sz(P));
  Vec G(sz(P) * sz(Q)), DG(sz(P) * sz(Q)), V(sz(Q) * sz(Q));
  int raw_vars = 0;
  // Ordinal thresholds are coefficients without a variable of the data.
  const auto data_slot = [&](int c) { return m.l1_slot[sz(c)] > 0 && m.l1_slot[sz(c)] <= s_.mdm.n1; };
  for (int c = 0; c < n1c; ++c) raw_vars += data_slot(c) ? 1 : 0;
  const std::size_t nsel = s_.res1_list_l1.size();
  // A stored row holds the n1c design values, the outcome, the selected level-1 variables and the
  // raw values of the data variables. With 3 coefficients, one of them without a variable, and 1
  // selection the width is 3 + 1 + 1 + 2 = 7.
  const std::size_t width = sz(n1c) + 1 + nsel + sz(raw_vars);
  Vec rows, raw2(sz(n2));
  if (graph_) {
    for (int c = 0; c < graph_coefficients(f_); ++c) {
      if (data_slot(c)) l1_vars.push_back(m.l1_slot[sz(c)]);
    }
    // Marking by variable number lists a variable once, however many equations use it, and in
    // ascending order. The extra element allows for numbering from 1.
    std::vector<bool> mark2(sz(n2) + 1, false), mark3(sz(n3) + 1, false);
    for (int r = 0; r < n2c; ++r) {
      const int v = m.eq2(s_, r);
      if (v > 0) mark2[sz(v)] = true;
      for (int t = 0; t < m.row3_length(s_, r); ++t) {
        const int w = m.eq3(s_, r, t);
        if (w > 0) mark3[sz(w)] = true;
      }
    }
    for (long v = 1; v <= n2; ++v) {
      if (mark2[sz(v)]) l2_vars.push_back(static_cast<int>(v));
    }
    for (long v = 1; v <= n3; ++v) {
      if (mark3[sz(v)]) l3_vars.push_back(static_cast<int>(v));
    }
    l1_values.assign(l1_vars.size(), {});
    l2_values.assign(l2_vars.size(), {});
  }
  // Runs on across the level-3 units and is not reset, since IDs and record counts are stored for
  // all level-2 units in one sequence.
  long unit = 0;
  for (long k = 0; k < f_.K; ++k) {
    const double* u = &f_.u_by_l3[sz(k) * sz(P)];
    const double* D = &f_.d_by_l3[sz(k) * sz(P) * sz(P)];
    const double* BB = &f_.btb_by_l3[sz(k) * sz(P) * sz(P)];
    const double* l3row = s_.mdm.l3_data.empty() ? nullptr : &s_.mdm.l3_data[sz(k) * sz(n3)];
    const auto l3_values = [&](const std::vector<int>& list) {
      Group g;
      g.dots = false;
      g.selection = true;
      for (int x : list) g.values.push_back(l3row[x - 1]);
      return g;
    };
    build_level3_design(s_, m, k, W.data());
    const int status = invert(P, BB, inv.data());
    const bool singular = status == 1;
    // The level-3 OLS residuals exist only if the matrix was inverted and is positive definite.
    // The part explained by gamma is taken off the right side before the inverse is applied;
    // otherwise all P values are marked missing.
    if (status == 0 && positive_definite(P, BB)) {
      std::copy_n(&f_.bty_by_l3[sz(k) * sz(P)], sz(P), c3.begin());
      mat_mul_at_b_sub(P, F, 1, &f_.xtb_by_l3[sz(k) * sz(F) * sz(P)], f_.gamma.data(), c3.data());
      mat_mul(P, P, 1, inv.data(), c3.data(), ol3.data());
    } else {
      std::fill(ol3.begin(), ol3.end(), missing_);
    }
    mat_mul(n2c, F, 1, W.data(), f_.gamma.data(), fv3.data());
    // The EB coefficients are the fitted ones plus u at the random positions, so a coefficient
    // without a random effect keeps its fitted value.
    Vec ec3 = spread(sz(n2c), m.random_beta, u);
    for (int i = 0; i < n2c; ++i) ec3[sz(i)] += fv3[sz(i)];
    for (int j = 0; j < f_.l2_per_l3[sz(k)] && want12; ++j, ++unit) {
      // These reads must come before any continue in the loop: a unit without level-1 records
      // still has its entries in the streams, and skipping them would give the next unit the wrong
      // data.
      it.read(f_);
      f_.cfile.read(C.data(), C.size());
      f_.rfile.read(r.data(), sz(Q));
      f_.l2data.read(l2v.data(), sz(n2));
      const long njk = f_.unit_records.at(sz(unit));
      if (f_.keep_l1rows) {
        // The unit's level-2 values precede its rows in this stream. Selections and graph
        // predictors are taken from raw2, while the design matrix is built from l2v.
        f_.l1rows.read(raw2.data(), raw2.size());
        rows.resize(sz(njk) * width);
        f_.l1rows.read(rows.data(), rows.size());
      }
      if (graph_) {
        for (std::size_t i = 0; i < l1_vars.size(); ++i) {
          const int code = s_.l1_centering.at(sz(l1_vars[i]));
          // Centering codes 1 and 2 subtract the overall mean, so the graph gets the values on
          // that scale; with other codes the raw value stays.
          const double mean = code == 1 || code == 2 ? s_.mdm.means.at(sz(l1_vars[i] - 1)) : 0.0;
          for (long x = 0; x < njk; ++x) l1_values[i].push_back(rows[sz(x) * width + sz(n1c) + 1 + nsel + i] - mean);
        }
        for (std::size_t i = 0; i < l2_vars.size(); ++i) {
          const int code = s_.l2_centering.at(sz(l2_vars[i]));
          // The means of the level-2 variables follow those of level 1: with n1 = 5, level-2
          // variable 2 has its mean at index 6.
          const double mean = code == 1 || code == 2 ? s_.mdm.means.at(sz(s_.mdm.n1 + l2_vars[i] - 1)) : 0.0;
          l2_values[i].push_back(raw2[sz(l2_vars[i] - 1)] - mean);
        }
      }
      // Files have no record for an empty unit, in line with record_count, but the graph file
      // keeps it.
      if (njk == 0 && !graph_) continue;
      build_level2_design(s_, m, l2v.data(), X.data());
      // Uses ec3 and not fv3, so the level-2 fitted values already contain the level-3 random
      // effects.
      mat_mul(n1c, n2c, 1, X.data(), ec3.data(), fv2.data());
      Vec ec2 = spread(sz(n1c), m.random_pi, r.data());
      for (int i = 0; i < n1c; ++i) ec2[sz(i)] += fv2[sz(i)];
      const auto l2_values = [&](const std::vector<int>& list) {
        Group g;
        g.dots = false;
        g.selection = true;
        for (int x : list) g.values.push_back(raw2[sz(x - 1)]);
        return g;
      };
      if (o1.f != nullptr || graph_) {
        for (long i = 0; i < njk; ++i) {
          const double* row = &rows[sz(i) * width];
          double fit = 0.0;
          for (int c = 0; c < n1c; ++c) fit += row[c] * ec2[sz(c)];
          if (graph_) {
            append_f64(fitted, fit);
            continue;
          }
          Record rec;
          rec.l3 = k;
          rec.l2 = unit;
          Group g;
          g.dots = false;
          // The fit includes the random effects of both levels: an outcome of 12.5 with a fit of
          // 11.2 leaves a residual of 1.3. Sigma is the same in each row.
          g.values = {row[n1c] - fit, fit, sigma};
          rec.groups.push_back(g);
          // push_back has copied the first group, so reusing g changes only the next one, which
          // also keeps dots = false.
          g.selection = true;
          g.values.assign(row + n1c + 1, row + n1c + 1 + nsel);
          rec.groups.push_back(g);
          rec.groups.push_back(l2_values(s_.res1_list_l2));
          rec.groups.push_back(l3_values(s_.res1_list_l3));
          write(o1, rec);
        }
      }
      if (o2.f == nullptr && !graph_) continue;
      // A singular level-3 matrix rules out the OLS residuals of all level-2 units below it, even
      // where the unit's own matrix is computable.
      if (!it.computable() || singular) {
        std::fill(ol2.begin(), ol2.end(), missing_);
      } else {
        // The right side loses the parts due to gamma and to the level-3 effects u before the
        // unit's OLS matrix is applied.
        std::copy(it.zy.begin(), it.zy.end(), v.begin());
        mat_mul_at_b_sub(Q, F, 1, it.xa.data(), f_.gamma.data(), v.data());
        mat_mul_at_b_sub(Q, P, 1, it.ba.data(), u, v.data());
        mat_mul(Q, Q, 1, it.ols.data(), v.data(), ol2.data());
      }
      // Builds V = C + G'DG with G = ba C, which adds the uncertainty of the level-3 effects to
      // the unit's own. For single numbers ba = 2, C = 0.1, D = 0.5: G = 0.2 and V = 0.1 + 0.02 =
      // 0.12, still to be multiplied by s2.
      mat_mul(P, Q, Q, it.ba.data(), C.data(), G.data());
      mat_mul(P, P, Q, D, G.data(), DG.data());
      V = C;
      mat_mul_at_b_add(Q, P, Q, G.data(), DG.data(), V.data());
      if (graph_) {
        for (int i = 0; i < Q; ++i) append_f64(units, r[sz(i)]);
        for (int i = 0; i < Q; ++i) append_f64(units, ol2[sz(i)]);
        for (int i = 0; i < graph_coefficients(f_); ++i) append_f64(units, fv2[sz(i)]);
        for (int i = 0; i < Q; ++i) append_f64(units, s2 * V[sz(i) * sz(Q) + sz(i)]);
        continue;
      }
      Record rec;
      rec.l3 = k;
      rec.l2 = unit;
      rec.count = njk;
      rec.groups.push_back(Group{r, true, false, "%11.5lf"});
      rec.groups.push_back(Group{ol2, true, false, "%11.5lf"});
      // Cuts the thresholds off the end, matching the FV and EC names of column_names.
      const auto fitted_part = [&](const Vec& v) { return Vec(v.begin(), v.begin() + fitted_coefficients(f_)); };
      rec.groups.push_back(Group{fitted_part(fv2), true, false, "%11.5lf"});
      rec.groups.push_back(Group{fitted_part(ec2), true, false, "%11.5lf"});
      rec.groups.push_back(Group{lower_triangle(Q, V.data(), s2), true, false, "%11.6lf"});
      rec.groups.push_back(l2_values(s_.res2_list_l2));
      rec.groups.push_back(l3_values(s_.res2_list_l3));
      write(o2, rec);
    }
    if (graph_) {
      for (int i = 0; i < P; ++i) append_f64(level3_eb, u[i]);
      for (int i = 0; i < P; ++i) append_f64(level3_ols, ol3[sz(i)]);
      for (int i = 0; i < n2c; ++i) append_f64(level3_fitted, fv3[sz(i)]);
      for (int i = 0; i < P; ++i) append_f64(level3_pv, s2 * D[i * P + i]);
    }
    if (o3.f != nullptr) {
      Record rec;
      rec.l3 = k;
      // l2 keeps its default of -1, so write puts no level-2 ID into this record.
      rec.count = f_.l2_per_l3[sz(k)];
      rec.groups.push_back(Group{Vec(u, u + P), true, false, "%11.5lf"});
      rec.groups.push_back(Group{ol3, true, false, "%11.5lf"});
      rec.groups.push_back(Group{fv3, true, false, "%11.5lf"});
      rec.groups.push_back(Group{ec3, true, false, "%11.5lf"});
      rec.groups.push_back(Group{lower_triangle(P, D, s2), true, false, "%11.6lf"});
      rec.groups.push_back(l3_values(s_.res3_list_l3));
      write(o3, rec);
    }
  }
  for (OutFile& o : files_) {
    if (o.f == nullptr) continue;
    if (kind_ == kind::systat) o.buffer += "~\n";
    if (kind_ == kind::sas) o.buffer += ";\n";
    flush(o);
    const int closed = std::fclose(o.f);
    // Cleared before the error call, so the destructor cannot close the stream a second time. A
    // failing fclose counts as a write error, because buffered data may reach the disk only then.
    o.f = nullptr;
    if (closed != 0) fatal_error(f_.e, 5);
  }
}

}  // namespace

void write_residual_files(Fit& f) {
  ResidualWriter w(f, false);
  w.run();
}

// A predictor block: count, names, means, standard deviations, percentiles.
void append_predictors(std::string& out, const NameList& names, const std::vector<int>& vars,
                       std::vector<std::vector<double>>& values) {
  // An empty block consists of the count 0 alone.
  append_i32(out, static_cast<std::int32_t>(vars.size()));
  if (vars.empty()) return;
  for (int v : vars) out.append(names.at(sz(v)).data(), 13);
  std::vector<double> sd;
  for (const std::vector<double>& x : values) {
    const double n = static_cast<double>(x.size());
    double sum = 0.0, sum2 = 0.0;
    for (double v : x) {
      sum += v;
      sum2 += v * v;
    }
    const double mean = x.empty() ? 0.0 : sum / n;
    // Rounding can make this slightly negative for a constant variable; the test below then gives
    // a deviation of 0 instead of the root of a negative number. The values 1, 2, 3 give 14 - 12 =
    // 2 and a deviation of 1.
    const double ss = sum2 - n * mean * mean;
    append_f64(out, mean);
    sd.push_back(ss > 0.0 && x.size() >= 2 ? std::sqrt(ss / (n - 1.0)) : 0.0);
  }
  // The file takes all the means first and then all the deviations, so these are held back until
  // the loop is done.
  for (double v : sd) append_f64(out, v);
  for (std::vector<double>& x : values) {
    // Sorts the caller's values in place; their order by unit is lost afterwards.
    std::sort(x.begin(), x.end());
    for (std::size_t k = 0; k <= 100; ++k) {
      // Picks an observed value without interpolation: of 10 sorted values, k = 25 takes index 2,
      // k = 50 index 5 and k = 100 index 9. For an empty vector the index is meaningless, but the
      // next line tests for that before using it.
      const std::size_t at = k == 100 ? x.size() - 1 : k * x.size() / 100;
      append_f64(out, x.empty() ? 0.0 : x[std::min(at, x.size() - 1)]);
    }
  }
}

// Builds the whole file in memory, in the fixed order of its blocks, and opens it only at the end,
// so the target is not touched while the pass is still running.
void write_graph_file(Fit& f) {
  RunSettings& s = f.s;
  const ModelMap& m = f.m;
  ResidualWriter w(f, true);
  w.run();
  std::string out = "GRTRV3";
  const float version = std::strtof("6.01", nullptr);
  std::uint32_t bits = 0;
  // Copies the bit pattern of the float, so that append_i32 stores a 4-byte float and not a
  // rounded integer.
  std::memcpy(&bits, &version, 4);
  append_i32(out, static_cast<std::int32_t>(bits));
  append_i32(out, f.F);
  // Nonlinear runs: the unit-specific gammas twice, then the population-average ones.
  for (int copy = 0; copy < 2 && s.nonlinear_run; ++copy) {
    for (double g : f.pql.unit_specific_gamma) append_f64(out, g);
  }
  for (double g : f.gamma) append_f64(out, g);
  append_predictors(out, s.mdm.l1_names, w.l1_vars, w.l1_values);
  append_predictors(out, s.mdm.l2_names, w.l2_vars, w.l2_values);
  std::vector<std::vector<double>> l3(w.l3_vars.size());
  for (std::size_t i = 0; i < w.l3_vars.size(); ++i) {
    for (long k = 0; k < f.K; ++k) l3[i].push_back(s.mdm.l3_data.at(sz(k) * sz(s.mdm.n3) + sz(w.l3_vars[i] - 1)));
  }
  append_predictors(out, s.mdm.l3_names, w.l3_vars, l3);
  for (int c = 0; c < graph_coefficients(f); ++c) {
    // The flag is 1 for a coefficient without a random effect and 0 for a random one; the level-2
    // equations below use the same coding.
    append_i32(out, std::find(m.random_pi.begin(), m.random_pi.end(), c) == m.random_pi.end() ? 1 : 0);
  }
  for (int r = 0; r < m.B; ++r) {
    append_i32(out, std::find(m.random_beta.begin(), m.random_beta.end(), r) == m.random_beta.end() ? 1 : 0);
  }
  out += w.level3_eb;
  out += w.level3_ols;
  out += w.level3_fitted;
  out += w.level3_pv;
  // Within this block the values are grouped by unit (EB, OLS, fitted, posterior variances),
  // whereas each level-3 block above holds one kind of value for all units.
  out += w.units;
  if (!s.multinomial_run) {
    // The pass appends one fitted value per level-1 row, which is the number announced here.
    append_i32(out, static_cast<std::int32_t>(f.N));
    out += w.fitted;
  }
  std::FILE* file = open_file(f.e, s.graph_file_name, "wb");
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  // The stream is closed even after a failed write, and only then are both results checked.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) fatal_error(f.e, 5);
}

}  // namespace trv::trv3
