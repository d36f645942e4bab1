// The group names and model lines that korvel87 leaves after line 1 of its ready file,
// and the interface through which they reach the model of a path-diagram document.
#pragma once

#include <string>
#include <vector>

namespace korapp {

class CDocument;

// Reads "korready.fil" (any case) in the folder of `output`: line 1 skipped, line 2 the
// count n, n group names, a count m, m model lines, each trimmed of blanks.  A missing or
// unreadable file, or a count that is not a number, leaves both lists empty (false).
bool readReadyNames(const std::string& output, std::vector<std::string>& groups,
                    std::vector<std::string>& lines);

// Implemented by the path-diagram library: a run that made a path diagram gives its group
// names and model lines to the model of the diagram's document.
class CPathRunResult {
 public:
  virtual ~CPathRunResult() = default;
  // Opens the diagram file `pth` laid out afresh from the run's system files and written
  // whole beside the earlier file, which it replaces only when complete; a diagram that
  // cannot be laid out leaves the file as it was (or absent).  The diagram's document, or
  // null when none was opened.
  virtual CDocument* OpenRunDiagram(const std::string& pth) = 0;
  // When names are given, every group's data-kind code becomes 0 and the first groups take
  // the names; the model's lines are replaced by `lines` (emptied when there are none).
  virtual void Apply(CDocument* pathDoc, const std::vector<std::string>& groups,
                     const std::vector<std::string>& lines) = 0;
  // After a run of the command file `input` (`kind` 0 KORVEL, 1 TALMORE) that stopped: its
  // diagram, open or not, takes the model file the run wrote (`msfWritten`) or shows no
  // estimates, and its fit line says that the run stopped and the engine's `reason`.
  virtual void StoppedRun(const std::string& input, int kind, bool msfWritten, const std::string& reason) = 0;
};

// The library's implementation, or null while none is installed; the caller keeps
// ownership.
CPathRunResult* pathRunResult();
void setPathRunResult(CPathRunResult* implementation);

}  // namespace korapp
