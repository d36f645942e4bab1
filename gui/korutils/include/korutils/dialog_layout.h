// Button rows and columns of the desktop dialogs: the dialog's own buttons (OK, Cancel, Help,
// Back, Next, Finish, Run) in one row at the bottom right, function buttons in a column beside
// the list or field they act on, every button as wide as its text.  Qt widget helpers (library
// KorUtilsUi).
#pragma once

class QAbstractButton;
class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace korutils {

// A row that keeps its buttons together at its right end; added to the end of `to`.
QHBoxLayout* addCommandRow(QBoxLayout* to);
// The same row placed in `grid` under everything it holds, across all its columns.
QHBoxLayout* addCommandRow(QGridLayout* grid);
// A row of function buttons kept together at its left end, each as wide as its text; added to
// the end of `to`.
QHBoxLayout* addButtonRow(QBoxLayout* to);
// A column that keeps its buttons together at its top, each as wide as the widest of them.
QVBoxLayout* addButtonColumn(QBoxLayout* to);
// Keeps `button` as wide as its text wherever a layout puts it.
void fitToText(QAbstractButton* button);
// Keeps the window `dialog` wide enough for its caption beside the frame's buttons, also after
// the caption changes (a vertical box or grid layout made before it is first shown).
void fitCaption(QWidget* dialog);
// The width that the caption of `dialog` takes in its title bar with the frame's buttons.
int captionWidth(const QWidget* dialog);

}  // namespace korutils
