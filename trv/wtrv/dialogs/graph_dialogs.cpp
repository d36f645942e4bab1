/*
 * Lets the user choose what a graph shows: model and level-1 equations, line and scatter plots,
 * box-whisker plots and confidence intervals. A common base supplies the controls for groups, Z
 * variable and grouping level, split into an add step for the constructor, an init step for
 * onInitDialog() and an accept step for accept(). Choices are written to the shared GraphState,
 * some as lists change and the rest on OK, and ComputeGraphSeries() then works from it. filling_
 * is raised while code sets combo boxes, so that the change handlers ignore it. An accept() that
 * meets a refused choice returns without done(), which keeps the dialog open.
 */
#include "dialogs/graph_dialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>

#include "graph/graph_command.h"
#include "dialogs/transform_dialogs.h"
#include "graph/graph_stats.h"
#include "shell/interaction.h"

namespace trv::wtrv {

namespace {
// List ids per trio (X, Z focus(1), Z focus(2)) and level of the model-graph dialog.
constexpr int list_ids[3][3] = {{167, 172, 380}, {195, 196, 197}, {198, 199, 200}};
// First ids of two runs of Z value boxes, where box i has the id first + i. From 225 up to 231
// there is room for six, so z_value_slots can't exceed that without ids clashing.
constexpr int z1_boxes = 225, z2_boxes = 231;
constexpr int first_slot_button = 1401;

QString nameText(const NameField& f) { return QString::fromStdString(std::string(f.view())); }

// The model's level-1 equation starts with the intercept.
bool level1HasIntercept(const ModelState& m) {
  // Both tests come before the outcome node is used as an index into the pool.
  if (m.outcomeNode == no_node || m.pool.empty()) return false;
  const int first = m.pool[static_cast<std::size_t>(m.outcomeNode)].next;
  // The node after the outcome counts as the intercept when its token and its variable index are
  // both 0.
  return first != no_node && m.pool[static_cast<std::size_t>(first)].token == 0 &&
         m.pool[static_cast<std::size_t>(first)].varIndex == 0;
}

// Gives an empty string when the model has no outcome yet, so the caller needs no check of its
// own.
QString outcomeName(const ModelState& m) {
  if (m.outcomeNode == no_node || m.pool.empty()) return QString();
  return QString::fromStdString(m.pool[static_cast<std::size_t>(m.outcomeNode)].name);
}

// Ids not listed fall to the default title, so a new template needs its own case here.
QString templateTitle(int idd) {
  switch (idd) {
    case 2532: return QStringLiteral("Equation Graphing - Specification");
    case 2277: case 2293: return QStringLiteral("Level-1 equation graphing");
    case 2288: case 2291: case 2296: return QStringLiteral("Choose X and Y variables");
    case 2289: case 2292: return QStringLiteral("Choose Y for box plot");
    default: return QStringLiteral("Level-2 EB/OLS coefficient confidence intervals");
  }
}

}  // namespace

// ---- common parts ----

GraphChoiceDialog::GraphChoiceDialog(int idd, const QString& title, Context& ctx, GraphState& graph,
                                     Services& services, QWidget* parent)
    : WtrvDialog(idd, title, ctx.prefs, parent), ctx_(ctx), g_(graph), services_(services) {}

// Yields null if the control with this id isn't a combo box; callers use the result directly, so
// the id must belong to a list that this dialog has added.
QComboBox* GraphChoiceDialog::combo(int id) const { return qobject_cast<QComboBox*>(control(id)); }

// Takes two grid rows, the label at row and the list at row + 1, so the next block has to start at
// row + 2.
QComboBox* GraphChoiceDialog::addCombo(QGridLayout* grid, int id, const char* label, int row, int column) {
  grid->addWidget(new QLabel(QString::fromLatin1(label), this), row, column);
  auto* box = named(id, new QComboBox(this));
  grid->addWidget(box, row + 1, column);
  return box;
}

QRadioButton* GraphChoiceDialog::addRadio(QGridLayout* grid, int id, const char* text, int row, int column) {
  auto* r = named(id, new QRadioButton(QString::fromLatin1(text), this));
  grid->addWidget(r, row, column);
  return r;
}

// Entry 0 means no choice, and names[0] is skipped, so entry k is names[k]. Stored indexes count
// from 0 without that first entry: an index of 2 is shown as entry 3, hence the + 1 and - 1 in the
// dialogs.
void GraphChoiceDialog::fillVariables(QComboBox* box, int level) {
  const ModelState& m = ctx_.model;
  box->addItem(QStringLiteral("(not chosen)"));
  const NameList& names = m.names[static_cast<std::size_t>(level)];
  // Stops at the shorter of the declared count and the name list, so a count larger than the list
  // can't read past its end.
  for (int k = 1; k <= m.counts[static_cast<std::size_t>(level)] && k < static_cast<int>(names.size()); ++k) {
    box->addItem(nameText(names[static_cast<std::size_t>(k)]));
  }
}

bool GraphChoiceDialog::threeLevels() const { return ctx_.model.levelCount == 3; }

void GraphChoiceDialog::addGroups(QGridLayout* grid, int row) {
  addCombo(grid, 170, "Groups", row, 0);
  grid->addWidget(new QLabel(QStringLiteral("Probability"), this), row, 1);
  grid->addWidget(named(177, new QLineEdit(this)), row + 1, 1);
}

// Entry e of the list stands for group choice 711 + e, so a stored 712 selects entry 1. A value
// outside 711 to 713, which another kind of graph may have left, selects entry 0.
void GraphChoiceDialog::initGroups() {
  QComboBox* box = combo(170);
  box->clear();
  // With three levels the groups counted are the level-2 units, except for kind 17, which counts
  // the top units as a two-level model does.
  const long n = (threeLevels() && g_.graphKind != 17) ? ctx_.mdm.numLevel2Units : ctx_.mdm.numTopUnits;
  for (int id = 711; id <= 713; ++id) {
    QString text = QString::fromStdString(GraphChoiceText(id));
    if (id == 713) text += QStringLiteral(" (n = %1)").arg(n);
    box->addItem(text);
  }
  box->setCurrentIndex(g_.groupChoice >= 711 && g_.groupChoice <= 713 ? g_.groupChoice - 711 : 0);
  // The probability belongs to choice 712 alone; for the other choices the field is left as it is.
  if (g_.groupChoice == 712 && g_.selectionProbability != 0.0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", g_.selectionProbability);
    edit(177)->setText(QString::fromLatin1(buffer));
  }
}

// A false result means the choice was refused, and accept() must then return without closing. An
// index of -1, no current entry, is treated as the first entry.
bool GraphChoiceDialog::acceptGroups() {
  return AcceptGroupChoice(g_, services_, std::max(combo(170)->currentIndex(), 0), edit(177)->text().toStdString());
}

// The lists are connected here while still empty, so filling them later sets off the handlers
// unless filling_ is raised. Fills two grid rows and three columns.
void GraphChoiceDialog::addZLists(QGridLayout* grid, int row) {
  addCombo(grid, 380, "Z focus (level-2)", row, 0);
  addCombo(grid, 270, "Z focus (level-3)", row, 1);
  addCombo(grid, 383, "Z range", row, 2);
  connect(combo(380), &QComboBox::currentIndexChanged, this, [this] { zChanged(1); });
  connect(combo(270), &QComboBox::currentIndexChanged, this, [this] { zChanged(2); });
  connect(combo(383), &QComboBox::currentIndexChanged, this, [this] {
    // Entry 0 stores 714 and entry 1 stores 715, but only when a Z is chosen and it has more than
    // two values.
    if (!filling_ && g_.zIndex >= 0 && g_.zTwoValued == 0) g_.zRange = 714 + std::max(combo(383)->currentIndex(), 0);
  });
}

// Raises filling_ itself and leaves it false, so a caller that goes on setting lists afterwards
// has to raise it again.
void GraphChoiceDialog::initZLists() {
  filling_ = true;
  fillVariables(combo(380), 1);
  if (threeLevels()) fillVariables(combo(270), 2);
  else combo(270)->addItem(QStringLiteral("(not chosen)"));
  combo(270)->setEnabled(threeLevels());
  for (int id : {714, 715}) combo(383)->addItem(QString::fromStdString(GraphChoiceText(id)));
  // zLevel says which of the two lists holds the stored Z; the other stays at "(not chosen)". An
  // index beyond the list is ignored.
  if (g_.zIndex >= 0 && (g_.zLevel == 1 || g_.zLevel == 2)) {
    QComboBox* box = combo(g_.zLevel == 1 ? 380 : 270);
    if (g_.zIndex + 1 < box->count()) box->setCurrentIndex(g_.zIndex + 1);
  }
  combo(383)->setCurrentIndex(g_.zRange == 715 ? 1 : 0);
  combo(383)->setEnabled(g_.zRange != 0);
  filling_ = false;
}

// Only one Z can be in use, so a choice in one list sets the other back to entry 0. Raising
// filling_ keeps that reset from calling this method again for the other level and wiping out the
// choice just made.
void GraphChoiceDialog::zChanged(int level) {
  if (filling_) return;
  filling_ = true;
  combo(level == 1 ? 270 : 380)->setCurrentIndex(0);
  const int entry = combo(level == 1 ? 380 : 270)->currentIndex();
  // The stored Z is updated by this call, and its result tells whether a range can be chosen.
  combo(383)->setEnabled(DataGraphZChanged(g_, level, entry, combo(383)->currentIndex()));
  filling_ = false;
}

void GraphChoiceDialog::acceptZ() { AcceptDataGraphZ(g_, combo(383)->currentIndex()); }

// Remembers the first id for initGrouping() and acceptGrouping(), so it must run before them.
// Callers pass 184 or 146 because some dialogs already use 184 and 185 for other radios.
void GraphChoiceDialog::addGrouping(QGridLayout* grid, int first, int row) {
  groupingId_ = first;
  auto* group = new QButtonGroup(this);
  group->addButton(addRadio(grid, first, "Group at level-2", row, 0));
  group->addButton(addRadio(grid, first + 1, "Group at level-3", row, 1));
}

// Both radios show the stored level but can be changed only in a three-level model, where there is
// a choice to make.
void GraphChoiceDialog::initGrouping() {
  button(groupingId_ + (g_.groupAtLevel3 == 1 ? 1 : 0))->setChecked(true);
  for (int id : {groupingId_, groupingId_ + 1}) button(id)->setEnabled(threeLevels());
}

void GraphChoiceDialog::acceptGrouping() { g_.groupAtLevel3 = button(groupingId_ + 1)->isChecked() ? 1 : 0; }

void GraphChoiceDialog::addButtons(QGridLayout* grid, int row, int okId, bool cancel) {
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(named(okId, new QPushButton(QStringLiteral("OK"), this)), QDialogButtonBox::AcceptRole);
  if (cancel) {
    buttons->addButton(named(2, new QPushButton(QStringLiteral("Cancel"), this)), QDialogButtonBox::RejectRole);
  }
  // accept() is virtual, so this reaches the accept() of the dialog on screen, which checks the
  // choices and decides whether to close.
  connect(buttons, &QDialogButtonBox::accepted, this, &GraphChoiceDialog::accept);
  // Cancel skips the accept step but ends with the same result, 1, as a completed OK.
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(1); });
  grid->addWidget(buttons, row, 0, 1, std::max(grid->columnCount(), 3));
}

// ---- model graphs and level-1 equation graphs ----

EquationGraphingDialog::EquationGraphingDialog(Context& ctx, GraphState& graph, Services& services, Interaction& ui,
                                               QWidget* parent)
    : GraphChoiceDialog(GraphChoiceTemplate(graph.graphKind == 2 ? 2 : 1, ctx.model.levelCount),
                        templateTitle(GraphChoiceTemplate(graph.graphKind == 2 ? 2 : 1, ctx.model.levelCount)), ctx,
                        graph, services, parent),
      ui_(ui) {
  // Kind 2 gets a single X list and the shared blocks. Other kinds get a table of nine lists, one
  // column per focus and one list per level, with range lists and value boxes below. The slot and
  // settings buttons follow in both cases, from the row each branch leaves behind.
  auto* grid = new QGridLayout(this);
  int row = 0;
  if (g_.graphKind != 2) {
    const char* titles[] = {"X focus", "Z focus(1)", "Z focus(2)"};
    const char* levels[] = {"Level-1", "Level-2", "Level-3"};
    for (int trio = 0; trio < 3; ++trio) {
      grid->addWidget(new QLabel(QString::fromLatin1(titles[trio]), this), 0, trio);
      for (int level = 0; level < 3; ++level) {
        // Label and list alternate down the column: level index 2 has its label in row 5 and its
        // list in row 6, which keeps row 8 free for the range lists.
        grid->addWidget(new QLabel(QString::fromLatin1(levels[level]), this), 1 + 2 * level, trio);
        auto* box = named(list_ids[trio][level], new QComboBox(this));
        grid->addWidget(box, 2 + 2 * level, trio);
        connect(box, &QComboBox::currentIndexChanged, this, [this, trio, level] { listChanged(trio, level); });
      }
    }
    const int rangeIds[] = {170, 175, 383};
    for (int trio = 0; trio < 3; ++trio) {
      auto* box = named(rangeIds[trio], new QComboBox(this));
      grid->addWidget(box, 8, trio);
      // A trio of -1 reports that a range changed and not one of the variable lists.
      connect(box, &QComboBox::currentIndexChanged, this, [this] { listChanged(-1, 0); });
    }
    for (int i = 0; i < 2 * z_value_slots; ++i) {
      // One loop covers both runs. For i = z_value_slots + 2 the id is 231 + 2 = 233, and the box
      // lands in row 11, column 2, beside box 227 of the first run.
      auto* e = named((i < z_value_slots ? z1_boxes : z2_boxes - z_value_slots) + i, new QLineEdit(this));
      e->setEnabled(false);
      grid->addWidget(e, 9 + i % z_value_slots, 1 + i / z_value_slots);
    }
    row = 15;
  } else {
    auto* x = addCombo(grid, 167, "X focus (level-1)", 0, 0);
    connect(x, &QComboBox::currentIndexChanged, this, [this] { listChanged(0, 0); });
    addGroups(grid, 2);
    addZLists(grid, 4);
    addGrouping(grid, 184, 6);
    row = 7;
  }
  // The slot buttons say what they hold; the label says what they are for.
  grid->addWidget(new QLabel(QStringLiteral("Transformed terms (interaction, power, square root, natural log, "
                                            "categorical variable):"),
                             this),
                  row++, 0, 1, 3);
  // Three buttons to a row: slot 4 goes in the second row, middle column. The row += 2 that
  // follows leaves space for two such rows.
  for (int slot = 0; slot < transform_slot_count; ++slot) {
    auto* b = named(first_slot_button + slot, new QPushButton(QString::number(slot + 1), this));
    fitToText(b);
    grid->addWidget(b, row + slot / 3, slot % 3, Qt::AlignLeft);
    connect(b, &QPushButton::clicked, this, [this, slot] { slotButton(slot); });
  }
  row += 2;
  auto* ranges = named(157, new QPushButton(QStringLiteral("Range/Titles/Color"), this));
  auto* other = named(118, new QPushButton(QStringLiteral("Other settings"), this));
  fitToText(ranges);
  fitToText(other);
  grid->addWidget(ranges, row, 0, Qt::AlignLeft);
  grid->addWidget(other, row, 1, Qt::AlignLeft);
  connect(ranges, &QPushButton::clicked, this, [this] {
    // The settings dialog works on the same GraphState, and onInitDialog() has to fill it before
    // it is run.
    RangeTitlesColorDialog dlg(ctx_, g_, this);
    dlg.onInitDialog();
    ui_.runModal(dlg);
  });
  connect(other, &QPushButton::clicked, this, [this] {
    OtherGraphSettingsDialog dlg(ctx_, g_, this);
    dlg.onInitDialog();
    ui_.runModal(dlg);
  });
  addButtons(grid, row + 1, 1, true);
}

// Shows the stored choices. filling_ stays raised while the lists are filled and preset, because
// listChanged() would otherwise read half-filled lists and overwrite the stored foci.
void EquationGraphingDialog::onInitDialog() {
  g_.plotStyle = 3;
  filling_ = true;
  if (g_.graphKind != 2) {
    for (int level = 0; level < 3; ++level) {
      const GraphVarList& list = g_.lists[static_cast<std::size_t>(level)];
      for (int trio = 0; trio < 3; ++trio) {
        QComboBox* box = combo(list_ids[trio][level]);
        box->addItem(QStringLiteral("(not chosen)"));
        for (int i = 0; i < list.count; ++i) box->addItem(nameText(list.names[static_cast<std::size_t>(i)]));
        // A list with no variables, or for a level the model lacks, keeps its "(not chosen)" entry
        // but can't be opened.
        box->setEnabled(list.count > 0 && level < ctx_.model.levelCount);
      }
    }
    for (int id = 700; id <= 704; ++id) combo(170)->addItem(QString::fromStdString(GraphChoiceText(id)));
    combo(170)->setCurrentIndex(g_.groupChoice >= 700 && g_.groupChoice <= 704 ? g_.groupChoice - 700 : 0);
    // Reopened from a graph window: the foci chosen before.
    const int foci[3][2] = {{g_.xLevel, g_.xIndex}, {g_.yLevel, g_.yIndex}, {g_.zLevel, g_.zIndex}};
    for (int trio = 0; trio < 3; ++trio) {
      const int level = foci[trio][0], index = foci[trio][1];
      // A negative level or index means that this focus isn't chosen, so its lists stay at entry
      // 0.
      if (level < 0 || level > 2 || index < 0) continue;
      QComboBox* box = combo(list_ids[trio][level]);
      if (index + 1 < box->count()) box->setCurrentIndex(index + 1);
      // Keeps the remembered entries in step with the lists, since later changes are judged
      // against them.
      lists_.entries[static_cast<std::size_t>(trio)][static_cast<std::size_t>(level)] = box->currentIndex();
    }
    // An X with two values leaves no range to choose; listChanged() applies the same rule after
    // each change.
    combo(170)->setEnabled(g_.xTwoValued == 0);
    if (g_.yLevel >= 0) fillRangeList(0);
    if (g_.zLevel >= 0) fillRangeList(1);
  } else {
    const GraphVarList& list = g_.lists[0];
    combo(167)->addItem(QStringLiteral("(not chosen)"));
    for (int i = 0; i < list.count; ++i) combo(167)->addItem(nameText(list.names[static_cast<std::size_t>(i)]));
    if (g_.xLevel == 0 && g_.xIndex >= 0 && g_.xIndex < list.count) combo(167)->setCurrentIndex(g_.xIndex + 1);
    initGroups();
    filling_ = false;
    initZLists();
    // Three-level models start with pagination 2, unless openPagination says otherwise.
    if (threeLevels() && g_.openPagination == 0) g_.pagination = 2;
    initGrouping();
  }
  refreshSlotButtons();
  filling_ = false;
}

// Shows each slot's content on its button. An empty slot, one with a negative level, reads "add a
// term" in normal type; slot index 1 holding kind 2 reads "2: power" in bold.
void EquationGraphingDialog::refreshSlotButtons() {
  for (int slot = 0; slot < transform_slot_count; ++slot) {
    QWidget* b = control(first_slot_button + slot);
    QFont f = b->font();
    f.setBold(g_.transformSlots[static_cast<std::size_t>(slot)].level >= 0);
    b->setFont(f);
    static const char* const kinds[] = {"", "interaction", "power", "square root", "natural log", "categorical"};
    // The variable is looked up only for a filled slot, and a null result is shown like an empty
    // one.
    const GraphVariable* v = g_.transformSlots[static_cast<std::size_t>(slot)].level >= 0
                                 ? GraphVarOf(g_, g_.transformSlots[static_cast<std::size_t>(slot)])
                                 : nullptr;
    const int kind = v != nullptr ? v->transformKind : 0;
    static_cast<QPushButton*>(b)->setText(QStringLiteral("%1: %2").arg(slot + 1).arg(
        kind >= 1 && kind <= 5 ? QString::fromLatin1(kinds[kind]) : QStringLiteral("add a term")));
  }
}

// A slot that already holds a term of kind 1 to 5 opens that kind's dialog directly; otherwise a
// menu asks for the kind first. An X must be chosen before either.
void EquationGraphingDialog::slotButton(int slot) {
  if (g_.xLevel == -1) {
    services_.showMessage("You must at least choose the x-axis first.");
    return;
  }
  const GraphVariable* v = GraphVarOf(g_, g_.transformSlots[static_cast<std::size_t>(slot)]);
  int kind = v != nullptr ? v->transformKind : 0;
  if (kind < 1 || kind > 5) {
    const int chosen = ui_.popup({PopupItem{462, QStringLiteral("define categorical variable"), g_.categoricalLevel != -1},
                                  PopupItem{458, QStringLiteral("interaction"), false},
                                  PopupItem{459, QStringLiteral("power of x/z"), false},
                                  PopupItem{460, QStringLiteral("square root"), false},
                                  PopupItem{461, QStringLiteral("natural log"), false}});
    // 0 means the menu was closed without a choice.
    if (chosen == 0) return;
    if (chosen == 458 && g_.xLevel != g_.yLevel && g_.xLevel != g_.zLevel) {
      services_.showMessage("You need to have one of the Z's at the same level as the X to use this.");
      return;
    }
    // Turns menu ids into kinds: 458 to 461 become 1 to 4, and 462 becomes 5. The kinds must match
    // the order of the names in refreshSlotButtons().
    kind = chosen == 462 ? 5 : chosen - 457;
  }
  if (kind == 5) {
    CategoricalVariableDialog dlg(slot, ctx_, g_, services_, this);
    dlg.onInitDialog();
    // This dialog may already have closed itself while initialising, and then it must not be run.
    if (!dlg.isClosed()) ui_.runModal(dlg);
  } else {
    TransformationDialog dlg(static_cast<TransformDialog>(kind), slot, ctx_, g_, services_, this);
    dlg.onInitDialog();
    ui_.runModal(dlg);
  }
  refreshSlotButtons();
}

// Rebuilds the range list and value boxes of one Z focus: 0 is Z focus(1), kept in the y fields of
// the state, and 1 is Z focus(2), kept in the z fields. Callers hold filling_ raised, since
// clearing and refilling the list would otherwise call listChanged().
void EquationGraphingDialog::fillRangeList(int focus) {
  QComboBox* box = combo(focus == 0 ? 175 : 383);
  const int level = focus == 0 ? g_.yLevel : g_.zLevel;
  box->clear();
  const int first = focus == 0 ? z1_boxes : z2_boxes;
  if (level < 0) {
    for (int i = 0; i < z_value_slots; ++i) control(first + i)->setEnabled(false);
    return;
  }
  const FocusRangeList list = FillFocusRangeList(g_, focus);
  for (int id : list.ids) box->addItem(QString::fromStdString(GraphChoiceText(id)));
  box->setCurrentIndex(list.selected);
  for (int i = 0; i < z_value_slots; ++i) {
    auto* e = qobject_cast<QLineEdit*>(control(first + i));
    // Only the first enabledBoxes boxes can be edited, but every box gets its text, which replaces
    // what an earlier range left there.
    e->setEnabled(i < list.enabledBoxes);
    e->setText(QString::fromStdString(list.boxTexts[static_cast<std::size_t>(i)]));
  }
}

void EquationGraphingDialog::listChanged(int trio, int level) {
  if (filling_) return;
  if (g_.graphKind == 2) {
    const int entry = combo(167)->currentIndex();
    const GraphVarList& list = g_.lists[0];
    // Entry 3 gives index 2 at level 0. Entry 0 gives level -1, which slotButton() and accept()
    // take as no X.
    g_.xLevel = entry > 0 ? 0 : -1;
    g_.xIndex = entry - 1;
    g_.xTwoValued = entry > 0 && entry <= list.count ? list.vars[static_cast<std::size_t>(entry - 1)].twoValued : 0;
    g_.groupChoice = 711 + std::max(combo(170)->currentIndex(), 0);
    return;
  }
  // The nine lists and the ranges are read into lists_, ModelGraphSelectionChanged() settles what
  // the change means for the others, and the result is written back. Without filling_, that
  // writing back would call this method again.
  filling_ = true;
  for (int t = 0; t < 3; ++t) {
    for (int l = 0; l < 3; ++l) {
      lists_.entries[static_cast<std::size_t>(t)][static_cast<std::size_t>(l)] = combo(list_ids[t][l])->currentIndex();
    }
  }
  lists_.xRange = std::max(combo(170)->currentIndex(), 0);
  // An empty range list is passed as -1, which keeps it apart from a first entry being selected.
  lists_.z1Range = combo(175)->count() > 0 ? combo(175)->currentIndex() : -1;
  lists_.z2Range = combo(383)->count() > 0 ? combo(383)->currentIndex() : -1;
  ModelGraphSelectionChanged(g_, lists_, trio, level, ctx_.model.levelCount);
  for (int t = 0; t < 3; ++t) {
    for (int l = 0; l < 3; ++l) {
      combo(list_ids[t][l])->setCurrentIndex(lists_.entries[static_cast<std::size_t>(t)][static_cast<std::size_t>(l)]);
    }
  }
  combo(170)->setEnabled(g_.xTwoValued == 0);
  // The ranges on offer depend on the chosen foci, so both lists are rebuilt after the state has
  // been updated.
  fillRangeList(0);
  fillRangeList(1);
  filling_ = false;
}

void EquationGraphingDialog::accept() {
  if (g_.graphKind == 2) {
    // the level-1 equations are drawn against an X: without one there is nothing to draw
    if (g_.xLevel < 0) {
      services_.showMessage("You have to choose a variable for the X axis!");
      return;
    }
    // The group choice can be refused, so it is settled before the Z and grouping choices are
    // stored.
    if (!acceptGroups()) return;
    acceptZ();
    acceptGrouping();
    ComputeGraphSeries(ctx_, g_, services_);
    done(1);
    return;
  }
  std::array<std::string, z_value_slots> z1, z2;
  for (int i = 0; i < z_value_slots; ++i) {
    z1[static_cast<std::size_t>(i)] = edit(z1_boxes + i)->text().toStdString();
    z2[static_cast<std::size_t>(i)] = edit(z2_boxes + i)->text().toStdString();
  }
  if (!AcceptModelGraphChoices(g_, services_, z1, z2)) {
    // The refusal may have dropped the second Z focus from the state. Its three lists and its
    // range list are cleared to match, with the handlers held off.
    if (g_.zLevel < 0) {
      filling_ = true;
      for (int id : {198, 199, 200}) combo(id)->setCurrentIndex(0);
      combo(383)->clear();
      filling_ = false;
    }
    return;
  }
  // Without an X there is no series to compute, but the dialog still closes.
  if (g_.xLevel >= 0) ComputeGraphSeries(ctx_, g_, services_);
  done(1);
}

// ---- line and scatter plots ----

ChooseXYDialog::ChooseXYDialog(Context& ctx, GraphState& graph, Services& services, QWidget* parent)
    : GraphChoiceDialog(GraphChoiceTemplate(graph.graphKind, ctx.model.levelCount),
                        templateTitle(GraphChoiceTemplate(graph.graphKind, ctx.model.levelCount)), ctx, graph,
                        services, parent) {
  auto* grid = new QGridLayout(this);
  addCombo(grid, 167, "X-axis", 0, 0);
  addCombo(grid, 172, "Y-axis", 0, 1);
  addZLists(grid, 2);
  addGroups(grid, 4);
  // All these radios have the same parent, so each set needs its own button group; otherwise
  // choosing a plot style would uncheck the line kind or the pagination.
  auto* style = new QButtonGroup(this);
  style->addButton(addRadio(grid, 225, "Scatter plot", 6, 0));
  style->addButton(addRadio(grid, 226, "Line/marker plot", 6, 1));
  style->addButton(addRadio(grid, 227, "Line plot", 6, 2));
  auto* line = new QButtonGroup(this);
  line->addButton(addRadio(grid, 112, "Straight line", 7, 0));
  line->addButton(addRadio(grid, 113, "Cubic interpolation line", 7, 1));
  // The kind of line belongs to line plots: it is offered while "Line plot" is chosen.
  for (int id : {225, 226, 227}) {
    connect(button(id), &QAbstractButton::toggled, this, [this] {
      button(112)->setEnabled(button(227)->isChecked());
      button(113)->setEnabled(button(227)->isChecked());
    });
  }
  auto* pages = new QButtonGroup(this);
  pages->addButton(addRadio(grid, 260, "All groups on same graph", 8, 0));
  pages->addButton(addRadio(grid, 261, "1 graph/group, multiple/page", 8, 1));
  pages->addButton(addRadio(grid, 262, "1 graph/group, 1/page", 8, 2));
  for (int id : {260, 261, 262}) {
    // Uses clicked, which setChecked() doesn't emit, so presetting a radio in onInitDialog()
    // leaves the grouping alone.
    connect(button(id), &QAbstractButton::clicked, this, [this, id] { paginationClicked(id); });
  }
  addGrouping(grid, 184, 9);
  addButtons(grid, 10, 135, true);
}

// For kind 16 the axes are fixed, predicted values against the outcome, so each list has one
// disabled entry. For other kinds both lists offer the level-1 variables and show the stored pair.
void ChooseXYDialog::onInitDialog() {
  filling_ = true;
  if (g_.graphKind == 16) {
    combo(167)->addItem(QStringLiteral("Pred. val."));
    combo(172)->addItem(outcomeName(ctx_.model));
    combo(167)->setEnabled(false);
    combo(172)->setEnabled(false);
  } else {
    fillVariables(combo(167), 0);
    fillVariables(combo(172), 0);
    if (g_.xIndex >= 0 && g_.xIndex + 1 < combo(167)->count()) combo(167)->setCurrentIndex(g_.xIndex + 1);
    if (g_.yIndex >= 0 && g_.yIndex + 1 < combo(172)->count()) combo(172)->setCurrentIndex(g_.yIndex + 1);
  }
  filling_ = false;
  initZLists();
  initGroups();
  button(g_.plotStyle == 5 ? 225 : g_.plotStyle == 4 ? 226 : 227)->setChecked(true);
  button(g_.lineKind == 2 ? 113 : 112)->setChecked(true);
  button(112)->setEnabled(button(227)->isChecked());
  button(113)->setEnabled(button(227)->isChecked());
  if (threeLevels() && g_.openPagination == 0) g_.pagination = 2;
  button(g_.pagination == 2 ? 261 : g_.pagination == 3 ? 262 : 260)->setChecked(true);
  initGrouping();
  // setChecked() above emitted no click, so the grouping that goes with "All groups on same graph"
  // is applied by hand. It comes after initGrouping(), which would enable the grouping radios
  // again.
  if (threeLevels() && g_.pagination == 1) paginationClicked(260);
}

// Links pagination to grouping in three-level models: all groups on one graph (260) fixes grouping
// at level-2, while either of the others selects level-3 and lets the user change it.
void ChooseXYDialog::paginationClicked(int id) {
  if (!threeLevels()) return;
  button(id == 260 ? 184 : 185)->setChecked(true);
  button(184)->setEnabled(id != 260);
  button(185)->setEnabled(id != 260);
}

void ChooseXYDialog::accept() {
  if (!acceptGroups()) return;
  if (g_.graphKind == 16) {
    // Neither axis is a variable from the lists here, so both indexes are -1.
    g_.xLevel = g_.yLevel = 0;
    g_.xIndex = g_.yIndex = -1;
  } else if (!AcceptXYChoice(g_, services_, combo(167)->currentIndex(), combo(172)->currentIndex())) {
    return;
  }
  g_.plotStyle = button(225)->isChecked() ? 5 : button(226)->isChecked() ? 4 : 3;
  // The line kind applies to plot style 3 only; for the other styles the stored kind is kept for
  // the next time.
  if (g_.plotStyle == 3) g_.lineKind = button(113)->isChecked() ? 2 : 1;
  g_.pagination = button(261)->isChecked() ? 2 : button(262)->isChecked() ? 3 : 1;
  // From here on nothing can be refused. The remaining choices must all be stored before
  // ComputeGraphSeries() reads them.
  acceptZ();
  acceptGrouping();
  ComputeGraphSeries(ctx_, g_, services_);
  done(1);
}

// ---- box-whisker plots ----

ChooseBoxPlotDialog::ChooseBoxPlotDialog(Context& ctx, GraphState& graph, Services& services, QWidget* parent)
    : GraphChoiceDialog(GraphChoiceTemplate(graph.graphKind, ctx.model.levelCount),
                        templateTitle(GraphChoiceTemplate(graph.graphKind, ctx.model.levelCount)), ctx, graph,
                        services, parent) {
  auto* grid = new QGridLayout(this);
  addCombo(grid, 167, "Y-axis", 0, 0);
  auto* sort = new QButtonGroup(this);
  sort->addButton(addRadio(grid, 184, "original order", 2, 0));
  sort->addButton(addRadio(grid, 185, "median", 2, 1));
  addZLists(grid, 3);
  addGroups(grid, 5);
  // Starts at 146 because the sort radios of this dialog already use 184 and 185.
  addGrouping(grid, 146, 7);
  addButtons(grid, 8, 135, true);
}

// Kind 15 plots the level-1 residual, so its list is fixed. The variable labelled Y-axis is kept
// in the x fields of the state, which is why xIndex presets it.
void ChooseBoxPlotDialog::onInitDialog() {
  filling_ = true;
  if (g_.graphKind == 15) {
    combo(167)->addItem(QStringLiteral("Level-1 residual"));
    combo(167)->setEnabled(false);
  } else {
    fillVariables(combo(167), 0);
    if (g_.xIndex >= 0 && g_.xIndex + 1 < combo(167)->count()) combo(167)->setCurrentIndex(g_.xIndex + 1);
  }
  filling_ = false;
  button(g_.sortByMedian == 1 ? 185 : 184)->setChecked(true);
  initZLists();
  initGroups();
  // This dialog offers no pagination choice, so a three-level model gets 2 each time.
  if (threeLevels()) g_.pagination = 2;
  initGrouping();
}

// Groups and variable can each be refused and leave the dialog open; sort order, Z and grouping
// are stored only after both have passed.
void ChooseBoxPlotDialog::accept() {
  if (!acceptGroups()) return;
  if (g_.graphKind == 15) {
    g_.xTwoValued = 0;
    g_.xLevel = 0;
  } else if (!AcceptBoxPlotChoice(g_, services_, combo(167)->currentIndex())) {
    return;
  }
  g_.sortByMedian = button(185)->isChecked() ? 1 : 0;
  acceptZ();
  acceptGrouping();
  ComputeGraphSeries(ctx_, g_, services_);
  done(1);
}

// ---- confidence intervals ----

ConfidenceIntervalsDialog::ConfidenceIntervalsDialog(Context& ctx, GraphState& graph, Services& services,
                                                     Interaction& ui, QWidget* parent)
    : GraphChoiceDialog(GraphChoiceTemplate(17, ctx.model.levelCount),
                        templateTitle(GraphChoiceTemplate(17, ctx.model.levelCount)), ctx, graph, services, parent),
      ui_(ui) {
  auto* grid = new QGridLayout(this);
  addCombo(grid, 167, "Level-1 coefficient", 0, 0);
  auto* sort = new QButtonGroup(this);
  sort->addButton(addRadio(grid, 395, "original order", 2, 0));
  sort->addButton(addRadio(grid, 396, "median", 2, 1));
  auto* residual = new QButtonGroup(this);
  residual->addButton(addRadio(grid, 184, "EB residual", 3, 0));
  residual->addButton(addRadio(grid, 185, "OLS residual", 3, 1));
  addZLists(grid, 4);
  addGroups(grid, 6);
  addGrouping(grid, 146, 8);
  auto* ranges = named(157, new QPushButton(QStringLiteral("Range/Titles/Color"), this));
  fitToText(ranges);
  grid->addWidget(ranges, 9, 0, Qt::AlignLeft);
  connect(ranges, &QPushButton::clicked, this, [this] {
    RangeTitlesColorDialog dlg(ctx_, g_, this);
    dlg.onInitDialog();
    ui_.runModal(dlg);
  });
  // Passes false for cancel, so this dialog has no Cancel button.
  addButtons(grid, 10, 1, false);
}

void ConfidenceIntervalsDialog::onInitDialog() {
  g_.plotStyle = 7;
  filling_ = true;
  QComboBox* box = combo(167);
  // The intercept, if the level-1 equation has one, comes first. This list has no "(not chosen)"
  // entry, so the stored index is the entry number itself, without the shift by one used in the
  // other dialogs.
  if (level1HasIntercept(ctx_.model) && !ctx_.model.names[0].empty()) box->addItem(nameText(ctx_.model.names[0][0]));
  const GraphVarList& list = g_.lists[0];
  for (int i = 0; i < list.count; ++i) box->addItem(nameText(list.names[static_cast<std::size_t>(i)]));
  if (g_.xIndex >= 0 && g_.xIndex < box->count()) box->setCurrentIndex(g_.xIndex);
  filling_ = false;
  button(g_.sortByMedian == 1 ? 396 : 395)->setChecked(true);
  button(g_.residualType == 2 ? 185 : 184)->setChecked(true);
  initZLists();
  initGroups();
  // Set from the number of levels alone, since the dialog has no control for it.
  g_.pagination = threeLevels() ? 2 : 1;
  initGrouping();
}

void ConfidenceIntervalsDialog::accept() {
  if (!acceptGroups()) return;
  g_.xTwoValued = 0;
  const int entry = combo(167)->currentIndex();
  // A combo box reports -1 when it has no current entry, as it does when the model gave it no
  // coefficients to list.
  if (entry < 0) {
    services_.showMessage("Hmm. Unable to get selection");
    return;
  }
  g_.xLevel = 0;
  g_.xIndex = entry;
  g_.sortByMedian = button(396)->isChecked() ? 1 : 0;
  g_.residualType = button(185)->isChecked() ? 2 : 1;
  acceptZ();
  acceptGrouping();
  ComputeGraphSeries(ctx_, g_, services_);
  done(1);
}

}  // namespace trv::wtrv
