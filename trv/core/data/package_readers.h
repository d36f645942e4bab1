// Statistics-package files as raw data of MDM creation: SYSTAT .SYS files
// (raw data type 3), SAS V5 transport files (5), SPSS .sav files (6), Stata
// .dta files (8) and the outside reader of type 7 (data/dbms_reader.h).
//
// The readers serve every engine of the family, whatever its number of levels
// and of ID slots per record.  A caller goes through these steps per level
// file (lev = 0 level-1 file, 1 level-2 file, 2 level-3 file):
//
//   1. e.run.raw_data_type = raw_type::...; raw.level[lev].file_name = name;
//      open_package_level(e, raw, lev): checks the header and reads the
//      variable list into raw.level[lev].package->vars (file order).  A file
//      that is not of the type, or whose dictionary is cut short, ends the run
//      with the reader's message and fatal code 1 with the file name.
//   2. Marks the ID variables and the data variables, either by name
//      (find_var_by_name, then mark_package_id / mark_package_selected; the
//      template path) or through the console menu select_package_variables.
//      A record carries one or two IDs:
//        var_mark::first_id  (-1) fills the first ID slot,
//        var_mark::second_id (-2) fills the second.
//      Two-level data: the group ID is first_id.  Level-1 records of
//      three-level data carry the level-3 ID (first_id) and the level-2 ID
//      (second_id); level-2 records too; level-3 records the level-3 ID only.
//      Cross-classified level-1 records carry the row ID (first_id) and the
//      column ID (second_id).  Set raw.level[lev].id_slots to the number of
//      IDs of the level's records (it also tells the ASCII reader how many A
//      fields a record has).
//   3. read_raw_case(e, raw, lev, values, id1, id2, work) (data/ascii_reader.h)
//      delivers the next record: the selected variables (file order; SYSTAT in
//      the order chosen, package_selected_names gives the same order) with the
//      file's missing values as `missing_value`, and the IDs.  A numeric ID
//      variable fills GroupId::number (its integer part, except Stata, whose
//      value is taken as it stands unless raw.stata_whole_ids), a character one GroupId::text (12
//      characters, upper case, right-justified; Stata IDs as stored).  The
//      one-slot form read_raw_case(e, raw, lev, values, id, work) is slot 1.
//      Status 0 when a record was delivered, nonzero when there is none.
//   4. close_package_level (or destroying the RawLevel) closes the file.
//
// Whether the IDs are numeric is the kind of the ID variables: every ID
// variable of every level file must be of one kind (the menus and
// check_package_id_kind refuse a mix); the engine keeps it (Engine::mdm.numeric_ids
// in TRV2S) and passes it to the menus.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/names.h"
#include "data/raw_data.h"

namespace trv {

struct Engine;
struct GroupId;

// Selection marks of a package variable.
namespace var_mark {
constexpr int unused = 0;
constexpr int selected = 1;
constexpr int first_id = -1;   // ID slot 1
constexpr int second_id = -2;  // ID slot 2
}  // namespace var_mark

// One variable of a package file, in file order.
struct PackageVar {
  NameField name;          // upper case, right-justified in 8 (SYSTAT string names in 9)
  bool numeric = true;
  bool listed = true;      // shown in the menus (SPSS continuation records are not)
  int width = 0;           // characters of a string variable (SAS: bytes of the field)
  int mark = var_mark::unused;
  // Format details.
  int type = 0;            // Stata type byte; SPSS record type (-1 continuation)
  int offset = 0;          // SAS: byte position in the observation
};

// The open file of one level and its reader.
class PackageFile {
 public:
  virtual ~PackageFile() = default;
  std::vector<PackageVar> vars;
  std::vector<int> chosen;  // SYSTAT: indexes of the selected variables in the order chosen
  std::ifstream in;

  // Reads the next record into values (one per variable, missing values as
  // `missing_value`) and texts (string variables).  0 or nonzero (no record).
  virtual int read_record(Engine& e, int lev) = 0;
  // Makes the ID of variable `index` of the record just read.
  virtual void make_id(Engine& e, int index, GroupId& id) const;
  // Values are delivered in the order chosen (SYSTAT) rather than file order.
  virtual bool choice_order() const { return false; }
  std::vector<double> values;
  std::vector<std::string> texts;
  // Numeric IDs above 9999999999999 end the run with this message (empty: no limit).
  std::string id_limit_message;
  // The cases the header claims (-1: it does not say), the records read so
  // far, and whether the file ended before the cases its header claims or
  // inside a record (the caller refuses it).
  long claimed_cases = -1;
  long cases_read = 0;
  bool cut_short = false;
  // The file ends inside one of its records (SAS transport: not a whole number
  // of 80-byte records; SYSTAT: a case record without all its bytes).
  bool ends_inside_record = false;
};

// The message of a numeric ID above 9999999999999 (SYSTAT, Stata).
inline const char* const id_digits_message = "ID must be no more than 12 digits long\n";

// What the bytes of `path` begin as, for a message: "an SPSS system file", "a Stata file of
// format 113", "a SAS transport file of version 8 (LIBV8)", ...; "" when none of the package
// formats is recognised.
std::string package_file_kind(const std::string& path);

// A Stata file of format 117 to 119 whose map places its end beyond the file's last byte: the
// refusal naming `shown` (the file as the user named it) and how much of it is there ("l1.dta is
// cut short: it holds 3634 of its 5451 bytes."); "" for any other file.
std::string stata_cut_short(const std::string& path, const std::string& shown);

// Opens level `lev` of the run's raw data type (3, 5, 6, 8) by its file name
// and reads its header and variables; level.var_count becomes the number of
// variables of the file (SPSS: variable records that are not continuations).
// Failures end the run (fatal code 1 with the file name).
void open_package_level(Engine& e, RawData& raw, int lev);
void close_package_level(RawData& raw, int lev);

// The record reader of the package types for read_raw_case: the next record
// of level `lev` (0 or nonzero, see step 3 above).
int read_package_case(Engine& e, RawData& raw, int lev, std::span<double> values, GroupId& id1, GroupId& id2);

// `find_var_by_name`: index of the variable of that name in the level's file
// (upper-cased and right-justified in 8 characters, 9 for a SYSTAT name with
// "$"; SPSS continuation records never match), or -1 (ASCII, unknown types).
int find_var_by_name(const Engine& e, const RawData& raw, int lev, std::string_view name);

// Marks variable `index` as ID slot `mark` (var_mark::first_id or second_id).
// Refuses a character ID wider than 12 characters ("Your ID variable is
// longer than 12 characters.") and an ID whose kind differs from
// `numeric_ids` when that is 0 or 1 (-1: not yet known; it is set from the
// variable).  The refusals print their message and end the run.
void mark_package_id(Engine& e, RawData& raw, int lev, int index, int mark, int& numeric_ids);
// Marks variable `index` as selected; a string variable ends the run with
// "mdm variables must be numeric!".  SYSTAT keeps the order of the calls.
void mark_package_selected(Engine& e, RawData& raw, int lev, int index);
// Clears every mark of the level.
void clear_package_marks(RawData& raw, int lev);
// The names of the selected variables in the order the reader delivers them.
NameList package_selected_names(const RawData& raw, int lev);
// true when variable `index` of the level is numeric.
bool package_var_numeric(const RawData& raw, int lev, int index);

// Texts of the console menus that differ between the engines.
struct MenuSpec {
  struct IdQuestion {
    int mark;                     // var_mark::first_id / second_id
    std::string prompt;           // SAS, SPSS, Stata: asked with ask_int
    std::string systat_prompt;    // SYSTAT: printed, then a line is read
  };
  std::vector<IdQuestion> ids;    // asked in this order
  std::string kind_mismatch = "IDs must be both be character or both numeric!\n";
  // SYSTAT form: the heading of the list and the question of a variable
  // (printf formats with the level number, and the level number and ordinal).
  std::string systat_heading = " The available level-%1d variables are:\n";
  std::string systat_choice = " Please specify level-%1d variable #%2d (enter 0 to end): ";
  std::string systat_after_ids;   // printed after the ID questions
  // The files' name in the menus ("row-level"); empty: "level-<n>".  When set, the SYSTAT
  // heading and question are "\n The available <label> variables are:\n" and
  // " Please specify <label> variable #%2d: (enter 0 to end) ".
  std::string label;
  int fatal_code = 15;            // ten unusable answers, or too many attempts
  int choice_limit = 0;           // attempts per variable choice; 0: numeric variables + 25
};
// The menu of TRV2S: " What variable is the group ID?" (first_id).
MenuSpec two_level_menu();

// `select_sas_variables`, `select_spss_variables`, `select_stata_variables`,
// `select_systat_variables`, `select_dbms_variables`: the console menu of the
// level's file, by the run's raw data type.  Prints the variables, asks for
// the IDs and the variables, marks them and fills `names` from entry 1 (file
// order; SYSTAT in the order chosen).  `numeric_ids`: -1 when not yet known
// (set by the first ID chosen), else the kind the IDs must have.
void select_package_variables(Engine& e, RawData& raw, int lev, int level_number, const MenuSpec& spec,
                              NameList& names, int& numeric_ids);

// `find_spss_var`: the variable index of menu number `number` (1-based,
// continuation records not counted), or -1.
int find_spss_var(const RawData& raw, int lev, int number);

// Format-level routines, exposed for tests.
// `sas_xport_to_double`: an IBM hexadecimal floating-point field of 2..8
// bytes (big-endian) as a double; a SAS missing value (first byte not zero,
// the others zero) gives `missing_value`.
double sas_xport_to_double(const unsigned char* field, int length);
// `convert_sas_dataset`: for a missing ".ssp" file whose ".ssd" exists,
// offers to run "sas xyzzy.sas" (no shell); 1 when the transport file exists
// afterwards.  `name` is the file name the user typed.
int convert_sas_dataset(Engine& e, const std::string& name);

}  // namespace trv
