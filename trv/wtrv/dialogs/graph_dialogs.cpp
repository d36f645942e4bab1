#include "dialogs/graph_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "graph/graph_stats.h"

namespace trv::wtrv {

namespace {
// List ids per trio (X, Z focus(1), Z focus(2)) and level.
constexpr int list_ids[3][3] = {{167, 172, 380}, {195, 196, 197}, {198, 199, 200}};
constexpr int z1_boxes = 225, z2_boxes = 231;
}  // namespace

EquationGraphingDialog::EquationGraphingDialog(Context& ctx, GraphState& graph, Services& ui, QWidget* parent)
    : WtrvDialog(2532, QStringLiteral("Equation Graphing - Specification"), ctx.prefs, parent),
      ctx_(ctx),
      g_(graph),
      ui_(ui) {
  auto* grid = new QGridLayout(this);
  const char* titles[] = {"X focus", "Z focus(1)", "Z focus(2)"};
  const char* levels[] = {"Level-1", "Level-2", "Level-3"};
  for (int trio = 0; trio < 3; ++trio) {
    grid->addWidget(new QLabel(QString::fromLatin1(titles[trio]), this), 0, trio);
    for (int level = 0; level < 3; ++level) {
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
    connect(box, &QComboBox::currentIndexChanged, this, [this] { listChanged(-1, 0); });
  }
  for (int i = 0; i < 2 * z_value_slots; ++i) {
    auto* e = named((i < z_value_slots ? z1_boxes : z2_boxes - z_value_slots) + i, new QLineEdit(this));
    e->setEnabled(false);
    grid->addWidget(e, 9 + i % z_value_slots, 1 + i / z_value_slots);
  }
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(named(1, new QPushButton(QStringLiteral("OK"), this)), QDialogButtonBox::AcceptRole);
  buttons->addButton(named(2, new QPushButton(QStringLiteral("Cancel"), this)), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &EquationGraphingDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(1); });
  grid->addWidget(buttons, 15, 0, 1, 3);
}

QComboBox* EquationGraphingDialog::combo(int id) const { return qobject_cast<QComboBox*>(control(id)); }

void EquationGraphingDialog::onInitDialog() {
  g_.plotStyle = 3;
  filling_ = true;
  for (int level = 0; level < 3; ++level) {
    const GraphVarList& list = g_.lists[static_cast<std::size_t>(level)];
    for (int trio = 0; trio < 3; ++trio) {
      QComboBox* box = combo(list_ids[trio][level]);
      box->addItem(QStringLiteral("(not chosen)"));
      for (int i = 0; i < list.count; ++i) {
        box->addItem(QString::fromStdString(std::string(list.names[static_cast<std::size_t>(i)].view())));
      }
      box->setEnabled(list.count > 0 && level < ctx_.model.levelCount);
    }
  }
  for (int id = 700; id <= 704; ++id) combo(170)->addItem(QString::fromStdString(GraphChoiceText(id)));
  combo(170)->setCurrentIndex(g_.groupChoice >= 700 && g_.groupChoice <= 704 ? g_.groupChoice - 700 : 0);
  filling_ = false;
}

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
    e->setEnabled(i < list.enabledBoxes);
    e->setText(QString::fromStdString(list.boxTexts[static_cast<std::size_t>(i)]));
  }
}

void EquationGraphingDialog::listChanged(int trio, int level) {
  if (filling_) return;
  filling_ = true;
  for (int t = 0; t < 3; ++t) {
    for (int l = 0; l < 3; ++l) {
      lists_.entries[static_cast<std::size_t>(t)][static_cast<std::size_t>(l)] = combo(list_ids[t][l])->currentIndex();
    }
  }
  lists_.xRange = std::max(combo(170)->currentIndex(), 0);
  lists_.z1Range = combo(175)->count() > 0 ? combo(175)->currentIndex() : -1;
  lists_.z2Range = combo(383)->count() > 0 ? combo(383)->currentIndex() : -1;
  ModelGraphSelectionChanged(g_, lists_, trio, level, ctx_.model.levelCount);
  for (int t = 0; t < 3; ++t) {
    for (int l = 0; l < 3; ++l) {
      combo(list_ids[t][l])->setCurrentIndex(lists_.entries[static_cast<std::size_t>(t)][static_cast<std::size_t>(l)]);
    }
  }
  combo(170)->setEnabled(g_.xTwoValued == 0);
  fillRangeList(0);
  fillRangeList(1);
  filling_ = false;
}

void EquationGraphingDialog::accept() {
  std::array<std::string, z_value_slots> z1, z2;
  for (int i = 0; i < z_value_slots; ++i) {
    z1[static_cast<std::size_t>(i)] = edit(z1_boxes + i)->text().toStdString();
    z2[static_cast<std::size_t>(i)] = edit(z2_boxes + i)->text().toStdString();
  }
  if (!AcceptModelGraphChoices(g_, ui_, z1, z2)) {
    if (g_.zLevel < 0) {
      filling_ = true;
      for (int id : {198, 199, 200}) combo(id)->setCurrentIndex(0);
      combo(383)->clear();
      filling_ = false;
    }
    return;
  }
  if (g_.xLevel >= 0) ComputeModelSeries(ctx_, g_);
  done(1);
}

}  // namespace trv::wtrv
