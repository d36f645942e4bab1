// Messages, questions, engine folder and document opening of the path library's model
// layer.  With no service installed, messages go to standard error, questions are answered
// No and nothing is opened.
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
};

// The services in use (null: the defaults); the caller keeps ownership.
CKorpathServices* GetServices();
void SetServices(CKorpathServices* services);

void ShowMessage(const std::string& text, int kind = kMessageError);
int AskYesNo(const std::string& text);
void OpenDocument(const std::string& path);

// Folder of the engines and the dump program, with a trailing "/": $KORWIN32_ENGINE_DIR,
// else the running program's folder.
std::string EngineFolder();

}  // namespace korpath
