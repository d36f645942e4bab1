#include "korapp/ascii_to_gvd.h"
#include "kordata/foreign_import.h"

#include <readstat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <filesystem>

#include "korutils/gvd_file.h"
#include "korutils/replace_ext.h"

namespace kordata {

namespace {

constexpr double kMissing = -999999.0;

using Parser = readstat_error_t (*)(readstat_parser_t*, const char*, void*);

Parser parserFor(const std::string& path) {
  const std::string ext = korutils::LowerExtension(path);
  if (ext == ".sav") return readstat_parse_sav;
  if (ext == ".por") return readstat_parse_por;
  if (ext == ".dta") return readstat_parse_dta;
  if (ext == ".sas7bdat" || ext == ".sd7") return readstat_parse_sas7bdat;
  if (ext == ".xpt" || ext == ".tpt") return readstat_parse_xport;
  return nullptr;
}

struct ImportVar {
  std::string name;
  bool numeric = false;
  std::string labelSet;
  int column = -1;  // GVD column of a numeric variable
};

struct Reading {
  std::vector<ImportVar> vars;
  std::map<std::string, ValueLabelTable> labelSets;
  std::vector<double> data;  // rows of the numeric variables
  int nNumeric = 0;
  int rowsSeen = -1;
};

int onVariable(int index, readstat_variable_t* variable, const char* valLabels, void* ctx) {
  auto& r = *static_cast<Reading*>(ctx);
  ImportVar v;
  const char* name = readstat_variable_get_name(variable);
  v.name = name ? name : "";
  v.numeric = readstat_variable_get_type_class(variable) == READSTAT_TYPE_CLASS_NUMERIC;
  if (valLabels) v.labelSet = valLabels;
  if (v.numeric) v.column = r.nNumeric++;
  if (static_cast<size_t>(index) != r.vars.size()) return READSTAT_HANDLER_ABORT;
  r.vars.push_back(v);
  return READSTAT_HANDLER_OK;
}

int onValueLabel(const char* set, readstat_value_t value, const char* label, void* ctx) {
  auto& r = *static_cast<Reading*>(ctx);
  if (readstat_value_type_class(value) != READSTAT_TYPE_CLASS_NUMERIC) return READSTAT_HANDLER_OK;
  const double x = readstat_double_value(value);
  if (!std::isfinite(x) || std::fabs(x) > 2147483647.0) return READSTAT_HANDLER_OK;
  r.labelSets[set ? set : ""].Add(static_cast<int32_t>(std::lround(x)), label ? label : "");
  return READSTAT_HANDLER_OK;
}

int onValue(int obs, readstat_variable_t* variable, readstat_value_t value, void* ctx) {
  auto& r = *static_cast<Reading*>(ctx);
  const int index = readstat_variable_get_index(variable);
  if (index < 0 || static_cast<size_t>(index) >= r.vars.size()) return READSTAT_HANDLER_ABORT;
  const ImportVar& v = r.vars[static_cast<size_t>(index)];
  if (!v.numeric) return READSTAT_HANDLER_OK;
  if (obs != r.rowsSeen) {
    r.rowsSeen = obs;
    r.data.resize(r.data.size() + static_cast<size_t>(r.nNumeric), kMissing);
  }
  const bool missing = readstat_value_is_missing(value, variable) != 0;
  const double x = missing ? kMissing : readstat_double_value(value);
  r.data[r.data.size() - static_cast<size_t>(r.nNumeric) + static_cast<size_t>(v.column)] = x;
  return READSTAT_HANDLER_OK;
}

}  // namespace

void ValueLabelTable::Add(int32_t value, const std::string& label) {
  const uint32_t u = static_cast<uint32_t>(value);
  auto& bucket = buckets_[(u / 16u) % 17u];
  for (auto& entry : bucket)
    if (entry.first == value) {
      entry.second = label;
      return;
    }
  bucket.insert(bucket.begin(), {value, label});
}

std::vector<std::pair<int32_t, std::string>> ValueLabelTable::Ordered() const {
  std::vector<std::pair<int32_t, std::string>> out;
  for (const auto& bucket : buckets_) out.insert(out.end(), bucket.begin(), bucket.end());
  return out;
}

size_t ValueLabelTable::size() const {
  size_t n = 0;
  for (const auto& bucket : buckets_) n += bucket.size();
  return n;
}

bool ForeignFileSupported(const std::string& source) { return parserFor(source) != nullptr; }

ImportResult ImportForeignFile(const std::string& source, const std::string& gvdPath) {
  ImportResult result;
  const Parser parse = parserFor(source);
  if (!parse) {
    result.status = ImportStatus::OtherOpenError;
    return result;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) {
    result.status = ImportStatus::DoesNotExist;
    return result;
  }
  Reading r;
  readstat_parser_t* parser = readstat_parser_init();
  readstat_set_variable_handler(parser, onVariable);
  readstat_set_value_label_handler(parser, onValueLabel);
  readstat_set_value_handler(parser, onValue);
  const readstat_error_t err = parse(parser, source.c_str(), &r);
  readstat_parser_free(parser);
  if (err == READSTAT_ERROR_OPEN || err == READSTAT_ERROR_READ) {
    result.status = ImportStatus::CannotRead;
    return result;
  }
  if (err != READSTAT_OK) {
    result.status = r.vars.empty() ? ImportStatus::OtherOpenError : ImportStatus::DictionaryError;
    return result;
  }
  std::vector<engines::GvdVariable> vars;
  for (const ImportVar& v : r.vars) {
    if (!v.numeric) continue;
    engines::GvdVariable g;
    g.name = korapp::ValidVariableName(v.name, vars.size() + 1, vars);
    if (g.name != v.name) result.renamed.push_back(v.name + " as " + g.name);
    const auto set = r.labelSets.find(v.labelSet);
    if (!v.labelSet.empty() && set != r.labelSets.end() && set->second.size() > 0) {
      g.continuous = 0;
      const auto labels = set->second.Ordered();
      const size_t k = std::min<size_t>(labels.size(), engines::kGvdMaxCategories);
      g.ncat = static_cast<int32_t>(k);
      for (size_t c = 0; c < k; ++c) {
        g.labels[c] = labels[c].second.substr(0, 7);
        g.values[c] = labels[c].first;
      }
    }
    vars.push_back(g);
  }
  korutils::GvdStreamWriter out;
  if (!out.Open(gvdPath, engines::GvdHeader{}, vars)) {
    result.status = ImportStatus::CannotWrite;
    return result;
  }
  for (double x : r.data) out.Value(x);
  const int cases = r.nNumeric == 0 ? 0 : static_cast<int>(r.data.size() / static_cast<size_t>(r.nNumeric));
  if (!out.Finish(cases)) {
    result.status = ImportStatus::CannotWrite;
    return result;
  }
  result.nVars = static_cast<int>(vars.size());
  result.nCases = cases;
  return result;
}

std::pair<std::string, std::string> ImportMessage(ImportStatus status, const std::string& path) {
  const std::string q = "\n    \"" + path + "\"\n";
  switch (status) {
    case ImportStatus::Ok: return {};
    case ImportStatus::AlreadyOpen: return {"File" + q + "already opened.", "Open File Error"};
    case ImportStatus::CannotRead: return {"Error when opening file for reading:" + q, "File Read Error"};
    case ImportStatus::DoesNotExist: return {"File" + q + "does not exist.", "File Not Found"};
    case ImportStatus::OtherOpenError: return {"Error when opening file:" + q, "File Open Error"};
    case ImportStatus::DictionaryError: return {"Error when importing file:" + q, "File Read Error"};
    case ImportStatus::CannotWrite: break;
  }
  return {"Error in attempting to write GVD file:\n" + path, "File Open Error"};
}

}  // namespace kordata

namespace kordata {

namespace {

std::string numberText(double x) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

ssize_t writeBytes(const void* data, size_t len, void* ctx) {
  auto* out = static_cast<std::ofstream*>(ctx);
  out->write(static_cast<const char*>(data), static_cast<std::streamsize>(len));
  return *out ? static_cast<ssize_t>(len) : -1;
}

bool writeSav(const engines::GvdFile& f, std::ofstream& out) {
  readstat_writer_t* w = readstat_writer_init();
  readstat_set_data_writer(w, writeBytes);
  std::vector<readstat_variable_t*> vars;
  for (const engines::GvdVariable& g : f.vars) {
    readstat_variable_t* v = readstat_add_variable(w, g.name.c_str(), READSTAT_TYPE_DOUBLE, 0);
    if (!g.label.empty()) readstat_variable_set_label(v, g.label.c_str());
    if (g.ncat > 0) {
      readstat_label_set_t* set = readstat_add_label_set(w, READSTAT_TYPE_DOUBLE, ("L_" + g.name).c_str());
      for (int c = 0; c < g.ncat; ++c)
        readstat_label_double_value(set, g.values[static_cast<size_t>(c)], g.labels[static_cast<size_t>(c)].c_str());
      readstat_variable_set_label_set(v, set);
    }
    vars.push_back(v);
  }
  const size_t nv = f.vars.size();
  const long rows = nv == 0 ? 0 : static_cast<long>(f.data.size() / nv);
  bool ok = readstat_begin_writing_sav(w, &out, rows) == READSTAT_OK;
  for (long r = 0; ok && r < rows; ++r) {
    ok = readstat_begin_row(w) == READSTAT_OK;
    for (size_t j = 0; ok && j < nv; ++j) {
      const double x = f.data[static_cast<size_t>(r) * nv + j];
      ok = (x == f.header.missing ? readstat_insert_missing_value(w, vars[j])
                                  : readstat_insert_double_value(w, vars[j], x)) == READSTAT_OK;
    }
    ok = ok && readstat_end_row(w) == READSTAT_OK;
  }
  ok = ok && readstat_end_writing(w) == READSTAT_OK;
  readstat_writer_free(w);
  return ok;
}

}  // namespace

int ExportFromGVD(const std::string& source, const std::string& destination, int kind) {
  engines::GvdFile f;
  if (korutils::ReadGvdFile(source, f) != korutils::GvdRead::Ok) return 1;
  if (kind != kExportTab && kind != kExportCsv && kind != kExportSav) return 1;
  const std::string temp = korutils::TempFileBeside(destination);
  if (temp.empty()) return 1;
  bool ok = false;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (kind == kExportSav) {
      ok = out && writeSav(f, out);
    } else {
      const char sep = kind == kExportCsv ? ',' : '\t';
      const size_t nv = f.vars.size();
      for (size_t j = 0; j < nv; ++j) out << (j ? std::string(1, sep) : std::string()) << f.vars[j].name;
      out << '\n';
      for (size_t k = 0; nv > 0 && k < f.data.size(); ++k) {
        if (k % nv) out << sep;
        if (f.data[k] != f.header.missing) out << numberText(f.data[k]);
        if (k % nv == nv - 1) out << '\n';
      }
      ok = static_cast<bool>(out);
    }
    out.close();
    ok = ok && !out.fail();
  }
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, destination, ec);
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    return 1;
  }
  return 0;
}

}  // namespace kordata
