// The desktop programs' one reader and writer of GVD data files (layout shared with the
// engines' reader and writer, which this wraps).  A file is written to a temporary file in
// the target folder and renamed over the target only when complete.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shared/gvd.h"

namespace korutils {

inline constexpr const char* kMsgFileDoesNotExist = "The file does not exist!";
inline constexpr const char* kMsgNotGvdFile = "The file is not correct GALVIR system file!";

enum class GvdRead { Ok, CannotOpen, NotGvd, Stopped, CannotWrite };

// Reads the whole file into `out`; on failure `out` is left as it was.
GvdRead ReadGvdFile(const std::string& path, engines::GvdFile& out);
// The message of a failed read ("The file does not exist!", "The file is not correct ...").
const char* GvdReadMessage(GvdRead r);

// Writes a whole file; false (target untouched) when it cannot be written.
bool WriteGvdFile(const std::string& path, const engines::GvdFile& file);

// The progress of a long step: `done` of `total` steps; false stops the step.
using GvdProgress = std::function<bool(long done, long total)>;

// Reads the header and descriptors of a GVD file into `out` (its data left empty) and copies its
// values, rows of doubles of this machine, into the file `rows` (created or emptied), reporting
// its progress: Stopped when `progress` stopped it, CannotWrite when `rows` could not be written.
GvdRead ReadGvdFileRows(const std::string& path, engines::GvdFile& out, const std::string& rows,
                        const GvdProgress& progress);
// Writes a GVD file of `file`'s header and descriptors whose values are the `ncases` rows of the
// file `rows` (doubles of this machine), reporting its progress; false (the target untouched)
// when it cannot be written or `progress` stopped it (`stopped` then set).
bool WriteGvdFileRows(const std::string& path, const engines::GvdFile& file, const std::string& rows,
                      int32_t ncases, const GvdProgress& progress, bool* stopped = nullptr);

// Writes a GVD file row by row: the header and descriptors first, then the rows; Finish
// writes the case count at offset 64 and renames the temporary file over the target.  A
// writer destroyed before Finish removes its temporary file and leaves the target alone.
class GvdStreamWriter {
 public:
  GvdStreamWriter() = default;
  ~GvdStreamWriter();
  GvdStreamWriter(const GvdStreamWriter&) = delete;
  GvdStreamWriter& operator=(const GvdStreamWriter&) = delete;

  // False when the temporary file cannot be created.
  bool Open(const std::string& target, const engines::GvdHeader& header,
            const std::vector<engines::GvdVariable>& vars);
  void Value(double x);  // the next value of the current row
  bool Finish(int32_t ncases);
  void Abandon();
  const std::string& TempPath() const { return temp_; }

 private:
  std::ofstream out_;
  std::string target_, temp_;
  bool failed_ = false;
};

// A path beside `target` for a temporary file (created empty); empty when none can be made.
std::string TempFileBeside(const std::string& target);

}  // namespace korutils
