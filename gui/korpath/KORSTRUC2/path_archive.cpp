// The object archive of .PTH files.
#include "korpath/path_archive.h"

#include <cstring>

namespace korpath {

namespace {

// A tag word is 0 for null, 0xFFFF for a class met for the first time, and otherwise a number
// given out earlier, with the top bit set when it names a class. 0x7FFF says that a 32-bit tag
// follows, whose own top bit marks a class.
constexpr std::uint16_t kNullTag = 0x0000;
constexpr std::uint16_t kNewClassTag = 0xFFFF;
constexpr std::uint16_t kClassTag = 0x8000;
constexpr std::uint16_t kBigObjectTag = 0x7FFF;
constexpr std::uint32_t kBigClassTag = 0x80000000u;

}  // namespace

CArchive::CArchive() : storing_(true), in_({}) {}

CArchive::CArchive(std::vector<unsigned char> bytes, std::map<std::string, Factory> factories)
    : storing_(false), in_(std::move(bytes)), factories_(std::move(factories)) {}

// Deletes just the objects still in loaded_; those handed over by TakeLoaded belong to its caller.
CArchive::~CArchive() {
  for (CArchivable* obj : loaded_) delete obj;
}

std::vector<CArchivable*> CArchive::TakeLoaded() {
  std::vector<CArchivable*> out;
  out.swap(loaded_);
  return out;
}

void CArchive::WriteBytes(const void* p, std::size_t n) { out_.raw(p, n); }

void CArchive::WriteByte(std::uint8_t v) { out_.raw(&v, 1); }

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void CArchive::WriteWord(std::uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  out_.raw(b, 2);
}

void CArchive::WriteDword(std::uint32_t v) { out_.i32(static_cast<std::int32_t>(v)); }

// A read past the end is the archive's error.
void CArchive::ReadBytes(void* p, std::size_t n) {
  try {
    in_.raw(p, n);
  } catch (const korutils::ByteStreamError&) {
    throw ArchiveError("Unexpected end of file");
  }
}

std::uint8_t CArchive::ReadByte() {
  std::uint8_t v = 0;
  ReadBytes(&v, 1);
  return v;
}

std::uint16_t CArchive::ReadWord() {
  unsigned char b[2];
  ReadBytes(b, 2);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t CArchive::ReadDword() {
  unsigned char b[4];
  ReadBytes(b, 4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// 0xFFFF is the escape to a 32-bit count, so 65534 takes two bytes and 65535 takes six.
void CArchive::WriteCount(std::uint32_t n) {
  if (n < 0xFFFF) {
    WriteWord(static_cast<std::uint16_t>(n));
  } else {
    WriteWord(0xFFFF);
    WriteDword(n);
  }
}

std::uint32_t CArchive::ReadCount(std::size_t itemSize) {
  std::uint32_t n = ReadWord();
  if (n == 0xFFFF) n = ReadDword();
  // Dividing avoids the overflow that n * itemSize could give: with 10 bytes left and items of 4,
  // a count of 3 is refused. An itemSize of 0 turns the check off.
  if (itemSize > 0 && n > remaining() / itemSize) throw ArchiveError("Count beyond the end of file");
  return n;
}

void CArchive::WriteString(const std::string& s) {
  const std::size_t n = s.size();
  // 254 bytes take a one-byte length and 255 take FF and a word. The word form stops at 0xFFFD
  // because ReadString takes 0xFFFE there for wide text and 0xFFFF for a 32-bit length.
  if (n < 255) {
    WriteByte(static_cast<std::uint8_t>(n));
  } else if (n < 0xFFFE) {
    WriteByte(0xFF);
    WriteWord(static_cast<std::uint16_t>(n));
  } else {
    WriteByte(0xFF);
    WriteWord(0xFFFF);
    WriteDword(static_cast<std::uint32_t>(n));
  }
  WriteBytes(s.data(), n);
}

std::string CArchive::ReadString() {
  std::uint32_t n = ReadByte();
  if (n == 0xFF) {
    n = ReadWord();
    if (n == 0xFFFE) throw ArchiveError("Wide text in archive");
    if (n == 0xFFFF) n = ReadDword();
  }
  // Tested before the string is allocated, so a damaged length cannot ask for gigabytes.
  if (n > remaining()) throw ArchiveError("Unexpected end of file");
  std::string text(n, '\0');
  ReadBytes(text.data(), n);
  return text;
}

// Class 5 becomes 0x8005 and object 5 stays 0x0005. Number 0x7FFF needs the long form: as an
// object it equals the escape, and as a class it would give 0xFFFF, the new-class tag.
void CArchive::WriteTag(std::uint32_t tag, bool classTag) {
  if (tag < kBigObjectTag) {
    WriteWord(static_cast<std::uint16_t>(classTag ? (kClassTag | tag) : tag));
  } else {
    WriteWord(kBigObjectTag);
    WriteDword(classTag ? (kBigClassTag | tag) : tag);
  }
}

// Classes and objects draw numbers from the one counter next_: with it at n, an object of a new
// class uses n for the class and n + 1 for itself. ReadObject must count in the same order or
// later references go astray.
void CArchive::WriteObject(CArchivable* obj) {
  if (obj == nullptr) {
    WriteWord(kNullTag);
    return;
  }
  const auto known = objectNumbers_.find(obj);
  if (known != objectNumbers_.end()) {
    WriteTag(known->second, false);
    return;
  }
  const std::string name = obj->GetClassName();
  const auto cls = classNumbers_.find(name);
  if (cls == classNumbers_.end()) {
    WriteWord(kNewClassTag);
    WriteWord(0);  // schema
    WriteWord(static_cast<std::uint16_t>(name.size()));
    WriteBytes(name.data(), name.size());
    classNumbers_[name] = next_++;
  } else {
    WriteTag(cls->second, true);
  }
  // Numbered before its contents are written, so an object that refers back to itself is stored as
  // a reference and does not recurse without end.
  objectNumbers_[obj] = next_++;
  obj->Serialize(*this);
}

CArchivable* CArchive::ReadObject(const char* className) {
  std::uint32_t tag = ReadWord();
  bool isClass = false;
  std::string name;
  if (tag == kNewClassTag) {
    if (ReadWord() != 0) throw ArchiveError("Unknown schema");
    name.assign(ReadWord(), '\0');
    ReadBytes(name.data(), name.size());
    // Checked before the name is recorded, so the factory lookup further down finds an entry for
    // new and referenced classes alike.
    if (factories_.find(name) == factories_.end()) throw ArchiveError("Unknown class " + name);
    classesRead_[next_++] = name;
    isClass = true;
  } else if (tag == kBigObjectTag) {
    const std::uint32_t big = ReadDword();
    isClass = (big & kBigClassTag) != 0;
    tag = big & ~kBigClassTag;
  } else if ((tag & kClassTag) != 0) {
    isClass = true;
    tag &= ~static_cast<std::uint32_t>(kClassTag);
  } else if (tag == kNullTag) {
    return nullptr;
  }
  if (isClass && name.empty()) {
    const auto cls = classesRead_.find(tag);
    if (cls == classesRead_.end()) throw ArchiveError("Bad class reference");
    name = cls->second;
  }
  if (!isClass) {
    const auto obj = objectsRead_.find(tag);
    if (obj == objectsRead_.end()) throw ArchiveError("Bad object reference");
    // The names must match exactly, so an object of a derived class with its own name is refused;
    // a null className accepts any class.
    if (className != nullptr && std::strcmp(obj->second->GetClassName(), className) != 0)
      throw ArchiveError("Reference of the wrong class");
    return obj->second;
  }
  if (className != nullptr && name != className) throw ArchiveError("Object of the wrong class");
  CArchivable* obj = factories_[name]();
  // Listed before Serialize, so the destructor frees the object if reading its contents throws.
  loaded_.push_back(obj);
  objectsRead_[next_++] = obj;
  obj->Serialize(*this);
  return obj;
}

}  // namespace korpath
