/*
 * Builds four modal dialogs that edit the GraphState they hold by reference. Each constructor
 * creates its controls and tags them with numeric ids through `named()`; later code finds them
 * again by id alone. `onInitDialog` loads the state into the controls, and `accept` reads them
 * back and closes with 1. Variables pass through the controls as display names and are turned back
 * into references by `FindGraphVariable`. The transformation and categorical dialogs hand their
 * texts to an Accept function and stay open when it returns false, while the two settings dialogs
 * close on every OK.
 */
#include "dialogs/transform_dialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

namespace trv::wtrv {

namespace {

// Row 0 of the variable combos. The accept handlers treat a current index of 0 or less as no
// choice and pass an empty string, so this entry has to stay first.
const char* const not_chosen = "(not chosen)";

QString text(const std::string& s) { return QString::fromStdString(s); }

QString transformTitle(TransformDialog d) {
  switch (d) {
    case TransformDialog::Interaction: return QStringLiteral("transformation/interaction - interaction");
    case TransformDialog::Power: return QStringLiteral("Transformation/interaction - power");
    case TransformDialog::SquareRoot: return QStringLiteral("transformation/interaction - square root");
    default: return QStringLiteral("transformation/interaction - natural log");
  }
}

// OK and Cancel (2) at `row` of the grid; Cancel closes with 1 and stores nothing.
void addOkCancel(WtrvDialog* dialog, QGridLayout* grid, int row, QPushButton* ok, QPushButton* cancel) {
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel, QDialogButtonBox::RejectRole);
  // `QDialog::accept` is virtual, so connecting the base member still reaches the private override
  // of the dialog at hand.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  // The OK paths also end in `done(1)`, so the result code does not tell OK from Cancel; a caller
  // has to look at the state instead.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, [dialog] { dialog->done(1); });
  // The width is read from the grid as it stands, so the call belongs after the other widgets are
  // added: the interaction grid gives 5 columns, while a two-column grid is widened to a span of
  // 3.
  grid->addWidget(buttons, row, 0, 1, std::max(grid->columnCount(), 3));
}

// The group limits exclusivity to its own members. Radio buttons that share a parent would
// otherwise exclude each other across unrelated questions, as the dialog is the parent of them
// all.
QRadioButton* radio(QButtonGroup* group, QRadioButton* r) {
  group->addButton(r);
  return r;
}

}  // namespace

// The id is computed from the enumerator's value, so reordering the enumerators changes the
// template ids and with them the dialogs' object names.
int TransformTemplate(TransformDialog d) { return 2552 + static_cast<int>(d); }

// ---- interaction, power, square root, natural log ----

TransformationDialog::TransformationDialog(TransformDialog kind, int slot, Context& ctx, GraphState& graph,
                                           Services& services, QWidget* parent)
    : WtrvDialog(TransformTemplate(kind), transformTitle(kind), ctx.prefs, parent),
      kind_(kind),
      slot_(slot),
      g_(graph),
      services_(services) {
  auto* grid = new QGridLayout(this);
  grid->addWidget(named(195, new QComboBox(this)), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("="), this), 0, 1);
  // Ids 196 and 197 change type with the kind. For an interaction 196 is a disabled line edit and
  // 197 a combo; otherwise 196 is a combo and 197 exists for Power alone, as a line edit. Code
  // must test `kind_` before it calls `edit()` or `combo()`, because the wrong one casts to null.
  if (kind == TransformDialog::Interaction) {
    auto* x = named(196, new QLineEdit(this));
    x->setEnabled(false);
    grid->addWidget(x, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("*"), this), 0, 3);
    grid->addWidget(named(197, new QComboBox(this)), 0, 4);
  } else {
    grid->addWidget(named(196, new QComboBox(this)), 0, 2);
    if (kind == TransformDialog::Power) {
      grid->addWidget(new QLabel(QStringLiteral("to the power of"), this), 0, 3);
      grid->addWidget(named(197, new QLineEdit(this)), 0, 4);
    }
  }
  connect(combo(195), &QComboBox::currentIndexChanged, this, [this] { variableChanged(); });
  addOkCancel(this, grid, 1, named(1, new QPushButton(QStringLiteral("OK"), this)),
              named(2, new QPushButton(QStringLiteral("Cancel"), this)));
}

QComboBox* TransformationDialog::combo(int id) const { return qobject_cast<QComboBox*>(control(id)); }

// Fills the variable combo and preselects what `OpenTransformDialog` returns for this slot; a
// negative level there means no selection and leaves the placeholder current.
void TransformationDialog::onInitDialog() {
  const GraphVarRef selected = OpenTransformDialog(g_, kind_, slot_);
  QComboBox* box = combo(195);
  // The first `addItem` and the later `setCurrentIndex` would each fire the change handler.
  // Signals stay blocked and `variableChanged` is called once by hand when the combo is complete.
  const QSignalBlocker block(box);
  box->addItem(QString::fromLatin1(not_chosen));
  for (GraphVarRef r : TransformCandidates(g_)) box->addItem(text(GraphVarName(g_, r)));
  const int at = selected.level >= 0 ? box->findText(text(GraphVarName(g_, selected))) : 0;
  // `findText` gives -1 for a name that is not among the candidates; the dialog then falls back to
  // row 0, the placeholder.
  box->setCurrentIndex(std::max(at, 0));
  variableChanged();
  if (kind_ == TransformDialog::Power && selected.level >= 0) {
    if (const GraphVariable* v = GraphVarOf(g_, selected)) edit(197)->setText(QString::number(static_cast<long>(v->exponent)));
  }
}

// Rebuilds the controls that depend on the chosen variable. They are emptied before the lookup
// result is tested, so a name that does not resolve leaves no old foci behind for `accept` to
// read.
void TransformationDialog::variableChanged() {
  const GraphVarRef r = FindGraphVariable(g_, combo(195)->currentText().toStdString());
  const bool interaction = kind_ == TransformDialog::Interaction;
  QComboBox* foci = combo(interaction ? 197 : 196);
  foci->clear();
  if (interaction) edit(196)->clear();
  if (r.level < 0) return;
  if (interaction) edit(196)->setText(text(GraphVarName(g_, GraphVarRef{g_.xLevel, g_.xIndex})));
  for (GraphVarRef f : FociAtLevel(g_, r.level, interaction)) foci->addItem(text(GraphVarName(g_, f)));
}

// Passes the choices on as plain text; the exponent is not parsed here. When `AcceptTransform`
// returns false nothing closes, and the user can correct the entries.
void TransformationDialog::accept() {
  const std::string chosen = combo(195)->currentIndex() <= 0 ? std::string() : combo(195)->currentText().toStdString();
  const std::string focus = combo(kind_ == TransformDialog::Interaction ? 197 : 196)->currentText().toStdString();
  const std::string exponent = kind_ == TransformDialog::Power ? edit(197)->text().toStdString() : std::string();
  if (AcceptTransform(g_, services_, kind_, slot_, chosen, focus, exponent)) done(1);
}

// ---- the categorical variable ----

CategoricalVariableDialog::CategoricalVariableDialog(int slot, Context& ctx, GraphState& graph, Services& services,
                                                     QWidget* parent)
    : WtrvDialog(2557, QStringLiteral("Define categorical variable"), ctx.prefs, parent),
      slot_(slot),
      g_(graph),
      services_(services) {
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Name reference category"), this), 0, 0);
  grid->addWidget(named(120, new QLineEdit(this)), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Category name"), this), 1, 0);
  grid->addWidget(named(198, new QLineEdit(this)), 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Choose first category member from foci"), this), 2, 0);
  grid->addWidget(named(197, new QComboBox(this)), 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Possible choices"), this), 3, 0);
  grid->addWidget(new QLabel(QStringLiteral("Category members"), this), 3, 1);
  grid->addWidget(named(195, new QListWidget(this)), 4, 0);
  grid->addWidget(named(196, new QListWidget(this)), 4, 1);
  grid->addWidget(new QLabel(QStringLiteral("Double-click to move variables between columns"), this), 5, 0, 1, 2);
  connect(qobject_cast<QComboBox*>(control(197)), &QComboBox::currentIndexChanged, this,
          [this] { firstMemberChanged(); });
  connect(list(195), &QListWidget::itemDoubleClicked, this, [this] { move(list(195), list(196)); });
  connect(list(196), &QListWidget::itemDoubleClicked, this, [this] { move(list(196), list(195)); });
  // OK carries id 135 here, not 1 as in the other dialogs, so code that looks the button up by id
  // must allow for that.
  addOkCancel(this, grid, 6, named(135, new QPushButton(QStringLiteral("OK"), this)),
              named(2, new QPushButton(QStringLiteral("Cancel"), this)));
}

QListWidget* CategoricalVariableDialog::list(int id) const { return qobject_cast<QListWidget*>(control(id)); }

void CategoricalVariableDialog::onInitDialog() {
  // For graph kind 2 the dialog closes itself before any control is filled. `done` sets the base's
  // closed flag, which can be read even though the dialog was not shown.
  if (g_.graphKind == 2) {
    done(1);
    return;
  }
  if (!g_.referenceCategoryName.empty()) edit(120)->setText(text(g_.referenceCategoryName));
  if (!g_.categoryName.empty()) edit(198)->setText(text(g_.categoryName));
  auto* first = qobject_cast<QComboBox*>(control(197));
  // Without the blocker, `setCurrentIndex` below would run `firstMemberChanged`, which puts every
  // other variable into list 195, and the loop at the end would then add them a second time.
  const QSignalBlocker block(first);
  first->addItem(QString::fromLatin1(not_chosen));
  for (GraphVarRef f : {GraphVarRef{g_.xLevel, g_.xIndex}, GraphVarRef{g_.yLevel, g_.yIndex}, GraphVarRef{g_.zLevel, g_.zIndex}}) {
    if (f.level >= 0 && f.index >= 0) first->addItem(text(GraphVarName(g_, f)));
  }
  // In `categoricalMembers` entry 1 is the first member and the further members start at entry 2.
  // Fewer than two entries therefore means there is no earlier definition to restore.
  if (g_.categoricalLevel < 0 || g_.categoricalMembers.size() < 2) return;
  const int head = g_.categoricalMembers[1];
  first->setCurrentIndex(std::max(first->findText(text(GraphVarName(g_, GraphVarRef{g_.categoricalLevel, head}))), 0));
  const GraphVarList& vars = g_.lists[static_cast<std::size_t>(g_.categoricalLevel)];
  for (int i = 0; i < vars.count; ++i) {
    if (i == head) continue;
    // The search skips entries 0 and 1. With first member 3, further members 0 and 4 and five
    // variables, 0 and 4 go to the members list and 1 and 2 to the possible choices, while 3
    // itself appears in neither.
    const bool member = std::find(g_.categoricalMembers.begin() + 2, g_.categoricalMembers.end(), i) !=
                        g_.categoricalMembers.end();
    list(member ? 196 : 195)->addItem(text(GraphVarName(g_, GraphVarRef{g_.categoricalLevel, i})));
  }
}

// A new first member starts the definition afresh: members moved earlier are dropped, since they
// may belong to another level. With variable 1 of four chosen, 0, 2 and 3 become the possible
// choices.
void CategoricalVariableDialog::firstMemberChanged() {
  list(195)->clear();
  list(196)->clear();
  const GraphVarRef head = FindGraphVariable(g_, qobject_cast<QComboBox*>(control(197))->currentText().toStdString());
  if (head.level < 0) return;
  for (int i = 0; i < g_.lists[static_cast<std::size_t>(head.level)].count; ++i) {
    if (i != head.index) list(195)->addItem(text(GraphVarName(g_, GraphVarRef{head.level, i})));
  }
}

void CategoricalVariableDialog::move(QListWidget* from, QListWidget* to) {
  QListWidgetItem* item = from->currentItem();
  if (item == nullptr) return;
  // `takeItem` detaches the item and gives up its ownership, and `addItem` hands it to the other
  // list, so the item is neither copied nor left without an owner.
  to->addItem(from->takeItem(from->row(item)));
}

void CategoricalVariableDialog::accept() {
  auto* first = qobject_cast<QComboBox*>(control(197));
  const std::string head = first->currentIndex() <= 0 ? std::string() : first->currentText().toStdString();
  std::vector<std::string> members;
  // Members go out in the order of the right-hand list, which is the order the user moved them in.
  // The first member is not among them, as neither list contains it, and is passed on its own.
  for (int i = 0; i < list(196)->count(); ++i) members.push_back(list(196)->item(i)->text().toStdString());
  if (AcceptCategorical(g_, services_, slot_, edit(120)->text().toStdString(), edit(198)->text().toStdString(), head,
                        members)) {
    done(1);
  }
}

// ---- ranges, titles and colour ----

RangeTitlesColorDialog::RangeTitlesColorDialog(Context& ctx, GraphState& graph, QWidget* parent)
    : WtrvDialog(2552, QStringLiteral("Select Range/Titles/Color"), ctx.prefs, parent), g_(graph) {
  auto* grid = new QGridLayout(this);
  auto* colour = new QButtonGroup(this);
  grid->addWidget(radio(colour, named(184, new QRadioButton(QStringLiteral("Color"), this))), 0, 0);
  grid->addWidget(radio(colour, named(185, new QRadioButton(QStringLiteral("B/W"), this))), 0, 1);
  // The ids 454 to 457 must stay consecutive and in this order, because loading and storing
  // address `userRange[i]` through id 454 + i.
  const struct {
    int id;
    const char* label;
  } edits[] = {{454, "Minimum X"}, {455, "Maximum X"},     {456, "Minimum Y"}, {457, "Maximum Y"},
               {432, "X-axis legend"}, {433, "Y-axis legend"}, {120, "Graph title"}};
  // Row 0 holds the radio buttons. The seven edits take rows 1 to 7, which leaves `row` at 8 for
  // the OK and Cancel row.
  int row = 1;
  for (const auto& e : edits) {
    grid->addWidget(new QLabel(QString::fromLatin1(e.label), this), row, 0);
    grid->addWidget(named(e.id, new QLineEdit(this)), row++, 1);
  }
  addOkCancel(this, grid, row, named(1, new QPushButton(QStringLiteral("OK"), this)),
              named(2, new QPushButton(QStringLiteral("Cancel"), this)));
}

void RangeTitlesColorDialog::onInitDialog() {
  button(g_.screenColour == 2 ? 185 : 184)->setChecked(true);
  // Even positions are the minima (454 and 456) and odd ones the maxima. The flag passed here has
  // to match the one given to `ParseUserRange` in `accept`, so that a value is read as it was
  // written.
  for (int i = 0; i < 4; ++i) edit(454 + i)->setText(text(UserRangeText(g_.userRange[static_cast<std::size_t>(i)], i % 2 == 0)));
  edit(432)->setText(text(g_.xAxisTitle));
  edit(433)->setText(text(g_.yAxisTitle));
  edit(120)->setText(text(g_.graphTitle));
}

void RangeTitlesColorDialog::accept() {
  g_.screenColour = button(184)->isChecked() ? 1 : 2;
  for (int i = 0; i < 4; ++i) {
    g_.userRange[static_cast<std::size_t>(i)] = ParseUserRange(edit(454 + i)->text().toStdString(), i % 2 == 0);
  }
  g_.xAxisTitle = GraphTitleText(edit(432)->text().toStdString());
  g_.yAxisTitle = GraphTitleText(edit(433)->text().toStdString());
  g_.graphTitle = GraphTitleText(edit(120)->text().toStdString());
  done(1);
}

// ---- other graph settings ----

OtherGraphSettingsDialog::OtherGraphSettingsDialog(Context& ctx, GraphState& graph, QWidget* parent)
    : WtrvDialog(2558, QStringLiteral("Other Graph Settings"), ctx.prefs, parent), ctx_(ctx), g_(graph) {
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("For continuous X"), this), 0, 0);
  // Three separate groups, one for each question, let one button be checked in each.
  auto* smooth = new QButtonGroup(this);
  grid->addWidget(radio(smooth, named(112, new QRadioButton(QStringLiteral("Rough"), this))), 1, 0);
  grid->addWidget(radio(smooth, named(113, new QRadioButton(QStringLiteral("Smooth"), this))), 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Predictors not in the graph"), this), 2, 0);
  auto* hold = new QButtonGroup(this);
  grid->addWidget(radio(hold, named(115, new QRadioButton(QStringLiteral("hold constant at mean"), this))), 3, 0);
  grid->addWidget(radio(hold, named(116, new QRadioButton(QStringLiteral("hold constant at zero"), this))), 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("Use fixed effects from:"), this), 4, 0);
  auto* source = new QButtonGroup(this);
  grid->addWidget(
      radio(source, named(225, new QRadioButton(QStringLiteral("PQL estimates for the unit-specific model"), this))), 5,
      0, 1, 2);
  grid->addWidget(radio(source, named(226, new QRadioButton(QStringLiteral("Population-average estimates"), this))), 6,
                  0, 1, 2);
  grid->addWidget(
      radio(source, named(227, new QRadioButton(QStringLiteral("Laplace estimates for the unit-specific model"), this))),
      7, 0, 1, 2);
  addOkCancel(this, grid, 8, named(1, new QPushButton(QStringLiteral("OK"), this)),
              named(2, new QPushButton(QStringLiteral("Cancel"), this)));
}

void OtherGraphSettingsDialog::onInitDialog() {
  const ModelState& m = ctx_.model;
  button(g_.smoothX == 1 ? 113 : 112)->setChecked(true);
  button(g_.holdAtZero == 1 ? 116 : 115)->setChecked(true);
  // With both Laplace settings at 0 that choice is greyed, and a stored 2 is moved to 0 first so
  // that the disabled button does not end up checked. The change is made in the graph state
  // itself, not just in the display.
  if (m.settings.laplace6 == 0 && m.settings.laplace == 0) {
    button(227)->setEnabled(false);
    if (g_.fixedEffectSource == 2) g_.fixedEffectSource = 0;
  }
  // Ids 225 to 227 stand for sources 0 to 2 in order; the clamp keeps a stored value outside that
  // range from addressing another control.
  button(225 + std::clamp(g_.fixedEffectSource, 0, 2))->setChecked(true);
  if (m.distribution == 0 || m.distribution == 3) {
    for (int id : {225, 226, 227}) button(id)->setEnabled(false);
  }
  // Has to follow the disabling above: with heterogeneous level-1 variance the first two buttons
  // get new captions and become usable again, even for distributions 0 and 3.
  if (m.settings.heteroL1Var != 0) {
    button(225)->setText(QStringLiteral("Heterogeneous"));
    button(226)->setText(QStringLiteral("Homogeneous"));
    button(225)->setEnabled(true);
    button(226)->setEnabled(true);
  }
  if (g_.graphKind == 2 && m.distribution != 0) button(226)->setEnabled(false);
}

void OtherGraphSettingsDialog::accept() {
  // Reads the checked state and not the enabled one, so a greyed but checked button still counts.
  // Source 0 is what remains when neither 227 nor 226 is checked.
  const int source = button(227)->isChecked() ? 2 : button(226)->isChecked() ? 1 : 0;
  AcceptOtherGraphSettings(g_, button(113)->isChecked() ? 1 : 0, button(116)->isChecked() ? 1 : 0, source);
  done(1);
}

}  // namespace trv::wtrv
