/*
 * Moves text between a list widget and string variables, reading the list when save is set and
 * refilling it otherwise; a null list leaves both sides untouched.
 */
#include "korutils/list_exchange.h"

#include <QListWidget>

namespace korutils {

void DDX_ListItem(bool save, QListWidget* list, QString& value) {
  if (!list) return;
  if (save) {
    // Zero or several rows give an empty string.
    value = list->count() == 1 ? list->item(0)->text() : QString();
  } else {
    list->clear();
    list->addItem(value);
  }
}

void DDX_ListItems(bool save, QListWidget* list, QStringList& values) {
  if (!list) return;
  if (save) {
    values.clear();
    for (int i = 0; i < list->count(); ++i) values << list->item(i)->text();
  } else {
    list->clear();
    list->addItems(values);
  }
}

}  // namespace korutils
