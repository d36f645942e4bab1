/*
 * Runs the dialogs that choose a model type, fill in an MDM template and start the engine that
 * makes the MDM file from it. The two main dialogs, one for text data and one for
 * statistics-package files, edit a MakeMdmState: readFields moves the controls into it, the
 * template functions read or write it, and the show methods refill the controls. Starting a build
 * raises statsPending; while it is up, Done reports on the build instead of closing, and viewing
 * the statistics lowers it. The label, variable and missing-data dialogs edit the same state and
 * run modally on top.
 */
#include "dialogs/make_mdm_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "dialogs/dialogs.h"
#include "mdm/package_headers.h"
#include "model/model_state.h"
#include "shell/interaction.h"

namespace trv::wtrv {

namespace {

// Variable v sits on page v / 24 at row v % 24, so variable 50 is the third row of the third page.
// Control ids are computed from the row, which limits this number: a 26th row would give 1299 + 2
// * 25 = 1349, where the ids of the third role begin.
constexpr int names_per_page = 24;
// Entry k of each id array belongs to s_.levels[k], so the arrays must keep the same order, and
// the loops over them stop at four levels.
const int kFileEdits[] = {168, 173, 381, 271};
const int kCountEdits[] = {169, 174, 382, 272};
const int kFormatEdits[] = {170, 175, 383, 273};
const int kBrowse[] = {166, 171, 379, 269};
// Three entries only; the constructor indexes this array under k < 3.
const int kLabels[] = {167, 172, 380};

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string text(QLineEdit* e) { return e->text().trimmed().toStdString(); }

// Types 1 and 3, and numbers outside the list, take the default template.
int makeMdmIdd(int modelType) {
  switch (modelType) {
    case 2: case 4: return 2511;
    case 5: return 2544;
    case 6: return 2545;
    default: return 2512;
  }
}

// A button as wide as its text.
QPushButton* pushButton(QWidget* parent, const char* label) {
  auto* b = new QPushButton(QString::fromLatin1(label), parent);
  WtrvDialog::fitToText(b);
  return b;
}

// Writes the dialog's state to WTRV's own copy beside the user's template,
// which stays as it is, and starts the engine of the model type on the copy.
void startBuild(const Context& ctx, MakeMdmState& s, Services& services, const MakeMdmHooks& hooks) {
  // An empty name means that no copy was written: nothing is started and statsPending keeps its
  // value, so Done still behaves as before the click.
  const std::string copy = WriteBuildTemplate(ctx.model, s, services);
  if (copy.empty()) return;
  const int type = ctx.model.modelType;
  // The path found for this model type comes first; without one the bare engine name of the type
  // is run.
  std::string engine = ctx.model.enginePaths[static_cast<std::size_t>(type)];
  if (engine.empty()) engine = modelTypeInfo(type).engine;
  hooks.runProgram(engine, {QStringLiteral("-w"), QStringLiteral("-r"), q(copy)}, false);
  // The flag goes up as soon as the run has been requested; what became of the build is asked only
  // at Done, through hooks.build.
  s.statsPending = 1;
}

// The editor on the engine's statistics file, which the folder may hold in any letter case.
void openStats(const Context& ctx, MakeMdmState& s, const MakeMdmHooks& hooks) {
  const QString wanted = q(StatsFileName(ctx.model.modelType));
  QString found = wanted;
  // The exact name is tried first. Otherwise the current directory is searched, and if no file
  // matches there either, the editor still gets the expected name.
  if (!QFileInfo::exists(wanted)) {
    for (const QString& name : QDir::current().entryList(QDir::Files)) {
      if (name.compare(wanted, Qt::CaseInsensitive) == 0) found = name;
    }
  }
  hooks.runEditor(found.toStdString(), false);
  // Opening the statistics counts as having examined them, so the next Done closes the dialog at
  // once.
  s.statsPending = 0;
}

// "Open mdmt file": a template chosen and read; false when none was read.
bool openChosenTemplate(const Context& ctx, MakeMdmState& s, Services& services, const MakeMdmHooks& hooks,
                        QLineEdit* shown) {
  // The old name goes before the chooser opens, so a cancelled choice also leaves the state
  // without a template, and the next "Make MDM" asks for a name first.
  s.templateName.clear();
  const QString path = hooks.chooseFile(false, 302);
  shown->setText(path);
  if (path.isEmpty()) return false;
  // The name is stored before the read because the reader is handed only the model, the state and
  // the services; a failed read takes it back.
  s.templateName = path.toStdString();
  if (ReadMdmTemplate(ctx.model, s, services)) return true;
  s.templateName.clear();
  return false;
}

const char* const save_template_first =
    "You need to save the MDM template (.mdmt file) that the MDM file is made from: choose its name now.";

const char* const stats_first =
    "Please examine the .STS file first! (Clicking \"Done\" again will exit the create mdm screen.)";

// "Done" after a build: the advice to examine the statistics file, or, when the engine stopped,
// that it stopped and why (the last lines it wrote on its console).
void afterBuild(const MakeMdmHooks& hooks, Services& services, const std::string& mdm) {
  // The build hook is optional; without it a default MdmBuild is judged.
  const MdmBuild b = hooks.build ? hooks.build() : MdmBuild{};
  if (b.state != MdmBuild::Stopped) {
    services.showMessage(stats_first);
    return;
  }
  std::string text = b.engine + " stopped without making the MDM file" + (mdm.empty() ? "" : " " + mdm);
  if (b.console.empty()) {
    services.showMessage(text + "; the Runs pane shows its messages.");
    return;
  }
  text += ":";
  // the last lines it wrote
  bool level1Missing = false;
  // Shows six lines at most: with 10 console lines it starts at index 4, with 6 or fewer at 0. The
  // size is tested before subtracting because it is unsigned, and 3 - 6 would wrap to a huge
  // index. The l1missing: marker is looked for in these shown lines only.
  for (std::size_t i = b.console.size() > 6 ? b.console.size() - 6 : 0; i < b.console.size(); ++i) {
    text += "\n" + b.console[i];
    level1Missing = level1Missing || b.console[i].find("l1missing:") != std::string::npos;
  }
  // the template line the engine names is this dialog's answer
  if (level1Missing)
    text += "\nHere: answer \"Missing Data?\" Yes (l1missing:y) in this dialog, or remove the missing values.";
  services.showMessage(text);
}

// An MDM file is opened after "Done" unless the last build stopped without it.
bool buildStopped(const MakeMdmHooks& hooks) { return hooks.build && hooks.build().state == MdmBuild::Stopped; }

}  // namespace

// Each radio id is 194 plus the model type, so 195 stands for type 1 and 199 for type 5. The two
// methods below depend on this sum, so a new radio must keep to it.
SelectMdmTypeDialog::SelectMdmTypeDialog(Context& ctx, QWidget* parent)
    : WtrvDialog(2510, QStringLiteral("Select MDM type"), ctx.prefs, parent), ctx_(ctx) {
  auto* layout = new QVBoxLayout(this);
  struct Group {
    const char* title;
    std::vector<std::pair<int, const char*>> radios;
  } groups[] = {{"Nested Models", {{195, "TRV2"}, {196, "TRV3"}}},
                {"Multivariate Models", {{197, "TRVN"}, {198, "TRVN2"}}},
                {"Cross-classified Models", {{199, "TXK2"}}}};
  // Qt makes radio buttons exclude each other among children of one parent, so all five share this
  // widget although their titles divide them into three groups.
  auto* radios = new QWidget(this);  // one exclusive group
  auto* radioLayout = new QVBoxLayout(radios);
  for (const Group& g : groups) {
    radioLayout->addWidget(new QLabel(QString::fromLatin1(g.title), radios));
    for (const auto& [id, label] : g.radios) radioLayout->addWidget(named(id, new QRadioButton(label, radios)));
  }
  layout->addWidget(radios);
  auto* ok = named(135, pushButton(this, "OK"));
  auto* cancel = named(2, pushButton(this, "Cancel"));
  QHBoxLayout* commands = addCommandRow(layout);
  commands->addWidget(ok);
  commands->addWidget(cancel);
  connect(ok, &QPushButton::clicked, this, [this] { onOK(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// Offers a type only when its engine path is known. The current type is preselected under the same
// condition, so the dialog can open with no radio checked.
void SelectMdmTypeDialog::onInitDialog() {
  const ModelState& m = ctx_.model;
  for (int type = 1; type <= 5; ++type) {
    const bool found = !m.enginePaths[static_cast<std::size_t>(type)].empty();
    button(194 + type)->setEnabled(found);
    if (found && type == m.modelType) button(194 + type)->setChecked(true);
  }
}

// With no radio checked the model type stays as it is, but the level id flags are still set to
// their defaults and the dialog ends with 1. The flags come after the type because their function
// gets only the context and has to find the new type there.
void SelectMdmTypeDialog::onOK() {
  for (int type = 1; type <= 5; ++type) {
    if (button(194 + type)->isChecked()) SetModelType(ctx_, type);
  }
  SetDefaultLevelIdFlags(ctx_);
  done(1);
}

// Qt sends Escape and the window's close button through reject() as well, so they end with 2 like
// the Cancel button.
void SelectMdmTypeDialog::reject() { done(2); }

// The dialog number, the title, the level blocks and the nesting group are all settled here from
// the model type, so a change of type needs a new dialog. Each control gets an id through named(),
// and the other methods find it by that id.
MakeMdmAsciiDialog::MakeMdmAsciiDialog(Context& ctx, MakeMdmState& state, Services& services, Interaction& ui,
                                       MakeMdmHooks hooks, QWidget* parent)
    : WtrvDialog(makeMdmIdd(ctx.model.modelType),
                 QStringLiteral("Make MDM - ") + QString::fromLatin1(modelTypeInfo(ctx.model.modelType).word).toUpper(),
                 ctx.prefs, parent),
      ctx_(ctx), s_(state), services_(services), ui_(ui), hooks_(std::move(hooks)) {
  const ModelState& m = ctx.model;
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Label and edit share a grid row: the label is placed at the current row, and the counter moves
  // on only with the edit.
  auto addEdit = [&](int id, const QString& label, bool readOnly = false) {
    grid->addWidget(new QLabel(label, this), row, 0);
    auto* e = named(id, new QLineEdit(this));
    e->setReadOnly(readOnly);
    grid->addWidget(e, row++, 1);
  };
  addEdit(176, QStringLiteral("MDM template file"), true);
  grid->addWidget(named(432, new QLabel(QStringLiteral("MDM File Name (you will want to use a .mdm suffix)"), this)),
                  row++, 0, 1, 2);
  addEdit(158, QStringLiteral("MDM file"));
  // Types 5 and 6 name their levels by row, column and cluster instead of by number.
  const bool txk = m.modelType == 5 || m.modelType == 6;
  static const char* const trvLevels[] = {"Level-1", "Level-2", "Level-3", "Level-4"};
  static const char* const txkLevels[] = {"Level-1", "Row-level", "Column-level", "Cluster-level"};
  // The caption and id arrays have four entries, hence the second bound.
  for (int k = 0; k < m.levelCount && k < 4; ++k) {
    const QString level = QString::fromLatin1(txk ? txkLevels[k] : trvLevels[k]);
    grid->addWidget(new QLabel(level + QStringLiteral(" Specification"), this), row++, 0, 1, 2);
    auto* browse = named(kBrowse[k], pushButton(this, "Browse"));
    grid->addWidget(browse, row, 0, Qt::AlignLeft);
    grid->addWidget(named(kFileEdits[k], new QLineEdit(this)), row++, 1);
    addEdit(kCountEdits[k], QStringLiteral("Number of Variables"));
    addEdit(kFormatEdits[k], QStringLiteral("Data format"));
    connect(browse, &QPushButton::clicked, this, [this, k] { this->browse(k); });
    if (k < 3) {
      auto* labels = named(kLabels[k], pushButton(this, "Labels"));
      grid->addWidget(labels, row++, 0, Qt::AlignLeft);
      connect(labels, &QPushButton::clicked, this, [this, k] { this->labels(k); });
    } else {
      grid->addWidget(named(270, pushButton(this, "Labels")), row++, 0, Qt::AlignLeft);
    }
  }
  auto* missing = named(262, pushButton(this, "Missing Data"));
  grid->addWidget(missing, row++, 0, Qt::AlignLeft);
  // The dialog is made anew on each click and filled by an explicit onInitDialog between
  // construction and runModal, so it shows the state of that moment. The label and variable
  // dialogs are opened in the same order.
  connect(missing, &QPushButton::clicked, this, [this] {
    MissingDataDialog dlg(s_, services_, ctx_.prefs, this);
    dlg.onInitDialog();
    ui_.runModal(dlg);
  });
  // Radios 184 and 185 exist for model type 1 only, so code that looks them up elsewhere in this
  // class first makes the same test.
  if (m.modelType == 1) {
    auto* nesting = new QGroupBox(QStringLiteral("Nesting of input data"), this);
    auto* nestLayout = new QVBoxLayout(nesting);
    nestLayout->addWidget(named(184, new QRadioButton(QStringLiteral("persons within groups"), nesting)));
    nestLayout->addWidget(named(185, new QRadioButton(QStringLiteral("measures within persons"), nesting)));
    grid->addWidget(nesting, row++, 0, 1, 2);
  }
  struct Button {
    int id;
    const char* label;
    void (MakeMdmAsciiDialog::*action)();
  } buttons[] = {{179, "Open mdmt file", &MakeMdmAsciiDialog::openTemplate},
                 {186, "Save mdmt file", &MakeMdmAsciiDialog::saveTemplate},
                 {152, "Edit mdmt file", &MakeMdmAsciiDialog::editTemplate},
                 {157, "Make MDM", &MakeMdmAsciiDialog::makeMdm},
                 {139, "Check Stats", &MakeMdmAsciiDialog::checkStats}};
  for (const Button& b : buttons) {
    auto* w = named(b.id, pushButton(this, b.label));
    grid->addWidget(w, row++, 0, Qt::AlignLeft);
    // The member pointer is copied because the lambda outlives the local button table.
    const auto action = b.action;
    connect(w, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
  }
  auto* doneButton = named(2, pushButton(this, "Done"));
  addCommandRow(grid)->addWidget(doneButton);
  // Done goes to reject(), which decides whether the dialog really closes.
  connect(doneButton, &QPushButton::clicked, this, [this] { reject(); });
}

// Resets what belongs to one session, then reads the template again if the state names one. When
// that read fails the name is dropped and the fields show what the state then holds. The changed
// flag is lowered last, after the reading and filling, so the dialog starts as unedited.
void MakeMdmAsciiDialog::onInitDialog() {
  const ModelState& m = ctx_.model;
  s_.rawDataType = RawAscii;
  s_.statsPending = 0;
  s_.levels[0].count = 0;
  s_.levels[1].count = 0;
  s_.missingCodes.clear();
  // Multivariate models get no missing-data dialog, and their indicator marks start empty.
  if (m.isMultivariate) {
    s_.indicatorFlags.clear();
    button(262)->setEnabled(false);
  }
  if (m.modelType == 1) button(s_.growthModel ? 185 : 184)->setChecked(true);
  if (!s_.templateName.empty() && !ReadMdmTemplate(m, s_, services_)) s_.templateName.clear();
  showFields();
  s_.changed = 0;
}

// Copies the state into the controls, the reverse of readFields. Text typed since the last
// readFields is overwritten.
void MakeMdmAsciiDialog::showFields() {
  const ModelState& m = ctx_.model;
  edit(176)->setText(q(s_.templateName));
  edit(158)->setText(q(s_.mdmFileName));
  for (int k = 0; k < m.levelCount && k < 4; ++k) {
    const MakeMdmLevel& level = s_.levels[static_cast<std::size_t>(k)];
    edit(kFileEdits[k])->setText(q(level.fileName));
    edit(kFormatEdits[k])->setText(q(level.format));
    // A count of 0 means not given and is shown as an empty box; readFields turns the empty box
    // back into 0.
    edit(kCountEdits[k])->setText(level.count > 0 ? QString::number(level.count) : QString());
  }
  if (m.modelType == 1) button(s_.growthModel ? 185 : 184)->setChecked(true);
}

// Copies the controls into the state. The template name is left out because its box is read-only
// and only ever shows what the state holds.
void MakeMdmAsciiDialog::readFields() {
  const ModelState& m = ctx_.model;
  s_.mdmFileName = text(edit(158));
  if (m.modelType == 1) s_.growthModel = button(185)->isChecked() ? 1 : 0;
  for (int k = 0; k < m.levelCount && k < 4; ++k) {
    MakeMdmLevel& level = s_.levels[static_cast<std::size_t>(k)];
    level.fileName = text(edit(kFileEdits[k]));
    level.format = text(edit(kFormatEdits[k]));
    // toInt gives 0 for text that is not wholly a number, so both an empty box and "12a" are
    // stored as 0.
    level.count = edit(kCountEdits[k])->text().trimmed().toInt();
  }
}

// The fields are read first so that the file gets what is on screen. The name is shown again after
// the write, whatever its result, while the changed flag is lowered only on success.
bool MakeMdmAsciiDialog::writeTemplate() {
  readFields();
  const bool written = WriteMdmTemplate(ctx_.model, s_, services_);
  edit(176)->setText(q(s_.templateName));
  if (written) s_.changed = 0;
  return written;
}

// A cancelled choice changes nothing. A chosen file replaces the name in the state and in the box
// at once, without waiting for readFields.
void MakeMdmAsciiDialog::browse(int k) {
  const QString path = hooks_.chooseFile(false, 303);
  if (path.isEmpty()) return;
  s_.levels[static_cast<std::size_t>(k)].fileName = path.toStdString();
  edit(kFileEdits[k])->setText(path);
  s_.changed = 1;
}

void MakeMdmAsciiDialog::labels(int k) {
  const ModelState& m = ctx_.model;
  MakeMdmLevel& level = s_.levels[static_cast<std::size_t>(k)];
  // The count comes from the box, since the state may still hold an older one: readFields runs
  // only on saving or building.
  const int count = edit(kCountEdits[k])->text().trimmed().toInt();
  if (count < 1) {
    // An unusable count is replaced by the last stored one, or by an empty box when there is none.
    edit(kCountEdits[k])->setText(level.count > 0 ? QString::number(level.count) : QString());
    services_.showMessage("You need to specify the number of variables at both levels first");
    return;
  }
  // A new count makes a new name list, so the old names are copied beforehand and put back as far
  // as both lists reach: going from 3 to 5 variables keeps the three labels, going from 5 to 3
  // keeps the first three.
  if (count != level.count || !level.allocated) {
    const std::vector<std::string> old = level.names;
    AllocLevelNames(level, count);
    for (std::size_t i = 0; i < old.size() && i < level.names.size(); ++i) level.names[i] = old[i];
  }
  // The number decides the second column of the label dialog: 2501 has indicator boxes, 2502
  // missing-value codes, 2530 neither. Both special forms apply to level 1 only, and the
  // multivariate test comes first, so such a model never gets the code column.
  int idd = 2530;
  if (k == 0 && m.isMultivariate) idd = 2501;
  else if (k == 0 && s_.level1Missing) idd = 2502;
  VariableLabelsDialog dlg(idd, k, ctx_, s_, services_, this);
  dlg.onInitDialog();
  ui_.runModal(dlg);
}

void MakeMdmAsciiDialog::openTemplate() {
  // The result is not needed: the fields are redrawn from the state whether or not a template was
  // read.
  openChosenTemplate(ctx_, s_, services_, hooks_, edit(176));
  showFields();
}

// Stores the chosen name before writing, since writeTemplate passes the state on and takes no name
// itself. Cancelling keeps the former name and writes nothing.
void MakeMdmAsciiDialog::saveTemplate() {
  const QString path = hooks_.chooseFile(true, 302);
  if (path.isEmpty()) return;
  s_.templateName = path.toStdString();
  writeTemplate();
}

// Does nothing without a template. What the file holds once runEditor returns replaces the state,
// and a file that can't be read makes the dialog forget its name.
void MakeMdmAsciiDialog::editTemplate() {
  if (s_.templateName.empty()) return;
  hooks_.runEditor(s_.templateName, true);
  if (!ReadMdmTemplate(ctx_.model, s_, services_)) s_.templateName.clear();
  showFields();
}

void MakeMdmAsciiDialog::makeMdm() {
  if (s_.templateName.empty()) {
    // The template is what the engine reads: it is saved first, under a name chosen now.
    services_.showMessage(save_template_first);
    saveTemplate();
    // Still no name after the save, for instance because the chooser was cancelled, so the build
    // is given up.
    if (s_.templateName.empty()) return;
  }
  // Edits made since the last save are read here, so they reach the engine's copy even though the
  // user's own template is not rewritten.
  readFields();
  startBuild(ctx_, s_, services_, hooks_);
}

void MakeMdmAsciiDialog::checkStats() { openStats(ctx_, s_, hooks_); }

// Done works in two steps after a build. The first click reports the outcome, lowers statsPending
// and keeps the dialog open; the next one closes it. Without a pending build the first click
// closes.
void MakeMdmAsciiDialog::reject() {
  if (s_.statsPending) {
    afterBuild(hooks_, services_, text(edit(158)));
    s_.statsPending = 0;
    return;
  }
  s_.changed = 0;
  // Stored before openMdm is called, because that hook takes no argument and the edit box is the
  // only other place holding the name.
  s_.mdmFileName = text(edit(158));
  done(2);
  // The file is opened after done(2), when the dialog is already hidden. It takes a file name, a
  // hook that is set and a last build that did not stop; no build in this session is required.
  if (!s_.mdmFileName.empty() && hooks_.openMdm && !buildStopped(hooks_)) hooks_.openMdm();
}

namespace {

// Entries of the "Input File Type" combo: raw-data type and file filter.
struct PackageType {
  const char* text;
  int rawDataType, filterId;
};
// The order is fixed: combo positions index this table directly, and onInitDialog names the
// positions 0 to 4 by number.
const PackageType kPackageTypes[] = {{"SPSS/Windows", RawSpss, 2000}, {"SAS 5 transport", RawSas, 2001},
                                     {"SYSTAT", RawSystat, 2002}, {"Stata", RawStata, 2003},
                                     {"Anything else (Stat/Transfer)", RawOther, 2004}};

// The constructor compares the result with 2513 and 2514 to decide whether the deletion-time
// radios are made, so a changed number has to be changed there too.
int statIdd(int modelType) {
  switch (modelType) {
    case 2: case 4: return 2513;
    case 5: return 2546;
    case 6: return 2547;
    default: return 2514;
  }
}

}  // namespace

// Built like the text-data dialog, but the file boxes are read-only: a file name gets in through
// browse, which also reads the file's header, or through a template.
MakeMdmStatDialog::MakeMdmStatDialog(Context& ctx, MakeMdmState& state, Services& services, Interaction& ui,
                                     MakeMdmHooks hooks, QWidget* parent)
    : WtrvDialog(statIdd(ctx.model.modelType),
                 QStringLiteral("Make MDM - ") + QString::fromLatin1(modelTypeInfo(ctx.model.modelType).word).toUpper(),
                 ctx.prefs, parent),
      ctx_(ctx), s_(state), services_(services), ui_(ui), hooks_(std::move(hooks)) {
  const ModelState& m = ctx.model;
  auto* grid = new QGridLayout(this);
  int row = 0;
  auto addEdit = [&](int id, const QString& label, bool readOnly) {
    grid->addWidget(new QLabel(label, this), row, 0);
    auto* e = named(id, new QLineEdit(this));
    e->setReadOnly(readOnly);
    grid->addWidget(e, row++, 1);
  };
  addEdit(176, QStringLiteral("MDM template file"), true);
  addEdit(158, QStringLiteral("MDM File Name (use .mdm suffix)"), false);
  auto* types = named(373, new QComboBox(this));
  for (const PackageType& t : kPackageTypes) types->addItem(QString::fromLatin1(t.text));
  grid->addWidget(new QLabel(QStringLiteral("Input File Type"), this), row, 0);
  grid->addWidget(types, row++, 1);
  // The activated signal comes from the user's choices only, so setting the combo from the state
  // does not run setType.
  connect(types, qOverload<int>(&QComboBox::activated), this, [this](int position) { setType(position); });
  const bool txk = m.modelType == 5 || m.modelType == 6;
  static const char* const trvLevels[] = {"Level-1", "Level-2", "Level-3", "Level-4"};
  static const char* const txkLevels[] = {"Level-1", "Row-level", "Column-level", "Cluster-level"};
  // The same four ids are listed again in showChooseButtons and browse; the three lists must
  // agree.
  static const int chooseIds[] = {167, 172, 380, 270};
  for (int k = 0; k < m.levelCount && k < 4; ++k) {
    grid->addWidget(new QLabel(QString::fromLatin1(txk ? txkLevels[k] : trvLevels[k]) + QStringLiteral(" File"), this),
                    row++, 0);
    auto* browse = named(kBrowse[k], pushButton(this, "Browse"));
    grid->addWidget(browse, row, 0, Qt::AlignLeft);
    auto* file = named(kFileEdits[k], new QLineEdit(this));
    file->setReadOnly(true);
    grid->addWidget(file, row++, 1);
    auto* chooseButton = named(chooseIds[k], pushButton(this, "Choose Variables"));
    grid->addWidget(chooseButton, row++, 0, Qt::AlignLeft);
    connect(browse, &QPushButton::clicked, this, [this, k] { this->browse(k); });
    connect(chooseButton, &QPushButton::clicked, this, [this, k] { choose(k); });
  }
  // Each pair sits in its own group box, so the pairs are exclusive separately and can all hold an
  // answer at once.
  auto radioGroup = [&](const char* title, int a, const char* ta, int b, const char* tb) {
    auto* box = new QGroupBox(QString::fromLatin1(title), this);
    auto* l = new QVBoxLayout(box);
    l->addWidget(named(a, new QRadioButton(QString::fromLatin1(ta), box)));
    l->addWidget(named(b, new QRadioButton(QString::fromLatin1(tb), box)));
    grid->addWidget(box, row++, 0, 1, 2);
  };
  radioGroup("Missing Data?", 260, "No", 261, "Yes");
  // Radios 180 and 181 are missing from the other templates, which is why several methods test
  // control(180) for null before using them.
  if (idd() == 2513 || idd() == 2514) radioGroup("Delete missing data when:", 180, "making mdm", 181, "running analyses");
  if (m.modelType == 1) radioGroup("Nesting of input data", 184, "persons within groups", 185, "measures within persons");
  struct Button {
    int id;
    const char* label;
    std::function<void()> action;
  } buttons[] = {{179, "Open mdmt file", [this] { openTemplate(); }},
                 {186, "Save mdmt file", [this] { saveTemplate(); }},
                 {152, "Edit mdmt file",
                  [this] {
                    if (s_.templateName.empty()) return;
                    // The state is read again when the editor call returns. If that fails, only
                    // the template box is emptied and the other boxes keep their text.
                    hooks_.runEditor(s_.templateName, true);
                    if (ReadMdmTemplate(ctx_.model, s_, services_)) {
                      showTemplateFields();
                    } else {
                      s_.templateName.clear();
                      edit(176)->setText(QString());
                    }
                  }},
                 {157, "Make MDM", [this] { makeMdm(); }},
                 {139, "Check Stats", [this] { openStats(ctx_, s_, hooks_); }}};
  for (const Button& b : buttons) {
    auto* w = named(b.id, pushButton(this, b.label));
    grid->addWidget(w, row++, 0, Qt::AlignLeft);
    // connect keeps its own copy of the function object, so the local table may go out of scope.
    connect(w, &QPushButton::clicked, this, b.action);
  }
  auto* doneButton = named(2, pushButton(this, "Done"));
  addCommandRow(grid)->addWidget(doneButton);
  connect(doneButton, &QPushButton::clicked, this, [this] { reject(); });
}

void MakeMdmStatDialog::onInitDialog() {
  const ModelState& m = ctx_.model;
  // Preferences not listed below fall to position 4, the last entry. A preference of 5, for
  // example, gives position 1, "SAS 5 transport", with filter 2001.
  int position = 4;
  switch (ctx_.prefs.preferredDataType) {
    case 3: position = 2; break;
    case 5: position = 1; break;
    case 6: position = 0; break;
    case 8: position = 3; break;
    default: break;
  }
  s_.rawDataType = kPackageTypes[position].rawDataType;
  s_.filterId = kPackageTypes[position].filterId;
  s_.statsPending = 0;
  for (int k = 0; k < 3; ++k) s_.levels[static_cast<std::size_t>(k)].count = 0;
  if (m.modelType == 1) button(s_.growthModel ? 185 : 184)->setChecked(true);
  // Multivariate models give no answer about missing data, so both pairs are greyed and none of
  // their radios is checked.
  if (m.isMultivariate) {
    for (int id : {260, 261, 180, 181}) button(id)->setEnabled(false);
  } else {
    button(s_.level1Missing ? 261 : 260)->setChecked(true);
    // The deletion pair is filled only when data are missing. Otherwise it stays blank, and
    // saveTemplate can tell that no choice has been made yet.
    if (s_.level1Missing && control(180) != nullptr) button(s_.deletionTime == 1 ? 180 : 181)->setChecked(true);
  }
  static_cast<QComboBox*>(control(373))->setCurrentIndex(position);
  if (!s_.templateName.empty()) {
    // A template that was read supplies the variables, so this path returns with the choose
    // buttons enabled, as they were created.
    if (ReadMdmTemplate(m, s_, services_)) {
      showTemplateFields();
      return;
    }
    s_.templateName.clear();
  }
  // Without a template there are no variables to choose from yet; browse enables each level's
  // button once its file header has been read.
  showChooseButtons(false);
  s_.changed = 0;
}

void MakeMdmStatDialog::showChooseButtons(bool on) {
  static const int chooseIds[] = {167, 172, 380, 270};
  for (int k = 0; k < ctx_.model.levelCount && k < 4; ++k) button(chooseIds[k])->setEnabled(on);
}

// The position indexes a table of five, so it is checked first. Only the type and the file filter
// for the next browse change; files already read stay in the state.
void MakeMdmStatDialog::setType(int position) {
  if (position < 0 || position > 4) {
    services_.showMessage("Invalid raw data type");
    return;
  }
  s_.rawDataType = kPackageTypes[position].rawDataType;
  s_.filterId = kPackageTypes[position].filterId;
}

void MakeMdmStatDialog::browse(int k) {
  const ModelState& m = ctx_.model;
  if (k == 0) {
    // A new level-1 file calls for a new answer about missing data. The reset comes before the
    // chooser opens, so it also holds when the choice is cancelled.
    s_.level1Missing = 0;
    if (m.isUnivariate) {
      button(260)->setChecked(true);
      if (control(180) != nullptr) {
        for (int id : {180, 181}) {
          // Qt does not let the checked button of an exclusive group be unchecked, so
          // exclusiveness is lifted while both radios are blanked and then restored.
          button(id)->setAutoExclusive(false);
          button(id)->setChecked(false);
          button(id)->setAutoExclusive(true);
        }
      }
    }
  }
  // Files of the outside converter reach the state only through templates.
  if (s_.rawDataType == RawOther) return;
  const QString path = hooks_.chooseFile(false, s_.filterId);
  if (path.isEmpty()) return;
  // The header reader gets only the state and the level index, so the file name has to be in the
  // state before the call.
  s_.levels[static_cast<std::size_t>(k)].fileName = path.toStdString();
  if (!ReadPackageHeader(s_, k, services_)) {
    services_.showMessage("Unable to read stat file header");
    return;
  }
  edit(kFileEdits[k])->setText(path);
  static const int chooseIds[] = {167, 172, 380, 270};
  button(chooseIds[k])->setEnabled(true);
  // Gives every level-1 variable of the new file a cleared indicator mark, since marks made for
  // the former file would fall on other variables.
  if (k == 0 && m.isMultivariate) s_.indicatorFlags.assign(static_cast<std::size_t>(s_.levels[0].count), 0);
  s_.changed = 1;
}

void MakeMdmStatDialog::choose(int k) {
  ChooseVariablesDialog dlg(k, ctx_, s_, services_, this);
  dlg.onInitDialog();
  ui_.runModal(dlg);
}

void MakeMdmStatDialog::openTemplate() {
  // When no template was read the other fields and the choose buttons stay as they are, unlike in
  // the text-data dialog, which redraws them in either case.
  if (!openChosenTemplate(ctx_, s_, services_, hooks_, edit(176))) return;
  showChooseButtons(true);
  showTemplateFields();
}

// Shows what a template brought into the state. Counts and formats have no boxes here; the
// variables are seen through the choose buttons.
void MakeMdmStatDialog::showTemplateFields() {
  const ModelState& m = ctx_.model;
  edit(176)->setText(q(s_.templateName));
  edit(158)->setText(q(s_.mdmFileName));
  for (int k = 0; k < m.levelCount && k < 4; ++k) {
    edit(kFileEdits[k])->setText(q(s_.levels[static_cast<std::size_t>(k)].fileName));
  }
  // Finds the combo entry by raw-data type; a type outside the table leaves the selection alone.
  for (int i = 0; i < 5; ++i) {
    if (kPackageTypes[i].rawDataType == s_.rawDataType) static_cast<QComboBox*>(control(373))->setCurrentIndex(i);
  }
  if (!m.isMultivariate) {
    button(s_.level1Missing ? 261 : 260)->setChecked(true);
    if (s_.level1Missing && control(180) != nullptr) button(s_.deletionTime == 1 ? 180 : 181)->setChecked(true);
  }
  if (m.modelType == 1) button(s_.growthModel ? 185 : 184)->setChecked(true);
}

// Only the MDM name and the nesting are taken from controls here. File names and variable choices
// went into the state when they were made, and the missing-data answers are stored by
// saveTemplate.
void MakeMdmStatDialog::readFields() {
  s_.mdmFileName = text(edit(158));
  if (ctx_.model.modelType == 1) s_.growthModel = button(185)->isChecked() ? 1 : 0;
}

// The missing-data answers are checked and stored before a file name is asked for, so an
// incomplete answer stops the save early. If neither 260 nor 261 is checked, level1Missing keeps
// its value.
void MakeMdmStatDialog::saveTemplate() {
  const ModelState& m = ctx_.model;
  if (button(261)->isChecked()) {
    if (m.isUnivariate) {
      if (!button(180)->isChecked() && !button(181)->isChecked()) {
        services_.showMessage("Handling of deletion must be specified");
        return;
      }
      s_.deletionTime = button(180)->isChecked() ? 1 : 0;
    } else {
      // Models that are not univariate offer no choice: the value is the one that "making mdm"
      // stands for.
      s_.deletionTime = 1;
    }
    s_.level1Missing = 1;
  } else if (button(260)->isChecked()) {
    s_.level1Missing = 0;
  }
  const QString path = hooks_.chooseFile(true, 302);
  if (path.isEmpty()) return;
  s_.templateName = path.toStdString();
  writeTemplate();
}

// Works like its counterpart in the text-data dialog: controls first, then the file, and the
// changed flag is lowered only when the write succeeded.
bool MakeMdmStatDialog::writeTemplate() {
  readFields();
  const bool written = WriteMdmTemplate(ctx_.model, s_, services_);
  edit(176)->setText(q(s_.templateName));
  if (written) s_.changed = 0;
  return written;
}

void MakeMdmStatDialog::makeMdm() {
  if (s_.templateName.empty()) {
    // The template is what the engine reads: it is saved first, under a name chosen now.
    services_.showMessage(save_template_first);
    saveTemplate();
    if (s_.templateName.empty()) return;
  }
  const ModelState& m = ctx_.model;
  // The kind of the first variable of `level` with `role`; 0 when none.
  auto idKind = [&](int level, int role) {
    const MakeMdmLevel& l = s_.levels[static_cast<std::size_t>(level)];
    // Runs only as far as both lists reach, since a level without variables has them empty; the
    // caller then gets 0, meaning no such id.
    for (std::size_t i = 0; i < l.selection.size() && i < l.kinds.size(); ++i) {
      if (l.selection[i] == role) return l.kinds[i];
    }
    return 0;
  };
  // A selection holds -1 for the first id role and -2 for the second. With two levels the linking
  // id is the plain ID, -1; with three or more, -1 is the L3id and the L2id is -2.
  const int level2Role = m.levelCount >= 3 ? -2 : -1;
  // Ids must be numeric (kind 1) in both files or in neither. Kind 1 at level 2 against kind 2 at
  // level 1 is refused, while a level-2 file with no such id (kind 0) is let through.
  bool match = idKind(1, level2Role) == 0 || (idKind(1, level2Role) == 1) == (idKind(0, level2Role) == 1);
  // The same test for the third file's id against level 1, where both carry it as role -1.
  if (m.levelCount >= 3 && idKind(2, -1) != 0) match = match && (idKind(2, -1) == 1) == (idKind(0, -1) == 1);
  if (!match) {
    services_.showMessage("IDs data types must match!");
    return;
  }
  readFields();
  startBuild(ctx_, s_, services_, hooks_);
}

void MakeMdmStatDialog::reject() {
  if (s_.changed) {
    // Answer 2 keeps the dialog open with the state untouched; any other answer lets Done go on.
    SaveModelDialog ask(2534, ctx_.prefs, this);
    if (ui_.runModal(ask) == 2) return;
  }
  for (int k = 0; k < 3; ++k) s_.levels[static_cast<std::size_t>(k)].fileName.clear();
  if (s_.statsPending) {
    afterBuild(hooks_, services_, text(edit(158)));
    s_.statsPending = 0;
    return;
  }
  // On closing, the first three levels go back to their default state, so the next opening has
  // their files and choices only if a template is read again.
  for (int k = 0; k < 3; ++k) s_.levels[static_cast<std::size_t>(k)] = MakeMdmLevel();
  s_.changed = 0;
  s_.mdmFileName = text(edit(158));
  done(2);
  if (!s_.mdmFileName.empty() && hooks_.openMdm && !buildStopped(hooks_)) hooks_.openMdm();
}

// The dialog number is looked up by model type, clamped to 1 through 6 so that the index stays
// inside the six entries; type 3 gives 2524. Columns a model does not use are not created at all.
ChooseVariablesDialog::ChooseVariablesDialog(int k, const Context& ctx, MakeMdmState& state, Services& services,
                                             QWidget* parent)
    : WtrvDialog(std::array<int, 6>{2522, 2523, 2524, 2525, 2550, 2551}[static_cast<std::size_t>(
                     std::clamp(ctx.model.modelType, 1, 6) - 1)],
                 QStringLiteral("Choose variables - ") +
                     QString::fromLatin1(modelTypeInfo(ctx.model.modelType).word).toUpper(),
                 ctx.prefs, parent),
      k_(k), ctx_(ctx), s_(state), services_(services) {
  const ModelState& m = ctx.model;
  const bool txk = m.isCrossClassified;
  auto* grid = new QGridLayout(this);
  const char* role1 = txk ? "rowid" : (m.levelCount >= 3 ? "L3id" : "ID");
  const char* role2 = txk ? "colid" : "L2id";
  for (int i = 0; i < names_per_page; ++i) {
    auto* name = named(195 + i, new QLineEdit(this));
    name->setReadOnly(true);
    grid->addWidget(name, i, 0);
    // The two columns share one run of numbers, odd for the role and even for "in MDM": row 5 has
    // 309 and 310. box() computes the same ids and must be changed together with these lines.
    grid->addWidget(named(299 + 2 * i, new QCheckBox(QString::fromLatin1(role1), this)), i, 1);
    grid->addWidget(named(300 + 2 * i, new QCheckBox(QStringLiteral("in MDM"), this)), i, 2);
    if (m.levelCount >= 3) grid->addWidget(named(1299 + 2 * i, new QCheckBox(QString::fromLatin1(role2), this)), i, 3);
    if (m.modelType == 6) grid->addWidget(named(1349 + 2 * i, new QCheckBox(QStringLiteral("clusid"), this)), i, 4);
    if (m.isMultivariate && k == 0) {
      grid->addWidget(named(1401 + i, new QCheckBox(QStringLiteral("indicator"), this)), i, 5);
    }
    for (int which = 0; which < 5; ++which) {
      if (QAbstractButton* b = box(i, which)) {
        // clicked is sent for the user's clicks only, so the setChecked calls in showPage and
        // clicked() do not set off the exclusion rules again.
        connect(b, &QAbstractButton::clicked, this, [this, i, which] { clicked(i, which); });
      }
    }
  }
  pages_ = named(374, new QScrollBar(Qt::Horizontal, this));
  caption_ = new QLabel(this);
  grid->addWidget(pages_, names_per_page, 0, 1, 3);
  grid->addWidget(caption_, names_per_page, 3, 1, 2);
  // The value of the scroll bar is the page index, counted from 0.
  connect(pages_, &QScrollBar::valueChanged, this, [this](int value) { showPage(value); });
  auto* ok = named(1, pushButton(this, "OK"));
  auto* cancel = named(2, pushButton(this, "Cancel"));
  QHBoxLayout* commands = addCommandRow(grid);
  commands->addWidget(ok);
  commands->addWidget(cancel);
  connect(ok, &QPushButton::clicked, this, [this] { onOK(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// Finds the check box by column: 0 is the first id role, 1 "in MDM", 2 and 3 the second and third
// roles, 4 the indicator. Row 3 with column 2 gives 1299 + 6 = 1305. The result is null for a
// column this model lacks, so callers test it, except for columns 0 and 1, which are always built.
QAbstractButton* ChooseVariablesDialog::box(int row, int which) const {
  static const int base[] = {299, 300, 1299, 1349};
  const int id = which == 4 ? 1401 + row : base[which] + 2 * row;
  return qobject_cast<QAbstractButton*>(control(id));
}

void ChooseVariablesDialog::onInitDialog() {
  const MakeMdmLevel& level = s_.levels[static_cast<std::size_t>(k_)];
  pageCount_ = VariablePageCount(level.count);
  pages_->setRange(0, std::max(pageCount_ - 1, 0));
  pages_->setEnabled(pageCount_ > 1);
  // Set before showPage(0), which would otherwise take this for a page turn and store the still
  // empty boxes over the choices in the state.
  page_ = 0;
  showPage(0);
}

// Writes the shown page straight into the state: 0 is unused, 1 is in the MDM, and -1, -2 and -3
// are the id roles. With 30 variables the second page stops at its seventh row, where v reaches
// 30.
void ChooseVariablesDialog::keepPage() {
  MakeMdmLevel& level = s_.levels[static_cast<std::size_t>(k_)];
  for (int i = 0; i < names_per_page; ++i) {
    const auto v = static_cast<std::size_t>(page_ * names_per_page + i);
    if (v >= level.selection.size()) break;
    int value = 0;
    if (box(i, 1)->isChecked()) value = 1;
    for (int role = 1; role <= 3; ++role) {
      // Role 1 is column 0, while roles 2 and 3 have the same number as their column, because
      // column 1 is "in MDM". A checked and enabled role overrides the 1 set above.
      QAbstractButton* b = box(i, role == 1 ? 0 : role);
      if (b != nullptr && b->isEnabled() && b->isChecked()) value = -role;
    }
    level.selection[v] = value;
    if (QAbstractButton* ind = box(i, 4); ind != nullptr && v < s_.indicatorFlags.size()) {
      s_.indicatorFlags[v] = ind->isChecked() ? 1 : 0;
    }
  }
}

void ChooseVariablesDialog::showPage(int page) {
  page = std::clamp(page, 0, std::max(pageCount_ - 1, 0));
  // The old page has to be stored before page_ changes, since keepPage works out from page_ which
  // variables the boxes belong to.
  if (page != page_) keepPage();
  page_ = page;
  const MakeMdmLevel& level = s_.levels[static_cast<std::size_t>(k_)];
  const auto& flags = ctx_.model.levelIdFlags[static_cast<std::size_t>(k_)];
  for (int i = 0; i < names_per_page; ++i) {
    const auto v = static_cast<std::size_t>(page_ * names_per_page + i);
    const bool used = v < level.names.size();
    // Only variables of kind 1 can go into the MDM or be indicators; the others can serve as ids
    // at most.
    const bool numeric = used && v < level.kinds.size() && level.kinds[v] == 1;
    // Strings wider than 12 characters can't be used as ids.
    const bool wide = used && v < level.stringWidths.size() && level.stringWidths[v] > 12;
    edit(195 + i)->setEnabled(used);
    edit(195 + i)->setText(used ? q(level.names[v]) : QString());
    const int selection = used ? level.selection[v] : 0;
    for (int which = 0; which < 5; ++which) {
      QAbstractButton* b = box(i, which);
      if (b == nullptr) continue;
      bool on = used, checked = false;
      if (which == 1) {
        on = on && numeric;
        checked = selection == 1;
      } else if (which == 4) {
        on = on && numeric;
        checked = v < s_.indicatorFlags.size() && s_.indicatorFlags[v] == 1;
      } else {
        // The reverse of the mapping in keepPage: column 0 is role 1, tested against flags[0] and
        // stored as -1. The flags say which id roles the file of this level may carry.
        const int role = which == 0 ? 1 : which;
        on = on && flags[static_cast<std::size_t>(role - 1)] != 0 && !wide;
        checked = selection == -role;
      }
      b->setEnabled(on);
      // A stored choice that is not allowed here is shown unchecked, and keepPage then stores the
      // variable without it.
      b->setChecked(on && checked);
    }
  }
  caption_->setText(QString::asprintf("Page %d of %d  ", page_ + 1, std::max(pageCount_, 1)));
}

// Keeps the boxes consistent after a check; unchecking a box changes nothing else.
void ChooseVariablesDialog::clicked(int row, int which) {
  QAbstractButton* b = box(row, which);
  if (b == nullptr || !b->isChecked()) return;
  auto clear = [this](int r, int w) {
    if (QAbstractButton* x = box(r, w)) x->setChecked(false);
  };
  if (which == 0 || which == 2 || which == 3) {
    // An id can't be used for anything else, and one variable at a time holds a role, so both the
    // row and the column are cleared. Only the rows of the shown page are reached; the whole list
    // goes to CheckVariableChoices on OK.
    for (int w = 0; w < 5; ++w) {
      if (w != which) clear(row, w);
    }
    for (int r = 0; r < names_per_page; ++r) {
      if (r != row) clear(r, which);
    }
  } else if (which == 1) {
    // Column 4 is cleared too, so a click on "in MDM" also takes away the indicator mark.
    for (int w : {0, 2, 3, 4}) clear(row, w);
  } else {
    // An indicator has to be in the MDM as well. Checking the box from code sends no clicked
    // signal, so the branch above does not run and the indicator stays checked.
    box(row, 1)->setChecked(true);
    for (int w : {0, 2, 3}) clear(row, w);
  }
}

void ChooseVariablesDialog::onOK() {
  // Page turns store only the page being left, so the last one shown is stored here. If the check
  // then fails, the dialog stays open for correction.
  keepPage();
  if (!CheckVariableChoices(ctx_.model, s_, k_, services_)) return;
  done(1);
}

// Pages are written into the state as they are left, so there is no earlier copy to return to:
// Cancel sets every variable of this level to unused.
void ChooseVariablesDialog::reject() {
  MakeMdmLevel& level = s_.levels[static_cast<std::size_t>(k_)];
  std::fill(level.selection.begin(), level.selection.end(), 0);
  done(2);
}

// Ids are unique within one dialog only: 184 and 185 are Yes and No here but the nesting radios in
// the main dialogs, and 260 and 261 mean Same and Different.
MissingDataDialog::MissingDataDialog(MakeMdmState& state, Services& services, const Preferences& prefs,
                                     QWidget* parent)
    : WtrvDialog(2500, QStringLiteral("Missing Data"), prefs, parent), s_(state), services_(services) {
  auto* layout = new QVBoxLayout(this);
  auto group = [&](const char* title, int a, const char* ta, int b, const char* tb) {
    auto* box = new QGroupBox(QString::fromLatin1(title), this);
    auto* l = new QVBoxLayout(box);
    l->addWidget(named(a, new QRadioButton(QString::fromLatin1(ta), box)));
    l->addWidget(named(b, new QRadioButton(QString::fromLatin1(tb), box)));
    layout->addWidget(box);
  };
  group("Missing Data in level-1 file", 184, "Yes", 185, "No");
  group("Delete missing data when:", 180, "making mdm", 181, "running analyses");
  group("Missing values", 260, "Same", 261, "Different");
  auto* ok = named(1, pushButton(this, "OK"));
  auto* cancel = named(2, pushButton(this, "Cancel"));
  QHBoxLayout* commands = addCommandRow(layout);
  commands->addWidget(ok);
  commands->addWidget(cancel);
  connect(ok, &QPushButton::clicked, this, [this] { onOK(); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(2); });
}

// With no missing data the other two pairs stay blank, so a user who switches to Yes has to answer
// them before onOK accepts.
void MissingDataDialog::onInitDialog() {
  if (s_.level1Missing == 0) {
    button(185)->setChecked(true);
    return;
  }
  button(184)->setChecked(true);
  button(s_.deletionTime == 1 ? 180 : 181)->setChecked(true);
  button(s_.differentCodes == 0 ? 260 : 261)->setChecked(true);
}

// Both checks come before the first assignment, so a refused OK leaves the state as it was.
// Answering No keeps the former deletion time and code setting and only clears level1Missing.
void MissingDataDialog::onOK() {
  if (button(184)->isChecked()) {
    if (!button(180)->isChecked() && !button(181)->isChecked()) {
      services_.showMessage("Handling of deletion must be specified");
      return;
    }
    if (!button(260)->isChecked() && !button(261)->isChecked()) {
      services_.showMessage("Same or different must be specified");
      return;
    }
    s_.level1Missing = 1;
    s_.deletionTime = button(180)->isChecked() ? 1 : 0;
    s_.differentCodes = button(260)->isChecked() ? 0 : 1;
  } else {
    s_.level1Missing = 0;
  }
  s_.changed = 1;
  done(1);
}

// The optional second column follows the dialog number: indicator boxes for 2501, missing-value
// edits for 2502. The page count is taken from the level's count now, so the count must be settled
// before construction.
VariableLabelsDialog::VariableLabelsDialog(int idd, int k, const Context& ctx, MakeMdmState& state,
                                           Services& services, QWidget* parent)
    : WtrvDialog(idd, QStringLiteral("Enter Variable Labels"), ctx.prefs, parent),
      k_(k), ctx_(ctx), s_(state), services_(services) {
  auto* grid = new QGridLayout(this);
  for (int i = 0; i < names_per_page; ++i) {
    grid->addWidget(named(195 + i, new QLineEdit(this)), i, 0);
    if (idd == 2501) grid->addWidget(named(1401 + i, new QCheckBox(QStringLiteral("Indicator"), this)), i, 1);
    if (idd == 2502) grid->addWidget(named(225 + i, new QLineEdit(this)), i, 1);
  }
  const int count = s_.levels[static_cast<std::size_t>(k)].count;
  // Rounds up: 24 variables give one page, 25 give (25 + 23) / 24 = 2. A count of 0 gives no
  // pages, which the range below turns into the single page 0.
  const int pages = (count + names_per_page - 1) / names_per_page;
  pages_ = named(374, new QScrollBar(Qt::Horizontal, this));
  pages_->setRange(0, std::max(pages - 1, 0));
  pages_->setVisible(pages > 1);
  grid->addWidget(pages_, names_per_page, 0, 1, 2);
  connect(pages_, &QScrollBar::valueChanged, this, [this](int page) { showPage(page); });
  auto* ok = named(1, pushButton(this, "OK"));
  auto* cancel = named(2, pushButton(this, "Cancel"));
  QHBoxLayout* commands = addCommandRow(grid);
  commands->addWidget(ok);
  commands->addWidget(cancel);
  connect(ok, &QPushButton::clicked, this, [this] { onOK(); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(2); });
}

// Names, codes and marks are edited in copies that onOK stores, so Cancel loses no earlier labels.
// The state's code and indicator lists are replaced here only when their length does not fit the
// variable count.
void VariableLabelsDialog::onInitDialog() {
  const MakeMdmLevel& level = s_.levels[static_cast<std::size_t>(k_)];
  const auto n = static_cast<std::size_t>(level.count);
  names_ = level.names;
  names_.resize(n);
  if (idd() == 2502) {
    if (s_.missingCodes.size() != n) s_.missingCodes.assign(n, 0.0);
    codes_.assign(n, std::string());
    for (std::size_t i = 0; i < n; ++i) {
      // When all variables share one code only the first entry gets a text. A stored -99 is shown
      // as -99.000000.
      if (s_.differentCodes || i == 0) codes_[i] = QString::asprintf("%lf", s_.missingCodes[i]).toStdString();
    }
  }
  if (idd() == 2501) {
    if (s_.indicatorFlags.size() != n) s_.indicatorFlags.assign(n, 0);
    indicators_ = s_.indicatorFlags;
  }
  page_ = 0;
  showPage(0);
}

// Keeps the text as typed, without checking it, so an unfinished or wrong entry survives a page
// turn and is judged in onOK.
void VariableLabelsDialog::keepPage() {
  for (int i = 0; i < names_per_page; ++i) {
    const auto v = static_cast<std::size_t>(page_ * names_per_page + i);
    if (v >= names_.size()) break;
    names_[v] = edit(195 + i)->text().toStdString();
    if (idd() == 2502 && v < codes_.size()) codes_[v] = edit(225 + i)->text().toStdString();
    if (idd() == 2501) indicators_[v] = button(1401 + i)->isChecked() ? 1 : 0;
  }
}

void VariableLabelsDialog::showPage(int page) {
  if (page != page_) keepPage();
  page_ = page;
  for (int i = 0; i < names_per_page; ++i) {
    const auto v = static_cast<std::size_t>(page_ * names_per_page + i);
    const bool used = v < names_.size();
    edit(195 + i)->setEnabled(used);
    edit(195 + i)->setText(used ? q(names_[v]) : QString());
    if (idd() == 2502) {
      // With one common code only the first variable's box is open; the others are greyed and
      // empty.
      const bool codeShown = used && (s_.differentCodes || v == 0);
      edit(225 + i)->setEnabled(codeShown);
      edit(225 + i)->setText(codeShown ? q(codes_[v]) : QString());
    }
    if (idd() == 2501) {
      button(1401 + i)->setEnabled(used);
      button(1401 + i)->setChecked(used && indicators_[v] == 1);
    }
  }
}

// Everything is checked in local copies first, and the state is written only when no refusal can
// follow, so a message leaves the earlier labels and codes in place.
void VariableLabelsDialog::onOK() {
  keepPage();
  MakeMdmLevel& level = s_.levels[static_cast<std::size_t>(k_)];
  std::vector<std::string> names(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) {
    // Blanks are trimmed before the cut so that leading ones don't use up the eleven characters: "
    // income_total1" becomes "INCOME_TOTA".
    std::string name = QString::fromStdString(names_[i]).trimmed().left(11).toUpper().toStdString();
    if (name.empty()) {
      services_.showMessage("Labels not all filled in");
      return;
    }
    names[i] = name;
  }
  // For the other two dialog numbers this copy goes back unchanged at the end.
  std::vector<double> codes = s_.missingCodes;
  if (idd() == 2502) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
      // A common code is read from entry 0 for every variable, so "-9" typed once gives -9
      // throughout. Separate codes must each be a number other than zero.
      const std::string& t = codes_[s_.differentCodes ? i : 0];
      bool ok = false;
      const double v = QString::fromStdString(t).trimmed().toDouble(&ok);
      if (s_.differentCodes && (!ok || v == 0.0)) {
        services_.showMessage("Invalid missing value");
        return;
      }
      codes[i] = v;
    }
  }
  if (idd() == 2501) {
    const int checked = static_cast<int>(std::count(indicators_.begin(), indicators_.end(), 1));
    if (checked == 0) {
      services_.showMessage("You selected no indicator variables!");
      return;
    }
    s_.indicatorFlags = indicators_;
    // The group size is the number of indicators checked, so four marks give 4; at least one is
    // required.
    s_.maxGroupSize = checked;
  }
  level.names = names;
  // 1 is the value the variable-choice dialog uses for "in MDM", so every labelled variable of a
  // text file goes into the MDM.
  level.selection.assign(names.size(), 1);
  s_.missingCodes = codes;
  s_.changed = 1;
  done(1);
}

}  // namespace trv::wtrv
