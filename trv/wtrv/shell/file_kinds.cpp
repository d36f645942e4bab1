/*
 * Maps a numeric file kind to a chooser's title, filter and default extension, runs the chooser
 * through Interaction and checks the answer. chooseFileName looks the kind up in kKinds and turns
 * the bar-separated filter into Qt's form with qtFilter. startDirectory moves only after the
 * length check, so a cancelled or refused choice leaves it alone.
 */
#include "shell/file_kinds.h"

#include <QStringList>

#include "model/common.h"
#include "shell/interaction.h"

namespace trv::wtrv {

namespace {

struct FileKind {
  int kind;
  const char* name;
  const char* extension;
  const char* filter;  // pairs of description and pattern, each ended by "|"
};

const FileKind kKinds[] = {
    {300, "MDM File", "mdm", "SSM/MDM files(*.ssm;*.mdm)|*.ssm;*.mdm|All Files|*.*|"},
    {301, "Command File", "trv", "Command files(*.trv;*.nvq)|*.trv;*.nvq|All Files|*.*|"},
    {302, "MDM Template File", "mdmt", "MDM template files(*.mdmt)|*.mdmt|All Files|*.*|"},
    {303, "ASCII Data File", "dat", "ASCII Raw Data(*.dat)|*.dat|All Files|*.*|"},
    {307, "Data File", "", "DBMSCOPY indata(indata*.dll)|INDATA*.dll|All Files|*.*|"},
    {308, "Data File", "", "WTRV graph files(*.geq)|*.geq|All Files|*.*|"},
    {309, "Data File", "", "Stat/Transfer statrn32.dll|statrn32.dll|All Files|*.*|"},
    {2000, "Data File", "", "SPSS/Windows files(*.SAV)|*.SAV|All Files|*.*|"},
    {2001, "Data File", "", "SAS 5 transport files(*.SSP)|*.SSP|All Files|*.*|"},
    {2002, "Data File", "", "SYSTAT files(*.SYS;*.SYD)|*.SYS;*.SYD|All Files|*.*|"},
    {2003, "Data File", "", "Stata files(*.dta)|*.dta|All Files|*.*|"},
    {2004, "Data File", "", "Anything else (Stat/Transfer)"},
    {2005, "Data File", "", "Anything else (DBMSCOPY)"},
};

// "Text|*.a;*.b|..." as a Qt filter "Text (*.a *.A *.b *.B);;...".
QString qtFilter(const char* filter) {
  const QStringList parts = QString::fromLatin1(filter).split(QLatin1Char('|'), Qt::SkipEmptyParts);
  // A text without a pattern, such as that of kind 2004, gives an empty filter.
  if (parts.size() < 2) return QString();
  QStringList out;
  // Parts alternate between description and pattern: "MDM template files(*.mdmt)|*.mdmt|All
  // Files|*.*|" splits into four and gives two filters.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    // Each pattern in both letter cases.
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      for (const QString& p : {pattern.toLower(), pattern.toUpper()}) {
        // "*.*" is the same in both cases and is listed once.
        if (!patterns.contains(p)) patterns << p;
      }
    }
    out << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return out.join(QStringLiteral(";;"));
}

}  // namespace

QString chooseFileName(Context& ctx, Services& services, Interaction& ui, bool save, int kind) {
  const FileKind* k = nullptr;
  for (const FileKind& f : kKinds) {
    if (f.kind == kind) k = &f;
  }
  // An unknown kind opens no chooser and reads like a cancel.
  if (k == nullptr) return QString();
  const QString title = QString::fromLatin1(save ? "Save " : "Open ") + QString::fromLatin1(k->name);
  QString path = ui.chooseFile(save, title, qtFilter(k->filter), QString::fromStdString(ctx.model.startDirectory),
                               QString::fromLatin1(k->extension));
  if (path.isEmpty()) return path;
  // Only the base name is searched for a dot, so one in a folder name does not count: "/a.b/run"
  // saved as kind 301 becomes "/a.b/run.trv".
  if (save && *k->extension && BaseNameOf(path.toStdString()).find('.') == std::string::npos) {
    path += QLatin1Char('.') + QString::fromLatin1(k->extension);
  }
  if (PathTooLong(services, path.toStdString())) return QString();
  ctx.model.startDirectory = DirectoryOf(path.toStdString());
  return path;
}

}  // namespace trv::wtrv
