/*
 * Reads the header of an MDM file into the context, then sets the menu commands and the names of
 * the result files. The fields must be read strictly in file order, because the model type, the
 * counts and the ID flag decide which parts follow and how long they are. Counts are checked
 * against the bytes left before memory is taken for them, and a count that cannot fit ends the
 * read as a damaged file. The two allocation functions size their tables from the model's counts,
 * which must be set before they are called.
 */
#include "mdm/mdm_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/base/byte_stream.h"
#include "core/base/errors.h"
#include "core/data/mdm_file.h"
#include "model/common.h"
#include "model/model_state.h"

namespace trv::wtrv {

namespace {

// Longest raw file name field accepted; a larger length counts as damage.
constexpr int max_raw_name = 520;

struct Magic {
  const char* text;
  int modelType;
};
// Two marks may lead to one model type, as DEVUZ2 and SSTRVN both give 3. The types run from 1 to
// 6 and pick the row of kSwitches.
const Magic kMagics[] = {{"SSTRV2", 1}, {"SSTRV3", 2}, {"DEVUZ2", 3}, {"SSTRVN", 3},
                         {"DEVUZ3", 4}, {"SSTRN2", 4}, {"SSTXK2", 5}, {"SSTXK3", 6}};

// Per model type: FISHERTYPE default, "Mixed" button, menus 480, 140, 390, groupAtLevel3.
struct TypeSwitches {
  int fisherType, mixed, m480, m140, m390, groupAtLevel3;
};
// One row per model type in order, read at index type - 1, so type 1 uses the first row.
const TypeSwitches kSwitches[] = {
    {0, 1, 1, 1, 0, 0}, {2, 1, 1, 1, 1, 1}, {0, 0, 1, 0, 0, 0},
    {0, 0, 0, 0, 0, 1}, {0, 1, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1},
};

// A damaged file: a count that the file's size cannot hold.
struct NotValid {};

// Reads through the caller's ByteReader, so its reads and direct reads of that reader advance the
// same position. The reader must outlive it.
class HeaderReader {
 public:
  explicit HeaderReader(ByteReader& in) : in_(in) {}
  // Refusing negatives here lets the callers cast counts to unsigned without getting huge values.
  std::int32_t count() {
    const std::int32_t v = in_.read_i32();
    if (v < 0) throw NotValid();
    return v;
  }
  // Checks that `n` items of `size` bytes remain, without multiplying.
  void need(std::uint64_t n, std::uint64_t size) {
    // A product could wrap round and pass. With 100 bytes left and items of 8, the quotient is 12,
    // so 12 items pass and 13 throw.
    if (size != 0 && n > in_.remaining() / size) throw NotValid();
  }
  std::vector<double> doubles(std::uint64_t n) {
    need(n, 8);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& d : v) d = in_.read_f64();
    return v;
  }
  // Reads n names into a list of at least `capacity` entries; the entries beyond n stay empty for
  // the caller to fill. The last byte of each name is set to zero, so a field that the file fills
  // completely still ends.
  NameList names(std::uint64_t n, std::uint64_t capacity) {
    need(n, name_field_size);
    NameList list(static_cast<std::size_t>(std::max(n, capacity)));
    for (std::uint64_t i = 0; i < n; ++i) {
      in_.read(list[static_cast<std::size_t>(i)].data(), name_field_size);
      list[static_cast<std::size_t>(i)].bytes[name_field_size - 1] = '\0';
    }
    return list;
  }
  // Unit IDs: doubles or 13-byte texts.
  void ids(std::uint64_t n, bool numeric, std::vector<double>& numbers, NameList& texts) {
    if (numeric) {
      numbers = doubles(n);
    } else {
      texts = names(n, 0);
    }
  }

 private:
  ByteReader& in_;
};

bool startsWithThold(const NameField& f) {
  std::string_view v = f.view();
  // For an all-blank name the search finds nothing, and the minimum then removes the whole text
  // instead of going past its end.
  v.remove_prefix(std::min(v.find_first_not_of(' '), v.size()));
  return v.substr(0, 5) == "THOLD";
}

// Keeps what comes before the first zero byte, then drops trailing blanks.
std::string rawName(const std::string& bytes) {
  std::string s = bytes.substr(0, bytes.find('\0'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A type without a case adds nothing, so the name keeps no extension.
const char* resfilExtension(int type) {
  switch (type) {
    case 2: return ".dat";
    case 3: return ".cmd";
    case 5: return ".sas";
    case 6: return ".sav";
    case 8: return ".dta";
    default: return "";
  }
}

}  // namespace

// Entry 0 comes on top of the count, so 10 variables need 11 entries. Level 0 gets threshold_slots
// + 1 more, the same size that ReadMdmHeader gives its list.
void AllocLevelNames(Context& ctx, int level, bool withArrays) {
  ModelState& m = ctx.model;
  const std::size_t k = static_cast<std::size_t>(level);
  const std::size_t c = static_cast<std::size_t>(m.counts[k]) + 1;
  m.names[k].assign(level == 0 ? c + threshold_slots + 1 : c, NameField());
  if (withArrays) {
    for (auto& a : m.levelVarArrays[k]) a.assign(c, 0);
  }
}

void AllocItemTables(Context& ctx) {
  ModelState& m = ctx.model;
  int widest = 0;
  for (int level = 0; level < 4; ++level) {
    // The first two levels get tables whatever the level count says. For an absent level the count
    // of -1 makes the size below 0.
    const bool present = level < std::max(m.levelCount, 2);
    const int count = present ? m.counts[static_cast<std::size_t>(level)] : -1;
    auto& items = m.items[static_cast<std::size_t>(level)];
    items.assign(static_cast<std::size_t>(count + 1 + (level == 0 ? threshold_slots : 0)), VarListItem());
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i].name = static_cast<int>(i);
      items[i].levelCode = level;
      // With 5 level-1 variables, entries 0 to 5 are ordinary and those from 6 on are thresholds.
      items[i].isThreshold = level == 0 && static_cast<int>(i) > count;
    }
    widest = std::max(widest, count);
  }
  if (m.isMultivariate) {
    widest = std::max(widest, ctx.mdm.maxGroupSize);
    // The table has threshold entries that the flags lack, so the loop stops at the shorter of the
    // two.
    for (std::size_t i = 0; i < m.items[0].size() && i < ctx.mdm.indicatorFlags.size(); ++i) {
      m.items[0][i].indicator = ctx.mdm.indicatorFlags[i];
    }
  }
  // Sized for the largest level, so an index from any level fits.
  m.lvrRoles.assign(static_cast<std::size_t>(widest) + 1, 0);
  m.itemTablesAllocated = true;
}

// Returns 0 when the header was taken over and 1 after showing a message. Model type, settings and
// commands change before the later checks, so after a 1 the context may hold part of the new
// header.
int ReadMdmHeader(Context& ctx, Services& ui, const std::string& path) {
  ModelState& m = ctx.model;
  MdmInfo& d = ctx.mdm;
  m.isUnivariate = m.isMultivariate = m.isCrossClassified = 0;
  // Closes the file on every way out, including the refusals and exceptions below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFileHandle(path, false), std::fclose);
  auto refuse = [&](const char* message) {
    ui.showMessage(message);
    return 1;
  };
  // a file that is no MDM file is named, with the error icon
  auto notValid = [&] {
    ui.showError("Not a valid mdm file\n" + path);
    return 1;
  };
  if (!file) {
    ui.showMessage(CannotOpenMessage(path));
    return 1;
  }
  ByteReader in(file.get(), path);
  HeaderReader r(in);
  try {
    char magic[6] = {};
    if (!in.try_read(magic, sizeof magic)) return notValid();
    int type = 0;
    for (const Magic& mg : kMagics) {
      // The mark has no ending zero in the file, hence a comparison of exactly 6 bytes.
      if (std::memcmp(magic, mg.text, 6) == 0) {
        type = mg.modelType;
        break;
      }
    }
    if (type == 0) return notValid();

    // Comes before the version checks and the counts, which depend on the model's flags and its
    // number of levels.
    SetModelType(ctx, type);
    const TypeSwitches& sw = kSwitches[type - 1];
    m.settings.fisherType = sw.fisherType;
    m.groupAtLevel3 = sw.groupAtLevel3;
    ui.enableCommand(478, sw.mixed);
    ui.enableCommand(480, sw.m480);
    ui.enableCommand(140, sw.m140);
    ui.enableCommand(390, sw.m390);
    ui.enableCommand(278, m.isUnivariate);
    ui.enableCommand(279, m.isUnivariate);
    SetDefaultLevelIdFlags(ctx);

    d.version = in.read_f32();
    // The limits are float literals like the version read, so a version equal to the limit
    // compares as equal and passes.
    if (m.isUnivariate && d.version < (type == 1 ? 5.325f : 5.305f)) {
      return refuse("Sorry, you will have to remake this ssm file.\n");
    }
    if (m.isMultivariate && static_cast<double>(d.version) < 1.398) {
      return refuse("Sorry, you will have to remake this mdm file.\n");
    }
    if (m.isCrossClassified && static_cast<double>(d.version) < 0.139) {
      return refuse("Sorry, you will have to remake this mdm file.\n");
    }

    // Levels that the model lacks keep a count of 0, so n3 and n4 below need no case of their own.
    d.numVars.fill(0);
    d.numVars[0] = r.count();
    d.numVars[1] = r.count();
    if (m.levelCount >= 3) d.numVars[2] = r.count();
    if (m.levelCount >= 4) d.numVars[3] = r.count();
    d.numLevel1Records = r.count();
    // Which unit counts are stored depends on the type, and type 6 has the rows before the level-2
    // units. Reading one too many or too few would shift every later field.
    if (type == 2 || type == 4) d.numLevel2Units = r.count();
    if (type == 5) d.numRowUnits = r.count();
    if (type == 6) {
      d.numRowUnits = r.count();
      d.numLevel2Units = r.count();
    }
    d.numTopUnits = r.count();
    for (int k = 0; k < 4; ++k) m.counts[static_cast<std::size_t>(k)] = d.numVars[static_cast<std::size_t>(k)];
    const std::uint64_t n1 = static_cast<std::uint64_t>(d.numVars[0]);
    const std::uint64_t n2 = static_cast<std::uint64_t>(d.numVars[1]);
    const std::uint64_t n3 = static_cast<std::uint64_t>(d.numVars[2]);
    const std::uint64_t n4 = static_cast<std::uint64_t>(d.numVars[3]);

    d.level1Missing = in.read_i32();
    d.deletionTime = in.read_i32();
    // cases with missing values are left out when the model is run: its command file names the
    // level-1 variables whose missing values drop a case (as the engines read the header)
    m.deletionTime = d.level1Missing == 0 ? 1 : d.deletionTime;
    // Only these files hold the field; reading it from others would take the next one in its
    // place.
    if (type == 1 && static_cast<double>(d.version) > 5.349) {
      d.growthModel = in.read_i32();
      m.growthModel = d.growthModel;
    }

    // One number carries two facts: the sign says whether IDs are numeric, the size gives the raw
    // data type. -5 means numeric IDs and type 5. INT32_MIN has no positive counterpart, so it
    // stays negative and is refused below.
    std::int32_t raw = in.read_i32();
    d.numericIds = raw < 0;
    if (raw < 0 && raw != INT32_MIN) raw = -raw;
    d.rawDataType = raw;
    if (raw == 1) {
      return refuse("Unfortunately, I never got around to implementing this. You will have to run this in a DOS box.");
    }
    if (raw == 4 || raw > 9 || raw < 0) return refuse("MDM file is not a recognized type");

    d.maxGroupSize = in.read_i32();
    d.indicatorFlags.clear();
    d.indicatorValues.clear();
    d.indicatorNames.clear();
    if (m.isMultivariate) {
      if (d.maxGroupSize < 0) throw NotValid();
      const std::uint64_t k = static_cast<std::uint64_t>(d.maxGroupSize);
      r.need(n1 + 1, 2);
      d.indicatorFlags.resize(static_cast<std::size_t>(n1 + 1));
      for (std::int16_t& f : d.indicatorFlags) {
        unsigned char b[2];
        in.read(b, 2);
        // Put together from bytes, low one first, so the result does not depend on the machine's
        // byte order.
        f = static_cast<std::int16_t>(b[0] | (b[1] << 8));
      }
      // Checks whole rows before the product is formed. With 4 variables and a group size of 3
      // there are 5 rows of 24 bytes, read as 15 doubles.
      if (k != 0) r.need(n1 + 1, 8 * k);
      d.indicatorValues = r.doubles((n1 + 1) * k);
    }

    // The file holds one name more than there are variables. The extra capacity makes room for the
    // threshold names added below.
    m.names[0] = r.names(n1 + 1, n1 + 1 + threshold_slots + 1);
    m.names[1] = r.names(n2 + 1, 0);
    if (m.levelCount >= 3) m.names[2] = r.names(n3 + 1, 0);
    if (m.levelCount >= 4) m.names[3] = r.names(n4 + 1, 0);

    // Must run before the THOLD names are written, as it would otherwise find those.
    for (std::uint64_t i = 0; i <= n1; ++i) {
      if (startsWithThold(m.names[0][static_cast<std::size_t>(i)])) {
        return refuse(
            "Variable names starting with THOLD are reserved. Rename your variables and remake the mdm file.");
      }
    }
    for (int i = 1; i <= threshold_slots; ++i) {
      const std::string t = "THOLD" + std::to_string(i + 1);
      // With 5 variables, entry 6 becomes THOLD2, entry 7 THOLD3 and so on.
      NameField& f = m.names[0][static_cast<std::size_t>(n1) + static_cast<std::size_t>(i)];
      f = NameField();
      std::memcpy(f.data(), t.data(), t.size());
    }
    if (m.isMultivariate) d.indicatorNames = r.names(static_cast<std::uint64_t>(d.maxGroupSize), 0);

    for (std::string& s : d.rawFileNames) s.clear();
    // One length serves all the names, which are stored as fields of that width, one per level.
    const std::int32_t length = in.read_i32();
    if (length < 0 || length > max_raw_name) throw NotValid();
    for (int k = 0; k < m.levelCount && k < 4; ++k) {
      r.need(static_cast<std::uint64_t>(length), 1);
      d.rawFileNames[static_cast<std::size_t>(k)] = rawName(in.read_bytes(static_cast<std::size_t>(length)));
    }

    // One flat list, level after level; level 3 takes part only in three-level models.
    d.varValues = r.doubles(n1 + n2 + (m.levelCount == 3 ? n3 : 0));

    const std::uint64_t top = static_cast<std::uint64_t>(d.numTopUnits);
    d.topUnitIds.clear();
    d.topUnitNames.clear();
    d.columnIds.clear();
    d.columnNames.clear();
    d.columnData.clear();
    if (m.levelCount == 2) {
      r.ids(top, d.numericIds, d.topUnitIds, d.topUnitNames);
      // Proves that the rows fit before top * n2 is computed, so the product cannot wrap.
      if (n2 != 0) r.need(top, 8 * n2);
      d.topUnitData = r.doubles(top * n2);
    } else if (type == 5) {
      const std::uint64_t rows = static_cast<std::uint64_t>(d.numRowUnits);
      // For type 5 the row units fill the top-unit fields, and the units counted as top fill the
      // column fields.
      r.ids(rows, d.numericIds, d.topUnitIds, d.topUnitNames);
      if (n2 != 0) r.need(rows, 8 * n2);
      d.topUnitData = r.doubles(rows * n2);
      r.ids(top, d.numericIds, d.columnIds, d.columnNames);
      if (n3 != 0) r.need(top, 8 * n3);
      d.columnData = r.doubles(top * n3);
    } else {
      r.ids(top, d.numericIds, d.topUnitIds, d.topUnitNames);
      if (n3 != 0) r.need(top, 8 * n3);
      d.topUnitData = r.doubles(top * n3);
    }
    d.dataOffset = static_cast<std::uint32_t>(in.position());
    // The records the header counts must all be there.
    std::string cut;
    if (type == 1) {
      using u128 = unsigned __int128;
      // The counts come from the file, so the sum is done in 128 bits where it cannot wrap. Two
      // top units, 3 variables and 10 records need 2 * (4 + 24) + 10 * 24 = 296 bytes after the
      // header.
      const u128 whole = u128(in.position()) + u128(top) * (4 + 8 * u128(n1)) + u128(d.numLevel1Records) * 8 * n1;
      if (in.size() < whole) {
        cut = "it holds " + std::to_string(in.size()) + " of its " +
              std::to_string(static_cast<unsigned long long>(whole)) + " bytes";
      }
    } else if (type == 3 || type == 4) {
      const long persons = type == 3 ? d.numTopUnits : d.numLevel2Units;
      // Extra bytes per person for type 4: two IDs and the level-2 values. Numeric IDs and 3
      // variables make 2 * 8 + 24 = 40.
      const std::uint64_t tail = type == 4 ? 2 * (d.numericIds ? 8 : name_field_size) + 8 * n2 : 0;
      const long record =
          multivariate_cut_record(in, in.position(), persons, n1, static_cast<std::uint64_t>(d.maxGroupSize), tail);
      if (record < 0) throw NotValid();
      if (record > 0) cut = "it ends inside level-2 record " + std::to_string(record) + " of " + std::to_string(persons);
    }
    if (!cut.empty()) {
      // No variable names remain from a file that was turned down.
      for (NameList& n : m.names) n.clear();
      ui.showError(path + " is cut short: " + cut + ".");
      return 1;
    }
  } catch (const NotValid&) {
    for (NameList& n : m.names) n.clear();
    return notValid();
  } catch (const trv::IoError&) {
    for (NameList& n : m.names) n.clear();
    return notValid();
  }
  file.reset();

  // Waits until every check has passed; entry counts are those just read.
  for (int k = 0; k < m.levelCount && k < 4; ++k) TrimVariableNames(m.counts[static_cast<std::size_t>(k)], m.names[static_cast<std::size_t>(k)]);
  ui.enableCommand(109, true);

  const std::string word = modelTypeInfo(m.modelType).word;
  m.outputFileName = m.startDirectory + "/" + word + ".txt";
  RunSettings& s = m.settings;
  s.resfilNames[0] = "resfil1";
  if (m.isUnivariate) {
    s.resfilNames[1] = "resfil2";
    s.resfilNames[2] = "resfil3";
  } else if (m.isCrossClassified) {
    s.resfilNames[1] = "resrow";
    s.resfilNames[2] = "rescol";
    s.resfilNames[3] = "resclus";
  }
  const int lastSet = m.isUnivariate ? 3 : (m.isCrossClassified ? 4 : 1);
  // Covers exactly the names assigned above. One more would add a second extension to a name left
  // from an earlier file. With type 6, resfil1 becomes resfil1.sav.
  for (int k = 0; k < lastSet; ++k) s.resfilNames[static_cast<std::size_t>(k)] += resfilExtension(s.resfilType);
  return 0;
}

}  // namespace trv::wtrv
