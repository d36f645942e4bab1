/*
 * Builds the preferences, program information, data file information and unsaved-model dialogs.
 * The constructors lay out widgets under numeric ids through named(), and later code finds them
 * again by id with button() and edit(). In the two dialogs that show stored state, filling the
 * controls is a separate step, onInitDialog(), which has to follow construction. A dialog ends
 * with done(), whose argument is its result. Picked colours go into the shared Preferences at once
 * and the other preferences only on OK, so cancelling has just the colours to put back.
 */
#include "dialogs/dialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "prefs/preferences.h"
#include "shell/colours.h"
#include "shell/interaction.h"

namespace trv::wtrv {

namespace {

// Radio ids of the preferred data type and the types they stand for.
const int kTypeRadios[] = {1401, 1402, 1403, 1404, 1405};
// Runs parallel to kTypeRadios: entry i is the code stored when radio i is checked, so 1404 at
// index 3 gives code 3. Loops over both run to 5, so the two arrays must keep that length and
// order.
const int kTypeCodes[] = {5, 6, 8, 3, 9};

}  // namespace

// Holds the preferences and the interaction object by reference, so both must outlive the dialog.
// The widgets are created unset here; their values come from onInitDialog().
PreferencesDialog::PreferencesDialog(Preferences& prefs, Interaction& ui, std::string iniPath, Hooks hooks,
                                     QWidget* parent)
    : WtrvDialog(2527, QStringLiteral("Preferences"), prefs, parent),
      prefs_(prefs), ui_(ui), iniPath_(std::move(iniPath)), hooks_(std::move(hooks)) {
  auto* layout = new QVBoxLayout(this);
  auto* types = new QGroupBox(QStringLiteral("type of non-ASCII data"), this);
  auto* typeLayout = new QVBoxLayout(types);
  const char* typeTexts[] = {"SAS", "SPSS", "Stata", "SYSTAT", "other non-ASCII"};
  for (int i = 0; i < 5; ++i) typeLayout->addWidget(named(kTypeRadios[i], new QRadioButton(typeTexts[i], types)));
  layout->addWidget(types);
  auto* colours = new QGroupBox(QStringLiteral("Colors"), this);
  auto* colourLayout = new QHBoxLayout(colours);
  auto* fg = named(146, new QPushButton(QStringLiteral("Choose foreground color"), colours));
  auto* bg = named(147, new QPushButton(QStringLiteral("Choose background color"), colours));
  colourLayout->addWidget(fg);
  colourLayout->addWidget(bg);
  layout->addWidget(colours);
  layout->addWidget(named(477, new QCheckBox(QStringLiteral("Show Mixed Model"), this)));
  layout->addWidget(named(476, new QCheckBox(QStringLiteral("Use level subscripts"), this)));
  layout->addWidget(named(154, new QCheckBox(QStringLiteral("Create Graph Files"), this)));
  colourLayout->addStretch(1);
  auto* ok = named(1, new QPushButton(QStringLiteral("OK"), this));
  addCommandRow(layout)->addWidget(ok);
  connect(fg, &QPushButton::clicked, this, [this] { onColour(146); });
  connect(bg, &QPushButton::clicked, this, [this] { onColour(147); });
  connect(ok, &QPushButton::clicked, this, [this] { onOK(); });
}

// Records the colours as they stand now, which is what reject() compares with and restores, so it
// must run before a colour button can be clicked.
void PreferencesDialog::onInitDialog() {
  redraw_ = false;
  textColour_ = prefs_.textColour;
  backgroundColour_ = prefs_.backgroundColour;
  int radio = 0;
  // Several codes share a radio: 5, 7 and 9 all check 1401. OK stores the code paired with the
  // checked radio, so a stored 7 becomes 5 even if nothing was clicked. An unlisted code checks no
  // radio, and OK then leaves it as it is.
  switch (prefs_.preferredDataType) {
    case 3: radio = 1404; break;
    case 5: case 7: case 9: radio = 1401; break;
    case 6: radio = 1402; break;
    case 8: radio = 1403; break;
    default: break;
  }
  if (radio != 0) button(radio)->setChecked(true);
  button(1405)->setEnabled(false);
  button(476)->setChecked(prefs_.useLevelSubscripts != 0);
  button(477)->setChecked(prefs_.showMixed != 0);
  button(154)->setChecked(prefs_.graphFileWanted != 0);
}

void PreferencesDialog::onColour(int id) {
  // A reference, so the assignment below changes the preferences themselves before OK is pressed.
  std::uint32_t& colour = id == 146 ? prefs_.textColour : prefs_.backgroundColour;
  const std::optional<QColor> chosen = ui_.chooseColour(toQColor(colour));
  // No colour was picked: neither the preferences nor redraw_ has been touched yet.
  if (!chosen) return;
  colour = fromQColor(*chosen);
  if (hooks_.coloursChanged) hooks_.coloursChanged();
  redraw_ = true;
  applyPreferenceColours(*this, prefs_);
  update();
}

// Moves the check boxes and the radio into the preferences, saves them to the ini path and redraws
// the main window only if something that needs it has changed, a colour picked earlier included.
void PreferencesDialog::onOK() {
  if (button(477)->isChecked()) {
    // Tests the old value, so it has to come before the assignment. Switching on is posted only on
    // a change, while the branch below posts 0 whenever the box is unchecked.
    if (!prefs_.showMixed && hooks_.postCommand) hooks_.postCommand(477, 1);
    prefs_.showMixed = 1;
  } else {
    if (hooks_.postCommand) hooks_.postCommand(477, 0);
    prefs_.showMixed = 0;
  }
  const int subscripts = button(476)->isChecked() ? 1 : 0;
  // The comparison needs the old value, so it precedes the store.
  if (subscripts != prefs_.useLevelSubscripts) redraw_ = true;
  prefs_.useLevelSubscripts = subscripts;
  prefs_.graphFileWanted = button(154)->isChecked() ? 1 : 0;
  for (int i = 0; i < 5; ++i) {
    if (!button(kTypeRadios[i])->isChecked()) continue;
    if (prefs_.preferredDataType != kTypeCodes[i]) redraw_ = true;
    prefs_.preferredDataType = kTypeCodes[i];
  }
  SavePreferences(prefs_, iniPath_);
  if (redraw_ && hooks_.redrawMain) hooks_.redrawMain();
  done(1);
}

void PreferencesDialog::reject() {
  // Colours are the only preferences written before OK, so nothing else has to be undone. If they
  // equal the opening values, the hooks are not called and the main window is left alone.
  if (prefs_.textColour != textColour_ || prefs_.backgroundColour != backgroundColour_) {
    prefs_.textColour = textColour_;
    prefs_.backgroundColour = backgroundColour_;
    if (hooks_.coloursChanged) hooks_.coloursChanged();
    if (hooks_.redrawMain) hooks_.redrawMain();
  }
  done(2);
}

AboutDialog::AboutDialog(const Preferences& prefs, QWidget* parent)
    : WtrvDialog(2503, QStringLiteral("About Wtrv"), prefs, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("WTRV"), this));
  layout->addWidget(new QLabel(QStringLiteral("Hierarchical models for Linux"), this));
  layout->addWidget(new QLabel(QStringLiteral("Builds and runs TRV2S, TRV3S, TXK2S, TRVN2 and TRVN models."), this));
  auto* ok = named(1, new QPushButton(QStringLiteral("OK"), this));
  addCommandRow(layout)->addWidget(ok);
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
}

MdmInfoDialog::MdmInfoDialog(const Context& ctx, QWidget* parent)
    : WtrvDialog(2508, QStringLiteral("MDM INFORMATION"), ctx.prefs, parent), ctx_(ctx) {
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Adds one labelled read-only field and moves row on by one. It captures row by reference, so
  // the order of the calls is the order on screen.
  auto addEdit = [&](int id, const char* label) {
    auto* words = new QLabel(label, this);
    grid->addWidget(words, row, 0);
    auto* e = named(id, new QLineEdit(this));
    words->setBuddy(e);
    e->setReadOnly(true);
    grid->addWidget(e, row++, 1);
  };
  addEdit(120, "Version of MDM:");
  grid->addWidget(new QLabel(QStringLiteral("Type of MDM"), this), row, 0);
  auto* typeBox = new QWidget(this);  // its own radio group
  auto* typeLayout = new QVBoxLayout(typeBox);
  typeLayout->addWidget(named(160, new QRadioButton(QStringLiteral("Normal"), typeBox)));
  typeLayout->addWidget(named(162, new QRadioButton(QStringLiteral("V-known"), typeBox)));
  grid->addWidget(typeBox, row++, 1);
  grid->addWidget(new QLabel(QStringLiteral("Level-1 info"), this), row++, 0);
  addEdit(169, "Number of variables");
  addEdit(166, "level-1 records");
  grid->addWidget(new QLabel(QStringLiteral("Missing Data"), this), row, 0);
  // Radio buttons exclude one another within a parent. A second box lets a missing-data choice
  // stay checked beside the type chosen above.
  auto* missingBox = new QWidget(this);
  auto* missingLayout = new QVBoxLayout(missingBox);
  missingLayout->addWidget(named(179, new QRadioButton(QStringLiteral("None"), missingBox)));
  missingLayout->addWidget(named(180, new QRadioButton(QStringLiteral("when mdm was made"), missingBox)));
  missingLayout->addWidget(named(181, new QRadioButton(QStringLiteral("at analysis time"), missingBox)));
  grid->addWidget(missingBox, row++, 1);
  addEdit(168, "Input data");
  grid->addWidget(new QLabel(QStringLiteral("Level-2 info"), this), row++, 0);
  addEdit(174, "Number of variables");
  addEdit(171, "level-2 records");
  addEdit(173, "Input data");
  grid->addWidget(new QLabel(QStringLiteral("Level-3 info"), this), row++, 0);
  addEdit(382, "Number of variables");
  addEdit(379, "level-3 records");
  addEdit(381, "Input data");
  addEdit(178, "Weight variable");
  auto* ok = named(1, new QPushButton(QStringLiteral("OK"), this));
  addCommandRow(grid)->addWidget(ok);
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
}

void MdmInfoDialog::onInitDialog() {
  const MdmInfo& d = ctx_.mdm;
  const ModelState& m = ctx_.model;
  auto number = [](long v) { return QString::number(v); };
  edit(120)->setText(QString::asprintf("%4.2f", static_cast<double>(d.version)));
  button(160)->setChecked(true);
  edit(169)->setText(number(m.counts[0]));
  edit(166)->setText(number(d.numLevel1Records));
  if (m.isUnivariate) {
    // With level1Missing at 0 this checks "None". Otherwise a nonzero deletionTime checks 180 and
    // zero checks 181. When isUnivariate is not set, none of the three is checked here.
    button(d.level1Missing == 0 ? 179 : (d.deletionTime != 0 ? 180 : 181))->setChecked(true);
  }
  edit(168)->setText(QString::fromLatin1(d.rawFileNames[0].c_str()));
  edit(174)->setText(number(m.counts[1]));
  // Where the model has no level above the second, the top units are the level-2 units. Types 2
  // and 4 have their own level-2 count and show the top units as level-3 records further down;
  // type 5 shows its row units here.
  int level2 = d.numTopUnits;
  if (m.modelType == 2 || m.modelType == 4) level2 = d.numLevel2Units;
  if (m.modelType == 5) level2 = d.numRowUnits;
  edit(171)->setText(number(level2));
  edit(173)->setText(QString::fromLatin1(d.rawFileNames[1].c_str()));
  // The level-3 fields stay empty unless their condition holds. Variable count and file name
  // depend on levelCount, the record count on modelType.
  if (m.levelCount > 2) edit(382)->setText(number(m.counts[2]));
  if (m.modelType == 2 || m.modelType == 4 || m.modelType == 5) edit(379)->setText(number(d.numTopUnits));
  if (m.levelCount >= 3) edit(381)->setText(QString::fromLatin1(d.rawFileNames[2].c_str()));
  // Disabled only for display: the radio checked above still shows its mark but can't be changed.
  for (int id : {179, 180, 181}) button(id)->setEnabled(false);
}

}  // namespace trv::wtrv

namespace trv::wtrv {

// The template id decides which buttons appear, and the id of the clicked button becomes the
// result, so ids 1, 2, 108 and 136 are values the caller has to tell apart.
SaveModelDialog::SaveModelDialog(int idd, const Preferences& prefs, QWidget* parent)
    : WtrvDialog(idd, QString(), prefs, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("This model has not been saved."), this));
  struct Button {
    int id;
    const char* text;
  };
  std::vector<Button> buttons;
  // Id of the button that Enter presses. It must be among the buttons listed; the starting value 1
  // serves the last branch, where "That's OK" is the default.
  int preferred = 1;
  if (idd == 2509) {
    buttons = {{108, "Run the model shown"}, {2, "Cancel"}, {136, "Save and Run"}};
    preferred = 108;
  } else if (idd == 2533) {
    buttons = {{1, "That's OK"}, {2, "Cancel"}, {136, "Save"}};
    preferred = 136;
  } else {
    buttons = {{1, "That's OK"}, {2, "Cancel"}};
  }
  QHBoxLayout* commands = addCommandRow(layout);
  for (const Button& b : buttons) {
    auto* w = named(b.id, new QPushButton(QString::fromLatin1(b.text), this));
    w->setDefault(b.id == preferred);
    commands->addWidget(w);
    // Copied by value because b refers into a local vector that is gone by the time a button is
    // clicked.
    const int id = b.id;
    connect(w, &QPushButton::clicked, this, [this, id] { done(id); });
  }
}

}  // namespace trv::wtrv
