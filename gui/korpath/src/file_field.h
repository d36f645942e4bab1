// A file name put into a fixed field of the model's records (which the system files keep at
// their sizes): whole, or named relative to the project's folder when only that fits;
// otherwise refused with a message naming the limit.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <cstring>

#include "korapp/services.h"

namespace korpath {

// The name `text` as the field of N bytes can hold it, or an empty string (after the message).
template <size_t N>
QString FileNameForField(const QString& text, const QString& project) {
  constexpr int kMost = static_cast<int>(N) - 1;
  QString name = text;
  if (name.toLatin1().size() > kMost && !project.isEmpty() && QFileInfo(name).isAbsolute()) {
    const QString relative = QFileInfo(project).absoluteDir().relativeFilePath(QFileInfo(name).absoluteFilePath());
    if (!relative.startsWith("..")) name = relative;
  }
  if (name.toLatin1().size() <= kMost && QString::fromLatin1(name.toLatin1()) == name) return name;
  korapp::AfxMessageBox(QString("The file name\n%1\nhas %2 characters; a model keeps file names of at most %3 "
                                "Latin-1 characters.  Choose a file in the project's folder or at a shorter path.")
                            .arg(text)
                            .arg(text.size())
                            .arg(kMost),
                        korapp::kButtonsOk, korapp::kIconWarning);
  return {};
}

// Stores a file name whole into the field; false (nothing stored, after the message) when it
// cannot be held.  An empty name clears the field.
template <size_t N>
bool StoreFileName(char (&dst)[N], const QString& text, const QString& project) {
  const QString name = text.isEmpty() ? text : FileNameForField<N>(text, project);
  if (name.isEmpty() && !text.isEmpty()) return false;
  const QByteArray b = name.toLatin1();
  std::memset(dst, 0, N);
  std::memcpy(dst, b.constData(), static_cast<size_t>(b.size()));
  return true;
}

}  // namespace korpath
