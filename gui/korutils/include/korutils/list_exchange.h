// Dialog data exchange between a list box and one string or a list of strings (KorUtilsUi).
#pragma once

#include <QString>
#include <QStringList>

class QListWidget;

namespace korutils {

// Saving: the text of the list's only entry, or the empty string when it has not exactly one.
// Loading: the list holds `value` as its only entry (also an empty one).
void DDX_ListItem(bool save, QListWidget* list, QString& value);
// Saving: every entry in list order.  Loading: the list holds the strings in order.
void DDX_ListItems(bool save, QListWidget* list, QStringList& values);

}  // namespace korutils
