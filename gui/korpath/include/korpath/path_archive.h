// The object archive of .PTH files: little-endian words and integers, counts, texts with
// their length prefix, and object references numbered by one counter for classes and
// objects, with a factory per class name for loading.  No Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "korutils/byte_stream.h"

namespace korpath {

class CArchive;

// An object that the archive writes and reads by its class name (schema 0).
class CArchivable {
 public:
  virtual ~CArchivable() = default;
  virtual const char* GetClassName() const = 0;
  virtual void Serialize(CArchive& ar) = 0;
};

// A damaged, short or foreign archive.
struct ArchiveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CArchive {
 public:
  using Factory = std::function<CArchivable*()>;

  // Storing into an empty block.
  CArchive();
  // Loading from `bytes`; `factories` makes an object of each class name that may occur.
  CArchive(std::vector<unsigned char> bytes, std::map<std::string, Factory> factories);
  ~CArchive();
  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;

  bool IsStoring() const { return storing_; }
  bool IsLoading() const { return !storing_; }
  const std::vector<unsigned char>& bytes() const { return out_.bytes(); }
  std::size_t remaining() const { return in_.remaining(); }
  // The document the loaded objects belong to (set by the loader).
  void* m_pDocument = nullptr;

  // Plain values.
  void WriteWord(std::uint16_t v);
  void WriteDword(std::uint32_t v);
  void WriteInt(std::int32_t v) { WriteDword(static_cast<std::uint32_t>(v)); }
  void WriteByte(std::uint8_t v);
  void WriteBytes(const void* p, std::size_t n);
  std::uint16_t ReadWord();
  std::uint32_t ReadDword();
  std::int32_t ReadInt() { return static_cast<std::int32_t>(ReadDword()); }
  std::uint8_t ReadByte();
  void ReadBytes(void* p, std::size_t n);

  // A count: WORD below 0xFFFF, else 0xFFFF and a DWORD.  Reading checks that `itemSize`
  // bytes per item are left.
  void WriteCount(std::uint32_t n);
  std::uint32_t ReadCount(std::size_t itemSize);

  // A text: a length byte below 255, else 0xFF and a WORD below 0xFFFE, else 0xFF, 0xFFFF
  // and a DWORD; the characters without terminator.
  void WriteString(const std::string& s);
  std::string ReadString();

  // An object reference (null, an object already written, or a new object written whole).
  void WriteObject(CArchivable* obj);
  // Reads a reference; `className` (when given) is the only class accepted.
  CArchivable* ReadObject(const char* className = nullptr);

  // Every object made while loading, in the order made (the caller takes them over when the
  // load succeeds; a failed load deletes them).
  std::vector<CArchivable*> TakeLoaded();

 private:
  void WriteTag(std::uint32_t tag, bool classTag);

  bool storing_;
  korutils::ByteBlockWriter out_;
  korutils::ByteBlockReader in_;
  std::uint32_t next_ = 1;  // the counter of classes and objects
  // storing
  std::map<std::string, std::uint32_t> classNumbers_;
  std::map<const CArchivable*, std::uint32_t> objectNumbers_;
  // loading
  std::map<std::string, Factory> factories_;
  std::map<std::uint32_t, std::string> classesRead_;
  std::map<std::uint32_t, CArchivable*> objectsRead_;
  std::vector<CArchivable*> loaded_;
};

}  // namespace korpath
