// The path library's readers of its own files, chosen by the first input byte (low three bits):
//   0 the path diagram (.PTH)          1 the project file (.PJF)
//   2 a KORVEL project (.KPJ)          3 a TALMORE project (.YPJ)
//   4 the model file (.MSF) with the system data file (.DSF) beside it: two bytes (little
//     endian) give the length of the DSF part that follows; the MSF is the rest
//   5 the system data file's header (.DSF)
// The project readers work on a model of 1 to 3 groups (the selector's next bits), as after
// loading its system files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "korpath/korstruct.h"
#include "korpath/path_doc.h"
#include "korpath/path_objects.h"
#include "korpath/services.h"

// The drawing objects' other functions reach the diagram's document and view, which the
// reading never calls; they are not linked into the target.
namespace korpath {
int g_modelPart = 0;
int g_estimateKind = 0;
[[noreturn]] static void NotReading() { std::abort(); }
bool CPathDoc::IsMatrixVisible(int) const { NotReading(); }
void CPathObj::EditProperties(CPathView*) { NotReading(); }
void CPathView::OnUpdate(int, CPathObj*, const std::vector<CPathObj*>*) { NotReading(); }
CPoint CPathView::ClientToDoc(QPoint) const { NotReading(); }
QPoint CPathView::DocToClient(CPoint) const { NotReading(); }
CPathDisplay& PathDisplay() { NotReading(); }
}  // namespace korpath

namespace {

// The library's messages and questions go nowhere (a question is answered No).
struct Quiet : korpath::CKorpathServices {
  void Message(const std::string&, int) override {}
  int Ask(const std::string&) override { return 0; }
  void OpenDocument(const std::string&) override {}
};

// The counts of a small file may ask for a model of millions of parameter records (matrices
// marked as not stored need none in the file): the records are laid out in time linear in
// their number, but such models are left out to keep each input under a million records
// (60 MB, about a second).
bool LargeModel(const uint8_t* msf, size_t size) {
  const auto headerInt = [&](size_t offset) {
    int32_t v = 0;
    if (offset + 4 <= size) std::memcpy(&v, msf + offset, 4);
    return int64_t{v};
  };
  const int64_t variables = headerInt(212) + headerInt(216) + headerInt(220) + headerInt(224);
  return variables > 200 || headerInt(232) > 10;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Quiet quiet;
  korpath::SetServices(&quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const int mode = data[0] & 7;
  const int groups = 1 + (data[0] >> 3) % 3;
  ++data;
  --size;
  if (mode > 5) return -1;
  if (mode == 0) {
    std::vector<korpath::CPathObj*> objects;
    bool rebuild = false;
    if (korpath::LoadPathObjects(std::vector<unsigned char>(data, data + size), nullptr, objects, rebuild))
      for (korpath::CPathObj* obj : objects) delete obj;
    return 0;
  }
  const std::string& folder = fuzzFolder("korpath");
  korpath::CKorstruct model;
  if (mode == 1) {
    fuzzWriteFile(folder + "m.PJF", std::string_view(reinterpret_cast<const char*>(data), size));
    if (model.ReadPJF((folder + "m.PJF").c_str(), 0)) model.ReadPJF((folder + "m.PJF").c_str(), -1);
  } else if (mode == 2 || mode == 3) {
    model.m_nGroups = groups;
    const std::string path = folder + (mode == 2 ? "m.KPJ" : "m.YPJ");
    fuzzWriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    model.ReadCommandFile(path.c_str(), mode == 2 ? 1 : 0);
  } else if (mode == 4) {
    if (size < 2) return -1;
    const size_t dsf = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    if (LargeModel(data + 2 + dsf, size - 2 - dsf)) return -1;
    fuzzWriteFile(folder + "m.DSF", std::string_view(reinterpret_cast<const char*>(data) + 2, dsf));
    fuzzWriteFile(folder + "m.MSF", std::string_view(reinterpret_cast<const char*>(data) + 2 + dsf, size - 2 - dsf));
    model.ReadSystemFiles((folder + "m.MSF").c_str(), 1, 1, 1);
  } else {
    model.m_nGroups = groups;
    fuzzWriteFile(folder + "m.DSF", std::string_view(reinterpret_cast<const char*>(data), size));
    model.ReadDSFHeader((folder + "m.DSF").c_str());
  }
  fuzzEmptyFolder(folder);
  return 0;
}
