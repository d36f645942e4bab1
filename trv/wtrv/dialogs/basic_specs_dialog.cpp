/*
 * Builds and runs a settings dialog whose controls are found by numeric id and differ with the
 * model kind. The constructor creates the controls, onInitDialog fills them, and onOK collects
 * them into a BasicSpecsChoice for ApplyBasicSpecs. Some clicks change the model at once, so
 * onInitDialog keeps the earlier values of three settings and reject() puts them back. Lookups of
 * controls that depend on the model kind have to allow for null.
 */
#include "dialogs/basic_specs_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "model/common.h"

namespace trv::wtrv {
namespace {

// Indexed by modelType 1 to 5. The blank entry 0 is used when templateOf() does not know the type,
// which keeps the lookup inside the array.
const char* const kTitles[] = {"", "TRV2", "TRV3", "TRVN", "TRVN2", "TXK2"};

struct Labelled {
  int id;
  const char* text;
};

}  // namespace

// Returns 0 for an unknown model type; the constructor also relies on this to choose the blank
// title.
int BasicSpecsDialog::templateOf(int modelType) {
  switch (modelType) {
    case 1: return 2516;
    case 2: return 2517;
    case 3: return 2518;
    case 4: return 2519;
    case 5: return 2548;
    default: return 0;
  }
}

// Creates only the controls that suit the model: covariance structures for multivariate models,
// distributions and residual files for the rest. Values are filled in later by onInitDialog.
BasicSpecsDialog::BasicSpecsDialog(Context& ctx, Services& services, Hooks hooks, QWidget* parent)
    : WtrvDialog(templateOf(ctx.model.modelType),
                 QStringLiteral("Basic Model Specifications - ") +
                     QString::fromLatin1(kTitles[templateOf(ctx.model.modelType) ? ctx.model.modelType : 0]),
                 ctx.prefs, parent),
      ctx_(ctx), services_(services), hooks_(std::move(hooks)) {
  const ModelState& m = ctx.model;
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Puts each button on the next grid row across both columns; the left alignment keeps it from
  // being stretched to the full width.
  auto addButton = [&](int id, const char* text) {
    auto* b = named(id, new QPushButton(QString::fromLatin1(text), this));
    fitToText(b);
    grid->addWidget(b, row++, 0, 1, 2, Qt::AlignLeft);
    return b;
  };
  if (m.isMultivariate) {
    auto* box = new QGroupBox(this);
    auto* v = new QVBoxLayout(box);
    const Labelled radios[] = {{420, "Unrestricted"},
                               {421, "Homogeneous - includes unrestricted (unless skipped)"},
                               {422, "Heterogeneous - includes homogeneous and unrestricted"},
                               {423, "Log-linear - includes homogeneous and unrestricted"},
                               {424, "1st order auto-regressive - includes homogeneous and"}};
    for (const Labelled& r : radios) {
      auto* b = named(r.id, new QRadioButton(QString::fromLatin1(r.text), box));
      v->addWidget(b);
      // The id is copied into the lambda because `r` and the local array are gone by the time the
      // button is clicked.
      connect(b, &QRadioButton::clicked, this, [this, id = r.id] { structureClick(id); });
    }
    grid->addWidget(box, row++, 0, 1, 2);
    grid->addWidget(named(427, new QCheckBox(QStringLiteral("Skip unrestricted"), this)), row++, 0, 1, 2);
    connect(addButton(391, "Predictors of level-1 variance"), &QPushButton::clicked, this, [this] {
      if (ctx_.model.outcomeNode != no_node && hooks_.subDialog) hooks_.subDialog(391);
    });
  } else {
    auto* box = new QGroupBox(this);
    auto* v = new QVBoxLayout(box);
    const Labelled radios[] = {{397, "Normal (Continuous)"},         {398, "Bernoulli  (0 or 1)"},
                               {399, "Binomial (number of trials)"}, {400, "Poisson (constant exposure)"},
                               {401, "Poisson (variable exposure)"}, {402, "Multinomial"},
                               {403, "Ordinal"}};
    for (const Labelled& r : radios) {
      // Cross-classified models get no buttons 402 and 403, so looking these ids up must allow for
      // a missing control.
      if (m.isCrossClassified && r.id >= 402) continue;
      auto* b = named(r.id, new QRadioButton(QString::fromLatin1(r.text), box));
      v->addWidget(b);
      connect(b, &QRadioButton::clicked, this, [this, id = r.id] { distributionClick(id); });
    }
    grid->addWidget(box, row++, 0, 1, 2);
    grid->addWidget(named(392, new QComboBox(this)), row++, 0, 1, 2);
    // Field 169 exists only in this case, which is why later code tests edit(169) before using it.
    if (!m.isCrossClassified) {
      grid->addWidget(new QLabel(QStringLiteral("Number of categories"), this), row, 0);
      grid->addWidget(named(169, new QLineEdit(this)), row++, 1);
    }
    grid->addWidget(named(404, new QCheckBox(QStringLiteral("Over dispersion"), this)), row++, 0, 1, 2);
    if (m.isCrossClassified) {
      // A group box of its own makes these two radio buttons exclusive between themselves, so
      // choosing one does not clear the distribution chosen above.
      auto* z = new QGroupBox(QStringLiteral("Z-structure model"), this);
      auto* zl = new QVBoxLayout(z);
      zl->addWidget(named(468, new QRadioButton(QStringLiteral("Independent"), z)));
      zl->addWidget(named(469, new QRadioButton(QStringLiteral("Cumulative"), z)));
      grid->addWidget(z, row++, 0, 1, 2);
    }
    const bool txk = m.isCrossClassified;
    const Labelled residuals[] = {
        {141, txk ? "Create Level-1 Residual File" : "Level-1 Residual File"},
        {134, txk ? "Create Row Residual File" : "Level-2 Residual File"},
        {389, txk ? "Create Column Residual File" : "Level-3 Residual File"}};
    for (const Labelled& r : residuals) {
      if (r.id == 389 && m.levelCount < 3) continue;
      connect(addButton(r.id, r.text), &QPushButton::clicked, this, [this, id = r.id] { residualButton(id); });
    }
  }
  const Labelled edits[] = {{120, "Title"}, {119, "Output file name"}, {154, "Graph file name"}};
  for (const Labelled& e : edits) {
    grid->addWidget(new QLabel(QString::fromLatin1(e.text), this), row, 0);
    grid->addWidget(named(e.id, new QLineEdit(this)), row++, 1);
  }
  // The same limit as in the command file, where the title is cut to 79 characters.
  edit(120)->setMaxLength(79);
  edit(119)->setMaxLength(259);
  edit(154)->setMaxLength(259);
  auto* ok = named(135, new QPushButton(QStringLiteral("OK"), this));
  auto* cancel = named(2, new QPushButton(QStringLiteral("Cancel"), this));
  QHBoxLayout* commands = addCommandRow(grid);
  commands->addWidget(ok);
  commands->addWidget(cancel);
  connect(ok, &QPushButton::clicked, this, [this] { onOK(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// Returns the first checked id in the range, or 0 if none is checked. Ids without a control are
// passed over, so the full range can be given for any model kind.
int BasicSpecsDialog::checkedOf(int first, int last) const {
  for (int id = first; id <= last; ++id) {
    if (auto* b = button(id); b != nullptr && b->isChecked()) return id;
  }
  return 0;
}

// Remembers the settings that reject() restores, then shows the opening choice. This has to run
// before any click handler changes the model.
void BasicSpecsDialog::onInitDialog() {
  ModelState& m = ctx_.model;
  numit_ = m.settings.numit;
  reModel_ = m.settings.reModel;
  skipUnrestricted_ = m.settings.skipUnrestricted;
  const BasicSpecsChoice c = BasicSpecsOpening(ctx_);
  edit(119)->setText(QString::fromStdString(c.outputFileName));
  edit(154)->setText(QString::fromStdString(c.graphFileName));
  edit(154)->setEnabled(ctx_.prefs.graphFileWanted != 0);
  edit(120)->setText(QString::fromStdString(c.title));
  // The ids are adjacent: 468 for independent and 468 + 1 = 469 for cumulative.
  if (m.isCrossClassified) button(468 + (c.deflection ? 1 : 0))->setChecked(true);
  if (m.isMultivariate) {
    if (auto* b = button(c.reModel)) b->setChecked(true);
    button(427)->setEnabled(c.reModel != 420);
    button(427)->setChecked(c.skipUnrestricted);
    button(391)->setEnabled(c.reModel == 423);
    // The controls used from here on are not created for multivariate models.
    return;
  }
  auto* list = qobject_cast<QComboBox*>(control(392));
  list->addItem(QStringLiteral("None"));
  // Entry 0 is not offered, and of the others only items in state 0 or 3 are.
  for (std::size_t i = 1; i <= static_cast<std::size_t>(m.counts[0]) && i < m.items[0].size(); ++i) {
    const int state = m.items[0][i].state;
    if (state == 0 || state == 3) list->addItem(QString::fromStdString(m.names[0][i].str()).trimmed());
  }
  // findText gives -1 when the name is not in the list; max turns that into 0, the "None" entry.
  list->setCurrentIndex(std::max(list->findText(QString::fromStdString(c.countVariable)), 0));
  list->setEnabled(m.nonlinVarIndex != 0);
  if (QLineEdit* categories = edit(169)) {
    categories->setEnabled(m.distribution == 3);
    if (m.distribution == 3) categories->setText(QString::fromStdString(c.categories));
  }
  button(c.distributionButton)->setChecked(true);
  // Over dispersion can be changed only for distributions 1 and 2, and not while either Laplace
  // option is on.
  const bool laplace = m.settings.laplace6 || m.settings.laplace;
  button(404)->setChecked(c.overDispersion);
  button(404)->setEnabled(!laplace && (m.distribution == 1 || m.distribution == 2));
}

// Enables the fields that belong to the chosen distribution: categories for 402 and 403, the count
// variable for 399 and 401, over dispersion for 398 to 401. The model is then updated right away,
// without waiting for OK.
void BasicSpecsDialog::distributionClick(int id) {
  if (QLineEdit* categories = edit(169)) categories->setEnabled(id == 402 || id == 403);
  control(392)->setEnabled(id == 399 || id == 401);
  button(404)->setEnabled(id >= 398 && id <= 401);
  BasicSpecsDistributionClick(ctx_, id);
}

// Stores the structure in the model at once, so the sub-dialog and the redraw already see the new
// value.
void BasicSpecsDialog::structureClick(int id) {
  RunSettings& s = ctx_.model.settings;
  const int before = s.reModel;
  s.reModel = id;
  button(427)->setEnabled(id != 420);
  // The unrestricted model cannot be skipped when it is the one chosen, so both the setting and
  // the box are cleared.
  if (id == 420) {
    s.skipUnrestricted = 0;
    button(427)->setChecked(false);
  }
  button(391)->setEnabled(id == 423);
  if (id == 423 && hooks_.subDialog) hooks_.subDialog(391);
  // Clicking the structure that is already active causes no redraw.
  if (before != id && hooks_.redraw) hooks_.redraw();
}

void BasicSpecsDialog::reject() {
  RunSettings& s = ctx_.model.settings;
  // Must be compared before the old value is put back, or the change would go unnoticed and the
  // display would keep showing the abandoned structure.
  const bool restructured = s.reModel != reModel_;
  s.numit = numit_;
  s.reModel = reModel_;
  s.skipUnrestricted = skipUnrestricted_;
  done(2);
  if (restructured && hooks_.redraw) hooks_.redraw();
}

// The residual dialogs are opened only once the item tables have been allocated; before that the
// user just gets a message.
void BasicSpecsDialog::residualButton(int id) {
  if (!ctx_.model.itemTablesAllocated) {
    services_.showMessage("You need to create a model first");
    return;
  }
  if (hooks_.subDialog) hooks_.subDialog(id);
}

// Collects the controls, applies them and closes only on success. Controls that do not exist for
// this model kind leave their default or give 0 or false.
void BasicSpecsDialog::onOK() {
  ModelState& m = ctx_.model;
  BasicSpecsChoice c;
  c.overDispersion = button(404) != nullptr && button(404)->isChecked();
  c.outputFileName = edit(119)->text().toStdString();
  c.title = edit(120)->text().toStdString();
  c.graphFileName = edit(154)->text().toStdString();
  c.deflection = button(469) != nullptr && button(469)->isChecked() ? 1 : 0;
  c.reModel = checkedOf(420, 424);
  c.skipUnrestricted = button(427) != nullptr && button(427)->isChecked();
  c.distributionButton = checkedOf(397, 403);
  if (auto* list = qobject_cast<QComboBox*>(control(392))) c.countVariable = list->currentText().toStdString();
  if (QLineEdit* categories = edit(169)) c.categories = categories->text().toStdString();
  // Read before ApplyBasicSpecs, which may change the setting, so that the comparison after it can
  // tell.
  const int skipBefore = m.settings.skipUnrestricted;
  const int categoriesBefore = m.categoryCount;
  const bool range = c.distributionButton == 402 || c.distributionButton == 403;
  // Checked only while the model has no category count yet. Text that is not a whole number counts
  // as 0 and fails. An entry of 2 is enough for multinomial but not for ordinal, which needs 3.
  // Failing moves the selection to Normal on screen, while `c` keeps the choice read earlier.
  if (range && categoriesBefore == 0) {
    const int n = ParseWholeNumber(c.categories).value_or(0);
    if (n < (c.distributionButton == 403 ? 3 : 2) || n > max_categories) button(397)->setChecked(true);
  }
  // On failure the dialog stays open with the entries as they are.
  if (!ApplyBasicSpecs(ctx_, services_, c)) return;
  // For multivariate models structureClick() has already redrawn after a change of structure, so
  // only a changed skip setting needs it here.
  if (!m.isMultivariate || m.settings.skipUnrestricted != skipBefore) {
    if (hooks_.redraw) hooks_.redraw();
  }
  done(1);
}

}  // namespace trv::wtrv
