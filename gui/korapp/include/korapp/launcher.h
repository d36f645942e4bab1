// Engine runs of the desktop programs: which engine runs a command file, its argument
// vector, and the result read from the ready file it leaves.  No Qt.
#pragma once

#include <string>
#include <vector>

namespace korapp {

// Kinds of run.
enum RunKind : unsigned { kKorvelRun = 0, kCommandRun = 1, kGvdRun = 2, kGvdCreation = 3 };

// Engine-choosing keywords of a command file: 4 "GZLMOPTIONS", 1 "OPTIONS",
// 2 "CATFIRM:", 3 "CONFIRM:", 0 none.  The file is read in pieces of at most 126
// characters; the first piece holding any keyword decides.  Returns false (code 0)
// when the file cannot be read.
bool scanOptionKeyword(const std::string& path, int& code);

struct RunFlags {
  bool noSys = false;
  bool empty = false;
  bool noIter = false;
};

// One engine start: program path, arguments, the child's working directory ("" for the
// caller's) and the status text shown meanwhile.
struct EngineCommand {
  std::string engine;  // file name of the engine
  std::vector<std::string> argv;
  std::string workDir;
  std::string status;
};

// The command of a run; `engineDir` ends with "/".  `code` is the keyword code (kinds 1-3).
EngineCommand engineCommand(const std::string& engineDir, const std::string& input,
                            const std::string& output, unsigned kind, int code, RunFlags flags);

// Whether the engine leaves a ready file (korvel87 and galvir27 do; nivostat7 and DesignFit
// tell their outcome by their exit status only).
bool writesReadyFile(const std::string& engine);
// Result of a kind-1 run of an engine that leaves no ready file, from its raw wait status:
// 1 for a normal end with status 0, else 0.
int resultFromExitStatus(int waitStatus);

// Name of the ready file a run of `kind` leaves: korready.fil (kind 0), galready.fil
// (kinds 1 and 2), "" for the creation of a GVD file.
std::string readyFileName(unsigned kind);
// Removes every spelling of the ready file of `kind` in the folder of `output`.
void removeReadyFile(const std::string& output, unsigned kind);
// Numbers of line 1 of the ready file (its first 255 characters; missing trailing values
// count as 0); false when the file does not exist.
bool readReadyLine(const std::string& output, unsigned kind, std::vector<double>& values);

// Result of a run from line 1 of its ready file, and whether the .MSF and .DSF files of
// the input are to be backed up.
struct RunOutcome {
  int result = 0;
  bool backups = false;
};
RunOutcome runOutcome(unsigned kind, const std::vector<double>& line1);

// Copies input.MSF to input.^MF and input.DSF to input.^DF, each when it exists (the last
// good model, offered again after a run that does not converge).
void backupSystemFiles(const std::string& input);

// The copies that the program keeps of a model's system files beside them (NAME.^MF, .^DF,
// .^JF: the last good model; NAME.~MF, .~DF, .~JF: the model as opened).  A file of such a
// name is the program's own only when it holds a copy of a system file of its kind (.MF a
// model file, .DF a data file, .JF a project file); any other file of that name is the
// user's, and is neither replaced nor removed nor read as a copy.
bool isSystemFileCopy(const std::string& path);
// Copies `from` to the copy `to` through a work file beside it; false (nothing changed) when
// `to` is a file of the user's or a write fails.
bool copySystemFile(const std::string& from, const std::string& to);
// Removes the copy `path` when it is the program's.
void removeSystemFileCopy(const std::string& path);

// Reads the nine values of korready.fil in the folder of `path` into the places given
// (null places skipped; a missing value leaves its place and all later ones unchanged),
// then deletes the file.  Returns 0 (nothing changed) when the file cannot be opened.
int GetKorReadyFil(const std::string& path, long* l1, long* l2, long* l3, double* d1, double* d2,
                   double* d3, long* l4, long* l5, long* l6);

// The engine's reasons in the report of a run that stopped (its error and warning lines, each
// with its continuation lines, one reason a line); empty when the report names none.
std::string RunFailureReason(const std::string& report);
// The words that say that a run stopped, with the reasons of its report `report`.
std::string RunStoppedText(const std::string& report);

}  // namespace korapp
