/*
 * Parses a foreign data file with ReadStat in one pass and then hands out its cases from memory.
 * The parser calls on_variable and on_value back with a DbmsFile, which fill its descriptors and
 * its rows; after that, read_record copies one stored row at a time into values and texts, and
 * make_id builds a group ID from that current row. open_dbms_file_named installs the finished
 * DbmsFile as the level's package, and read_dbms_case draws on it through read_package_case.
 * read_foreign_fields is a separate path that lists the fields and leaves the run's levels alone.
 */
#include "data/dbms_reader.h"

#include <readstat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/console.h"
#include "base/engine.h"
#include "base/fatal.h"
#include "data/ascii_reader.h"

#ifndef TRV_VERSION_MAJOR
// These four defaults stand or fall together, because only the major number is tested: a build
// that defines TRV_VERSION_MAJOR must define the other three as well, or get_file_version does not
// compile.
#define TRV_VERSION_MAJOR 0
#define TRV_VERSION_MINOR 0
#define TRV_VERSION_PATCH 0
#define TRV_VERSION_TWEAK 0
#endif

namespace trv {

namespace {

// Compared exactly in on_value, which stores missing_value in its place, so the rest of the engine
// has one missing value to test for.
constexpr double library_missing = -1.0e301;

// The fields and cases of one file, read whole when it is opened.
class DbmsFile : public PackageFile {
 public:
  // One inner vector per case with one slot per variable. A text variable's slot here stays at
  // missing_value, and its content sits at the same position of row_texts.
  std::vector<std::vector<double>> rows;
  std::vector<std::vector<std::string>> row_texts;
  std::size_t next_row = 0;
  bool failed = false;

  // Copies the next stored row into the current record and moves on; once the rows are used up it
  // returns 1 on each call and leaves the last record in place.
  int read_record(Engine& /*e*/, int /*lev*/) override {
    if (next_row >= rows.size()) return 1;
    values = rows[next_row];
    texts = row_texts[next_row];
    ++next_row;
    return 0;
  }

  // Works on the record that read_record copied last, so a read has to come first. index counts
  // the file's variables from 0.
  void make_id(Engine& e, int index, GroupId& id) const override {
    const std::size_t i = static_cast<std::size_t>(index);
    if (!vars[i].numeric) {
      // The text is cut to the variable's storage width before it is normalised. The max with 0
      // matters because a negative width cast to size_t would become a huge length.
      id.text = normalize_id(texts[i].substr(0, static_cast<std::size_t>(std::max(vars[i].width, 0))));
      return;
    }
    const double v = values[i];
    // A missing ID passes through unrounded, so that a caller can still recognise it by comparing
    // with missing_value, as read_level2_file does.
    if (v == missing_value) {
      id.number = v;
      return;
    }
    // The limit is tested on the rounded value, the one that would be stored: 12.3 becomes 13, and
    // a value whose ceiling exceeds large_value_code stops the run.
    if (std::ceil(v) > large_value_code) {
      con_printf(e, "%s", id_digits_message);
      error_stop(e);
    }
    id.number = std::ceil(v);
  }
};

// ReadStat calls this once per variable, ahead of the values. An abort makes the parse return an
// error, and the open then fails.
int on_variable(int index, readstat_variable_t* variable, const char* /*labels*/, void* context) {
  auto* file = static_cast<DbmsFile*>(context);
  if (index < 0) return READSTAT_HANDLER_ABORT;
  const std::size_t i = static_cast<std::size_t>(index);
  if (file->vars.size() <= i) file->vars.resize(i + 1);
  PackageVar& var = file->vars[i];
  var.numeric = readstat_variable_get_type_class(variable) == READSTAT_TYPE_CLASS_NUMERIC;
  // The width is capped while it is still a size_t, so the narrowing to int cannot overflow.
  var.width = static_cast<int>(std::min<std::size_t>(readstat_variable_get_storage_width(variable), 32767));
  const char* name = readstat_variable_get_name(variable);
  std::string text = name != nullptr ? name : "";
  // Names are cut to 8 characters, and shorter ones are moved to the right end of that field, the
  // form in which names are compared elsewhere, such as "  RANDOM" in build_mdm.
  var.name = name_from_text(text.substr(0, std::min<std::size_t>(text.size(), 8)));
  justify_name_right(var.name, 8);
  return READSTAT_HANDLER_OK;
}

// Called per cell. The row and column are checked first, since both index the vectors directly.
int on_value(int obs_index, readstat_variable_t* variable, readstat_value_t value, void* context) {
  auto* file = static_cast<DbmsFile*>(context);
  const int index = readstat_variable_get_index(variable);
  if (obs_index < 0 || index < 0 || static_cast<std::size_t>(index) >= file->vars.size()) {
    return READSTAT_HANDLER_ABORT;
  }
  const std::size_t row = static_cast<std::size_t>(obs_index);
  const std::size_t n = file->vars.size();
  // Rows are created on demand up to the one reported, filled with missing_value, so a cell for
  // which no value arrives counts as missing.
  while (file->rows.size() <= row) {
    file->rows.emplace_back(n, missing_value);
    file->row_texts.emplace_back(n);
  }
  const std::size_t i = static_cast<std::size_t>(index);
  if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
    const char* s = readstat_string_value(value);
    file->row_texts[row][i] = s != nullptr ? s : "";
    return READSTAT_HANDLER_OK;
  }
  double v = missing_value;
  // The variable is passed along so that values the file itself declares missing are caught too,
  // besides the system missing value.
  if (!readstat_value_is_missing(value, variable)) v = readstat_double_value(value);
  if (v == library_missing || !std::isfinite(v)) v = missing_value;
  file->rows[row][i] = v;
  return READSTAT_HANDLER_OK;
}

// The extension comes back with its dot, so "DATA.SAV" gives ".sav"; a path without one gives an
// empty string, which matches no format.
std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

int load_count = 0;

}  // namespace

int load_dbms_dlls() {
  if (load_count == 0) ++load_count;
  return 0;
}

int open_dbms_file_named(Engine& e, RawData& raw, int lev, int keep) {
  RawLevel& level = raw.level[static_cast<std::size_t>(lev)];
  std::vector<PackageVar> kept;
  // The descriptors are copied before the reset below destroys them. They carry what was set on
  // the variables since the first open, which a second pass over the same file must not lose.
  if (keep != 0 && level.package) kept = level.package->vars;
  level.package.reset();
  level.source.reset();
  const std::string path = resolve_data_path(raw, level.file_name);
  const std::string ext = lower_extension(path);
  readstat_error_t (*parse)(readstat_parser_t*, const char*, void*) = nullptr;
  if (ext == ".sav" || ext == ".zsav") parse = readstat_parse_sav;
  else if (ext == ".por") parse = readstat_parse_por;
  else if (ext == ".dta") parse = readstat_parse_dta;
  else if (ext == ".sas7bdat") parse = readstat_parse_sas7bdat;
  else if (ext == ".xpt" || ext == ".xport") parse = readstat_parse_xport;
  // The level was already closed above, so this and the later failure returns leave it without a
  // package.
  if (parse == nullptr) return 0;

  auto file = std::make_shared<DbmsFile>();
  readstat_parser_t* parser = readstat_parser_init();
  if (parser == nullptr) return 0;
  readstat_set_variable_handler(parser, on_variable);
  readstat_set_value_handler(parser, on_value);
  const readstat_error_t status = parse(parser, path.c_str(), file.get());
  readstat_parser_free(parser);
  if (status != READSTAT_OK || file->vars.empty()) {
    (void)e;
    return 0;
  }
  // Old descriptors are taken over only if the number of variables still agrees; otherwise the
  // newly read ones stand.
  if (keep != 0 && kept.size() == file->vars.size()) file->vars = kept;
  // A row was made as wide as the variable list at that moment; this brings each one to the final
  // width, so read_record and make_id can index by variable.
  for (auto& row : file->rows) row.resize(file->vars.size(), missing_value);
  for (auto& row : file->row_texts) row.resize(file->vars.size());
  file->values.assign(file->vars.size(), 0.0);
  file->texts.assign(file->vars.size(), std::string());
  level.var_count = static_cast<int>(file->vars.size());
  level.package = std::move(file);
  level.records_read = 0;
  return 1;
}

bool read_foreign_fields(const std::string& path, std::vector<ForeignField>& fields) {
  const std::string ext = lower_extension(path);
  readstat_error_t (*parse)(readstat_parser_t*, const char*, void*) = nullptr;
  char head[11] = {};
  std::ifstream probe(path, std::ios::binary);
  // The first 11 bytes decide before the extension does: a file starting with this tag is parsed
  // as Stata whatever it is called. A file too short for the probe falls through to the extension.
  if (probe.read(head, sizeof head) && std::string(head, sizeof head) == "<stata_dta>") parse = readstat_parse_dta;
  else if (ext == ".sav" || ext == ".zsav") parse = readstat_parse_sav;
  else if (ext == ".por") parse = readstat_parse_por;
  else if (ext == ".dta") parse = readstat_parse_dta;
  else if (ext == ".sas7bdat") parse = readstat_parse_sas7bdat;
  else if (ext == ".xpt" || ext == ".xport") parse = readstat_parse_xport;
  if (parse == nullptr) return false;
  readstat_parser_t* parser = readstat_parser_init();
  if (parser == nullptr) return false;
  fields.clear();
  readstat_set_variable_handler(parser, [](int index, readstat_variable_t* variable, const char*, void* context) -> int {
    auto* out = static_cast<std::vector<ForeignField>*>(context);
    // Fields must arrive as 0, 1, 2 and so on, because the position in the list is the field's
    // index; a gap or repeat aborts the parse and the function returns false.
    if (index < 0 || static_cast<std::size_t>(index) != out->size()) return READSTAT_HANDLER_ABORT;
    const char* name = readstat_variable_get_name(variable);
    out->push_back({name != nullptr ? name : "",
                    readstat_variable_get_type_class(variable) == READSTAT_TYPE_CLASS_NUMERIC});
    return READSTAT_HANDLER_OK;
  });
  // The limit is 1 because ReadStat takes 0 as no limit.
  readstat_set_row_limit(parser, 1);  // the dictionary; no case is kept
  const readstat_error_t status = parse(parser, path.c_str(), &fields);
  readstat_parser_free(parser);
  return status == READSTAT_OK && !fields.empty();
}

int open_dbms_file(Engine& /*e*/, RawData& /*raw*/, int /*lev*/, int /*keep*/) { return 0; }

int read_dbms_case(Engine& e, RawData& raw, int lev, std::span<double> values, GroupId& id1, GroupId& id2) {
  return read_package_case(e, raw, lev, values, id1, id2);
}

void close_dbms_file(RawData& raw, int lev) { raw.level[static_cast<std::size_t>(lev)].package.reset(); }

int get_file_version(const std::string& path, int* major, int* minor, int* build, int* revision) {
  std::error_code ec;
  // Both paths are resolved through symbolic links, so the running executable is recognised by
  // whichever route it is named. A path that does not resolve gives 0.
  const auto self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return 0;
  const auto other = std::filesystem::canonical(path, ec);
  if (ec || other != self) return 0;
  if (major != nullptr) *major = TRV_VERSION_MAJOR;
  if (minor != nullptr) *minor = TRV_VERSION_MINOR;
  if (build != nullptr) *build = TRV_VERSION_PATCH;
  if (revision != nullptr) *revision = TRV_VERSION_TWEAK;
  return 1;
}

}  // namespace trv
