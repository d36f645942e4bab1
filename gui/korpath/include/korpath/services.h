// Messages, questions, engine folder, document opening and engine runs of the path library's
// model layer.  With no service installed, messages go to standard error, questions are
// answered No, nothing is opened and no engine runs.
#pragma once

#include <string>

namespace korpath {

enum MessageKind { kMessageError = 0, kMessageWarning = 1, kMessageInfo = 2, kMessageStop = 3 };

class CKorpathServices {
 public:
  virtual ~CKorpathServices() = default;
  virtual void Message(const std::string& text, int kind) = 0;
  // 1 Yes, 0 No.
  virtual int Ask(const std::string& text) = 0;
  // Shows a file the library has just written (the dump listing) as a document.
  virtual void OpenDocument(const std::string& path) = 0;
  // Called while the library waits for a program it started.
  virtual void Pump() {}
  // Whether a document of the file is open.
  virtual int IsDocumentOpen(const std::string& /*path*/) { return 0; }
  // An open path diagram of the file takes the estimates of a run and is written to it:
  // 1 written, -1 not written, 0 no such diagram is open.
  // `failedRun`: the mark of a run that stopped, shown on the fit line in place of its statistics;
  // a diagram that is not open has the mark written into its file (1, or -1 when it cannot be).
  virtual int WriteDiagram(const std::string& /*path*/, const std::string& /*failedRun*/ = {}) { return 0; }
  // Runs an engine through the application's launcher; its result (0 to 4 for kind 0).
  virtual int RunServer(const std::string& /*input*/, const std::string& /*output*/, unsigned /*kind*/,
                        int /*bNoSys*/, int /*bEmpty*/, int /*bNoIter*/) {
    return 0;
  }
  // The non-convergence warning, naming the engine's `reason` when its report gives one: the
  // answers "Show output file" and "Load previous good model"; the second can be checked only
  // when `previousAvailable` is set.
  virtual void NonConvergence(int /*previousAvailable*/, const std::string& /*reason*/, int& showOutput,
                              int& loadPrevious) {
    showOutput = 1;
    loadPrevious = 0;
  }
};

// The services in use (null: the defaults); the caller keeps ownership.
CKorpathServices* GetServices();
void SetServices(CKorpathServices* services);

void ShowMessage(const std::string& text, int kind = kMessageError);
int AskYesNo(const std::string& text);
void OpenDocument(const std::string& path);
int IsDocumentOpen(const std::string& path);
int WriteOpenDiagram(const std::string& path, const std::string& failedRun = {});
int RunServer(const std::string& input, const std::string& output, unsigned kind, int bNoSys, int bEmpty,
              int bNoIter);
void NonConvergence(int previousAvailable, const std::string& reason, int& showOutput, int& loadPrevious);

// Folder of the engines and the dump program, with a trailing "/": $KORWIN32_ENGINE_DIR,
// else the running program's folder.
std::string EngineFolder();

}  // namespace korpath
