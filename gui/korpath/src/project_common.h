// Pieces shared by the KORVEL and TALMORE projects and the setup pages.
#pragma once

#include <QString>
#include <cstring>
#include <memory>
#include <string>

#include "koredit/kedit.h"
#include "korapp/app_util.h"
#include "korpath/korstruct.h"

namespace korpath {

inline korapp::CKorAppUtil* App() { return korapp::APPUTIL_GetApp(); }
inline std::string Local(const QString& path) { return path.toStdString(); }

// A fixed text field of the model as a string, and a string into one (cut to its size).
inline QString Fixed(const char* text, size_t n) {
  return QString::fromLatin1(text, static_cast<int>(strnlen(text, n)));
}
template <size_t N>
void Store(char (&dst)[N], const QString& text) {
  const QByteArray b = text.toLatin1();
  const size_t n = static_cast<size_t>(b.size()) < N - 1 ? static_cast<size_t>(b.size()) : N - 1;
  std::memset(dst, 0, N);
  std::memcpy(dst, b.constData(), n);
}

// The model of an open KORVEL or TALMORE project; null for any other document.
std::shared_ptr<CKorstruct> SharedModelOf(korapp::CDocument* doc);

// The document operations of a project of kind 0 (KORVEL) or 1 (TALMORE) over its editor.
bool NewProject(korapp::CDocument& doc, koredit::CKEditView* view, std::shared_ptr<CKorstruct>& model, int kind);
bool OpenProject(korapp::CDocument& doc, koredit::CKEditView* view, std::shared_ptr<CKorstruct>& model,
                 const QString& path, int kind);
bool SaveProject(korapp::CDocument& doc, koredit::CKEditView* view, CKorstruct* model, const QString& path, int kind);
// Removes the working and last-good copies of the system files unless another document of the
// project is still open.
void RemoveCopies(const QString& path, int kind);
// Run of a project of kind 0 or 1: the changed text saved first, then the engine; a run that
// answers 2 or more puts the kind's command file in step.
void RunProject(koredit::CKEditView* view, CKorstruct* model, int kind);
// Initialize: the changed text saved, the system files made from it, the editor reloaded.
void InitialiseProject(koredit::CKEditView* view, CKorstruct* model, int kind);
// Reloads the editor from the file; the document is then unmodified.
void ReloadText(koredit::CKEditView* view, const QString& path);

}  // namespace korpath
