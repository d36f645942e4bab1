// The nivostat7 and DesignFit wizards of the data view: the pages' rules, the page flow, the
// command files they write, and the engines run on those files (testdata/wizards; reference
// values from reference.R).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <clocale>
#include <csignal>
#include <sys/resource.h>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "korapp/app_util.h"
#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "kordata/wizard_pages.h"
#include "korutils/up_down.h"
#include "qt_app.h"
#include "temp_dir.h"

namespace wizards_test {

using namespace kordata;
namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(SUITE_TEST_DIR) + "/tests/testdata/wizards/" + name; }

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Pages are run by the test's script (page id in, closing code out); boxes are recorded and
// answered from `answers` (OK when it is empty), file choosers from `names` (cancelled when empty).
struct Services : korapp::UiServices {
  std::function<int(CWizardPage&, int)> script;
  std::vector<int> shown;
  std::vector<QString> messages;
  std::deque<int> answers;
  std::deque<QString> names;
  int messageBox(const QString& text, korapp::MessageButtons, korapp::MessageIcon) override {
    messages.push_back(text);
    if (answers.empty()) return korapp::kIdOk;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  QString chooseFile(bool, const QString&, const QStringList&, int*) override {
    if (names.empty()) return {};
    const QString n = names.front();
    names.pop_front();
    return n;
  }
  int runModal(QDialog& dialog, int idd) override {
    shown.push_back(idd);
    return script ? script(dynamic_cast<CWizardPage&>(dialog), idd) : IDCANCEL;
  }
};

template <typename T>
T* item(QObject* dlg, int id) {
  T* w = dlg->findChild<T*>(QString::number(id));
  EXPECT_TRUE(w) << id;
  return w;
}

// Selects the variables of these names in a list.
void pick(QObject* page, int list, const std::vector<QString>& names) {
  QListWidget* l = item<QListWidget>(page, list);
  l->clearSelection();
  for (const QString& n : names) {
    const auto found = l->findItems(n, Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty()) << n.toStdString();
    found.front()->setSelected(true);
  }
}

bool enabled(QObject* page, int id) { return item<QWidget>(page, id)->isEnabled(); }

struct QtFirst {
  QtFirst() { korapp_test::qtApp(); }
};

// A data document over a copy of a fixture, its view and recorded services.
struct Wizards : ::testing::Test, QtFirst {
  Wizards() {
    korapp::setServices(&ui);
    korapp::APPUTIL_InitDLL();
    korapp::APPUTIL_GetApp()->setDocumentOpener([this](const QString& p) -> korapp::CDocument* {
      opened.push_back(p.toStdString());
      return nullptr;
    });
  }
  ~Wizards() override {
    korapp::APPUTIL_ExitDLL();
    korapp::setServices(nullptr);
  }
  CDataView& open(const std::string& name) {
    data = dir / name;
    fs::copy_file(fixture(name), data);
    EXPECT_TRUE(doc.OnOpenDocument(QString::fromStdString(data)));
    doc.SetPathName(QString::fromStdString(data));
    return *doc.GetDataView();
  }
  std::string command() const { return fs::path(data).replace_extension(".GV2").string(); }
  // The DesignFit wizard's command file.
  std::string designFitFile() const { return fs::path(data).replace_extension(".SYN").string(); }
  // Runs an engine of the build on the command file; its exit status and report.
  int runEngine(const char* program, const std::string& report, std::string& text) {
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    const bool designFit = std::string(program).find("DesignFit") != std::string::npos;
    p.start(QString::fromLatin1(program), {QString::fromStdString(designFit ? designFitFile() : command()),
                                           QString::fromStdString(report),
                                           QString::fromLatin1(std::string(program).find("nivostat7") !=
                                                                       std::string::npos
                                                                   ? "-NWIN"
                                                                   : "NWIN")});
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(-1));
    text = slurp(report);
    return p.exitCode();
  }
  Services ui;
  engines::testing::TempDir dir;
  std::string data;
  CDataDoc doc;
  std::vector<std::string> opened;
};

// Reads a number after `key` on the last line of the report that holds it.
double lastNumberAfter(const std::string& report, const std::string& key) {
  const std::size_t at = report.rfind(key);
  if (at == std::string::npos) return -1e300;
  return std::strtod(report.c_str() + at + key.size(), nullptr);
}

// The linear wizard on school.gvd through its four pages; nivostat7 fits the file and its
// deviance agrees with lme4's ML fit (233.5257).
TEST_F(Wizards, LinearWizardWritesTheFileThatNivostatFits) {
  CDataView& view = open("school.gvd");
  ui.script = [](CWizardPage& page, int idd) {
    switch (idd) {
      case CNivoOptionsDlg::IDD: item<QLineEdit>(&page, 1045)->setText("Schools"); break;
      case CNivoIdDlg::IDD:
        pick(&page, 1029, {"school"});
        static_cast<CNivoIdDlg&>(page).OnAdd(1412);
        EXPECT_FALSE(enabled(&page, 1380));  // no level-3 weight without a level-3 ID
        break;
      case CNivoResponseDlg::IDD:
        pick(&page, 1313, {"y"});
        static_cast<CNivoResponseDlg&>(page).OnAdd(1422);
        pick(&page, 1313, {"y", "x"});
        static_cast<CNivoResponseDlg&>(page).OnAdd(1424);  // y is a response already
        break;
      default:
        EXPECT_FALSE(enabled(&page, 1418));
        pick(&page, 1029, {"x"});
        static_cast<CNivoRandomDlg&>(page).OnAdd(1);
        item<QListWidget>(&page, 1418)->addItem("x");  // level 3 without a level-3 ID
        item<QCheckBox>(&page, 1251)->setChecked(true);
        break;
    }
    EXPECT_TRUE(page.OnNext());
    return page.result();
  };
  view.OnCmdMsg(34048);
  EXPECT_EQ(ui.shown, (std::vector<int>{1020, 1019, 1017, 1018}));
  ASSERT_EQ(opened, std::vector<std::string>{command()});
  EXPECT_EQ(slurp(command()),
            joined({" OPTIONS OLS=YES CONVERGE=0.001000 MAXITER=100 OUTPUT=STANDARD ;", " TITLE=Schools;",
                    " SY='" + data + "';", " ID2=school;", " RESPONSE=y;", " FIXED=intcept x;", " RANDOM1=intcept;",
                    " RANDOM2=intcept x;"}));
  std::string report;
  ASSERT_EQ(runEngine(NIVOSTAT7_PATH, dir / "school.OUT", report), 0);
  EXPECT_NE(report.find("CONVERGENCE REACHED"), std::string::npos);
  EXPECT_NEAR(lastNumberAfter(report, "DEVIANCE= -2*LOG(LIKELIHOOD) ="), 233.5257, 0.01);
}

// A random slope (slope.gvd, make_slope.py): the wizard's own limit lets IGLS converge to lme4's
// ML fit (360.0024, reference.R); a limit one below the iterations it needs stops it short.
TEST_F(Wizards, LinearWizardsLimitLetsARandomSlopeConverge) {
  CDataView& view = open("slope.gvd");
  ui.script = [](CWizardPage& page, int idd) {
    switch (idd) {
      case CNivoOptionsDlg::IDD: break;
      case CNivoIdDlg::IDD:
        pick(&page, 1029, {"school"});
        static_cast<CNivoIdDlg&>(page).OnAdd(1412);
        break;
      case CNivoResponseDlg::IDD:
        pick(&page, 1313, {"y"});
        static_cast<CNivoResponseDlg&>(page).OnAdd(1422);
        pick(&page, 1313, {"x"});
        static_cast<CNivoResponseDlg&>(page).OnAdd(1424);
        break;
      default:
        pick(&page, 1029, {"x"});
        static_cast<CNivoRandomDlg&>(page).OnAdd(1);
        break;
    }
    EXPECT_TRUE(page.OnNext());
    return page.result();
  };
  view.OnCmdMsg(34048);
  const std::string written = slurp(command());
  ASSERT_NE(written.find(" MAXITER=100 "), std::string::npos) << written;
  std::string report;
  ASSERT_EQ(runEngine(NIVOSTAT7_PATH, dir / "slope.OUT", report), 0) << report;
  const std::size_t reached = report.find("CONVERGENCE REACHED IN ");
  ASSERT_NE(reached, std::string::npos) << report;
  const int needed = std::stoi(report.substr(reached + 23, 4));
  ASSERT_GT(needed, 2);
  EXPECT_NEAR(lastNumberAfter(report, "DEVIANCE= -2*LOG(LIKELIHOOD) ="), 360.0024, 0.001);

  // the same file with a limit one below stops short
  const std::string limit = std::to_string(needed - 1);
  std::string tight = written;
  tight.replace(tight.find(" MAXITER=100 "), 13, " MAXITER=" + limit + " ");
  std::ofstream(command(), std::ios::binary) << tight;
  ASSERT_EQ(runEngine(NIVOSTAT7_PATH, dir / "slope.OUT", report), 1);
  EXPECT_NE(report.find("CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF " + std::string(4 - limit.size(), ' ') + limit +
                        " ITERATIONS"),
            std::string::npos)
      << report;
}

// The linear wizard on school.gvd (12 schools of 10 cases) as it is and with its first and
// eleventh cases swapped: Finish warns when a school comes back after another, naming the case.
TEST_F(Wizards, LinearWizardWarnsOfUnitsWhoseCasesAreApart) {
  struct Case {
    const char* name;
    bool swapped;
    std::vector<QString> messages;
  };
  const Case cases[] = {
      {"sorted", false, {}},
      {"swapped", true,
       {"school 2 appears again in case 12 of school.gvd: the cases of a unit must be together.\n\n"
        "Sort the cases by school (Data, Sort Case) before the run."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "school.gvd");
    fs::remove(command());
    CDataView& view = open("school.gvd");
    if (c.swapped) {
      std::vector<double> first, eleventh;
      ASSERT_TRUE(doc.ReadRow(0, first) && doc.ReadRow(10, eleventh));
      ASSERT_TRUE(doc.WriteRow(0, eleventh) && doc.WriteRow(10, first));
    }
    ui.messages.clear();
    ui.script = [](CWizardPage& page, int idd) {
      if (idd == CNivoIdDlg::IDD) {
        pick(&page, 1029, {"school"});
        static_cast<CNivoIdDlg&>(page).OnAdd(1412);
      } else if (idd == CNivoResponseDlg::IDD) {
        pick(&page, 1313, {"y"});
        static_cast<CNivoResponseDlg&>(page).OnAdd(1422);
      }
      EXPECT_TRUE(page.OnNext());
      return page.result();
    };
    view.OnCmdMsg(34048);
    EXPECT_EQ(ui.messages, c.messages);
    EXPECT_TRUE(fs::exists(command()));
  }
}

// The nonlinear wizard on growth.gvd: Logistic with one component and sex on b1 and b2; the
// covariate page is the last page.  nivostat7 reads the file's model and covariates and reaches
// the MAP solution (its fixed point in testdata/wizards/reference.R).  Every child of growth.gvd
// has its own final height, midpoint and rate: where the rate is the same for all, Phi of the
// MAP stage has no positive definite solution and the run rightly ends with status 1.
TEST_F(Wizards, NonlinearWizardWritesTheGrowthModel) {
  CDataView& view = open("growth.gvd");
  ui.script = [](CWizardPage& page, int idd) {
    switch (idd) {
      case CNivoNlOptionsDlg::IDD: item<QLineEdit>(&page, 1045)->setText("Growth"); break;
      case CNivoNlResponseDlg::IDD: {
        auto& p = static_cast<CNivoNlResponseDlg&>(page);
        EXPECT_FALSE(enabled(&page, IDC_WIZ_NEXT));
        for (auto [name, add] : {std::pair{"child", 1412}, std::pair{"height", 1422}, std::pair{"age", 1424}}) {
          pick(&page, 1313, {name});
          p.OnAdd(add);
        }
        EXPECT_TRUE(enabled(&page, IDC_WIZ_NEXT));
        break;
      }
      case CNivoNlModelDlg::IDD: EXPECT_EQ(item<QLabel>(&page, 1282)->text(), "Logistic"); break;
      default: {
        auto& p = static_cast<CNivoNlCovariateDlg&>(page);
        EXPECT_EQ(p.windowTitle(), "Select Covariate for First Component (Logistic)");
        EXPECT_EQ(item<QPushButton>(&page, IDC_WIZ_NEXT)->text(), "&Finish");
        pick(&page, 1029, {"sex"});
        p.OnAdd(0);
        p.OnAdd(1);
        break;
      }
    }
    EXPECT_TRUE(page.OnNext());
    return page.result();
  };
  view.OnCmdMsg(34054);
  EXPECT_EQ(ui.shown, (std::vector<int>{1242, 1245, 1246, 1248}));
  EXPECT_EQ(slurp(command()),
            joined({"OPTIONS METHOD = MAP CONVERGE = 0.001000 MAXITER = 30 QUADPTS = 10;", "TITLE = Growth;",
                    " SY='" + data + "';", "ID2 = child;", "RESPONSE = height;", "FIXED = age;", "MODEL = Logistic;",
                    "COVARIATES b1 = sex", "           b2 = sex;"}));
  std::string report;
  ASSERT_EQ(runEngine(NIVOSTAT7_PATH, dir / "growth.OUT", report), 0);
  for (const char* line : {" The selected model is the Logistic function", "        b1= beta1+ gamma1*sex+ u1",
                           "        b2= beta2+ gamma2*sex+ u2", "        b3= beta3+ u3",
                           "                 b1      174.68535", "                 b2        1.95994",
                           "                 b3        0.32118", "       Sigma**2            1.24849",
                           "              u1,u1       31.74501", "              u2,u1        0.26600",
                           "              u2,u2        0.09157", "              u3,u1       -0.04935",
                           "              u3,u2        0.00864", "              u3,u3        0.00130"})
    EXPECT_NE(report.find(line), std::string::npos) << line;
}

// Poisson/log with an offset, stratum, cluster and weight through the four DesignFit pages;
// the file, the same under a German locale, and DesignFit's estimates against R's svyglm
// (deviation coding of region).
TEST_F(Wizards, DesignFitWizardWritesTheSurveyModel) {
  CDataView& view = open("counts.gvd");
  ui.script = [](CWizardPage& page, int idd) {
    switch (idd) {
      case CDfitOptionsDlg::IDD: item<QLineEdit>(&page, 1381)->setText("Counts"); break;
      case CDfitDistLinkDlg::IDD: {
        auto& p = static_cast<CDfitDistLinkDlg&>(page);
        item<QComboBox>(&page, 1376)->setCurrentIndex(kPoi);
        p.OnSelchangeDistribution();
        EXPECT_EQ(item<QComboBox>(&page, 1377)->currentText(), "Log");
        break;
      }
      case CDfitVariablesDlg::IDD: {
        auto& p = static_cast<CDfitVariablesDlg&>(page);
        EXPECT_EQ(item<QLabel>(&page, 1406)->text(), "&Offset Variable:");
        pick(&page, 1388, {"count"});
        p.OnAddSingle(1392);
        pick(&page, 1388, {"age"});
        p.OnAddIndependent(false);
        pick(&page, 1388, {"region"});
        p.OnAddIndependent(true);
        EXPECT_EQ(item<QListWidget>(&page, 1390)->item(1)->text(), "[region]");
        pick(&page, 1388, {"logt"});
        p.OnAddSingle(1398);
        break;
      }
      default: {
        auto& p = static_cast<CDfitDesignDlg&>(page);
        EXPECT_FALSE(enabled(&page, IDOK));
        for (auto [name, add] : {std::pair{"str", 1398}, std::pair{"psu", 1399}, std::pair{"w", 1112}}) {
          pick(&page, 1388, {name});
          p.OnAdd(add);
        }
        break;
      }
    }
    EXPECT_TRUE(page.OnNext());
    return page.result();
  };
  view.OnCmdMsg(34066);
  EXPECT_EQ(ui.shown, (std::vector<int>{1228, 1230, 1231, 1232}));
  const std::string expected =
      joined({"GzlmOptions Converge=0.0001 MaxIter=100 MissingCode=-999999 IterDetails=No",
              "            Method=Fisher;", "Title=Counts;", "SY='" + data + "';", "Distribution=POI;", "Link=LOG;",
              "Intercept=Yes;", "Scale=None;", "DepVar=count;", "CoVars=age region$;", "Offset=logt;", "Stratum=str;",
              "Cluster=psu;", "Weight=w;"});
  EXPECT_EQ(slurp(designFitFile()), expected);

  // the same file under a German locale (built for the test when the system lacks it)
  const std::string old = std::setlocale(LC_ALL, nullptr);
  bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  if (!german) {
    const fs::path locales = dir / "locales";
    fs::create_directories(locales);
    QProcess def;
    def.start("localedef", {"-i", "de_DE", "-f", "UTF-8", QString::fromStdString((locales / "de_DE.UTF-8").string())});
    if (def.waitForFinished(-1) && def.exitCode() == 0) {
      setenv("LOCPATH", locales.c_str(), 1);
      german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
  }
  if (german) {
    EXPECT_EQ(std::string(std::localeconv()->decimal_point), ",");
    fs::remove(designFitFile());
    view.WriteDesignFitFile();
    NivoOptions o;
    o.m_strDeviance = "0.5";
    const std::string options = WriteNivoOptions(o);
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_NE(options.find(" DEVIANCE=0.5 CONVERGE=0.001000 "), std::string::npos) << options;
    EXPECT_EQ(slurp(designFitFile()), expected);
  }
  unsetenv("LOCPATH");
  std::setlocale(LC_ALL, old.c_str());
  EXPECT_TRUE(german) << "no German locale to write under";

  std::string report;
  ASSERT_EQ(runEngine(DESIGNFIT_PATH, dir / "counts.OUT", report), 0);
  // Estimate and standard error of each parameter, from reference.R
  const struct {
    const char* name;
    double estimate, se;
  } rows[] = {{"intcept", -1.43238, 0.25226}, {"age", 0.02790, 0.00799}, {"region1", 0.09953, 0.07559},
              {"region2", 0.34264, 0.10580}};
  for (const auto& r : rows) {
    const std::size_t at = report.find(std::string("    ") + r.name + " ");
    ASSERT_NE(at, std::string::npos) << r.name;
    std::istringstream line(report.substr(at, report.find('\n', at) - at));
    std::string name;
    double estimate = 0, se = 0;
    line >> name >> estimate >> se;
    EXPECT_NEAR(estimate, r.estimate, 1e-4) << r.name;
    EXPECT_NEAR(se, r.se, 1e-4) << r.name;
  }
}

// The normal model as the pages first show it (dispersion estimated): written beside the
// sheet's galvir27 command file, which stays, and DesignFit's standard errors are lm's
// (reference.R).
TEST_F(Wizards, DesignFitNormalModelEstimatesItsDispersion) {
  CDataView& view = open("counts.gvd");
  std::ofstream(command()) << "!GALVIR SYNTAX: Can be edited\n";
  ui.script = [](CWizardPage& page, int idd) {
    if (idd == CDfitDistLinkDlg::IDD) {
      EXPECT_EQ(item<QComboBox>(&page, 1376)->currentText(), "Normal");
      EXPECT_TRUE(item<QRadioButton>(&page, 1234)->isChecked());  // "Estimate dispersion?" Yes
    }
    if (idd == CDfitVariablesDlg::IDD) {
      auto& p = static_cast<CDfitVariablesDlg&>(page);
      pick(&page, 1388, {"count"});
      p.OnAddSingle(1392);
      pick(&page, 1388, {"age"});
      p.OnAddIndependent(false);
      pick(&page, 1388, {"region"});
      p.OnAddIndependent(true);
    }
    EXPECT_TRUE(page.OnNext());
    return page.result();
  };
  view.OnCmdMsg(34066);
  ASSERT_EQ(opened, std::vector<std::string>{designFitFile()});
  EXPECT_EQ(slurp(command()), "!GALVIR SYNTAX: Can be edited\n");
  EXPECT_NE(slurp(designFitFile()).find("Distribution=NOR;\nLink=IDEN;\nIntercept=Yes;\nScale=Pearson;\n"),
            std::string::npos);
  std::string report;
  ASSERT_EQ(runEngine(DESIGNFIT_PATH, dir / "counts.OUT", report), 0) << report;
  const struct {
    const char* name;
    double estimate, se;
  } rows[] = {{"intcept", 0.41823, 0.86675}, {"age", 0.05020, 0.02079}, {"region1", 0.16487, 0.31120},
              {"region2", 0.82851, 0.32432}};
  for (const auto& r : rows) {
    const std::size_t at = report.find(std::string("    ") + r.name + " ");
    ASSERT_NE(at, std::string::npos) << r.name << report;
    std::istringstream line(report.substr(at, report.find('\n', at) - at));
    std::string name;
    double estimate = 0, se = 0;
    line >> name >> estimate >> se;
    EXPECT_NEAR(estimate, r.estimate, 1e-4) << r.name;
    EXPECT_NEAR(se, r.se, 1e-4) << r.name;
  }
}

// The Distributions and Links page of a new view: its first state, the link and scale lists
// following the distribution, the power that steps over 0, and the dispersion checks.
TEST_F(Wizards, DistributionsAndLinksPageRules) {
  CDataView& view = open("counts.gvd");
  CDfitDistLinkDlg& p = view.Wizards().dfitDistLink;
  p.m_pView = &view;
  p.OnInitDialog();
  auto* dist = item<QComboBox>(&p, 1376);
  auto* link = item<QComboBox>(&p, 1377);
  auto* scale = item<QComboBox>(&p, 1405);
  auto* power = item<QLineEdit>(&p, 1453);
  EXPECT_EQ(dist->currentText(), "Normal");
  EXPECT_EQ(link->currentText(), "Identity");
  EXPECT_TRUE(enabled(&p, 1383) && item<QRadioButton>(&p, 1383)->isChecked());
  EXPECT_FALSE(enabled(&p, 1235) || enabled(&p, 1238));
  EXPECT_TRUE(power->isHidden());
  EXPECT_EQ(scale->count(), 4);
  // a normal model estimates its dispersion, as the row shows; without a scale it is 1
  EXPECT_EQ(scale->currentText(), "Pearson");
  EXPECT_TRUE(item<QRadioButton>(&p, 1234)->isChecked());

  auto choose = [&](QComboBox* c, const char* text) {
    c->setCurrentIndex(c->findText(text));
    if (c == dist) p.OnSelchangeDistribution();
    else p.OnSelchangeLink();
  };
  choose(scale, "None");
  EXPECT_TRUE(item<QRadioButton>(&p, 1235)->isChecked());
  EXPECT_EQ(item<QLineEdit>(&p, 1238)->text(), "1");
  choose(dist, "Gamma");
  EXPECT_EQ(link->currentText(), "Log");
  EXPECT_EQ(scale->currentText(), "None");
  choose(scale, "Maximum likelihood");
  choose(dist, "Poisson");
  EXPECT_EQ(scale->count(), 3);
  EXPECT_EQ(scale->currentText(), "None");
  choose(dist, "Gamma");
  choose(link, "Power");
  EXPECT_FALSE(power->isHidden());
  EXPECT_EQ(power->text(), "-1");
  item<korutils::CUpDownCtrl>(&p, 1454)->Step(1);
  EXPECT_EQ(power->text(), "1");
  item<korutils::CUpDownCtrl>(&p, 1454)->Step(-1);
  EXPECT_EQ(power->text(), "-1");
  power->setText("0");
  EXPECT_FALSE(p.OnNext());
  EXPECT_EQ(ui.messages.back(), "The value for Power cannot be 0");
  EXPECT_EQ(p.m_nLink, kPwr);  // stored before the check
  power->setText("2");
  EXPECT_TRUE(p.OnNext());
  EXPECT_EQ(p.result(), IDC_WIZ_NEXT);
  EXPECT_EQ(WriteGzlmModel(p), "Distribution=GAM;\nLink=PWR[2];\nIntercept=Yes;\nScale=None;\n");

  choose(dist, "Multinomial");
  choose(link, "Ordinal logit");
  EXPECT_FALSE(enabled(&p, 1383));
  choose(link, "Logit");
  EXPECT_TRUE(enabled(&p, 1383));

  choose(dist, "Negative Binomial");
  p.OnFixedValue();
  EXPECT_EQ(item<QLineEdit>(&p, 1238)->text(), "1.000");
  const struct {
    const char* value;
    const char* message;
  } cases[] = {{"0", "Dispersion must be positive (> 0.0)."},
               {"-2", "Dispersion must be positive (> 0.0)."},
               {"abc", "Dispersion must be positive (> 0.0)."},
               {"  ", "A fixed dispersion value (> 0.0) is required"},
               {"0.5", nullptr}};
  for (const auto& c : cases) {
    ui.messages.clear();
    item<QLineEdit>(&p, 1238)->setText(c.value);
    EXPECT_EQ(p.OnOK(), c.message == nullptr) << c.value;
    EXPECT_EQ(ui.messages, c.message ? std::vector<QString>{c.message} : std::vector<QString>{}) << c.value;
  }
  EXPECT_EQ(WriteGzlmModel(p), "Distribution=NBIN;\nLink=LOG;\nIntercept=Yes;\nDispersion=0.5;\n");
}

// Page flow: Previous from the response page goes back to pages 2 and 1, and Previous on page
// 1 of a DesignFit run or OK or Cancel on any page writes no file; Binomial needs a trials
// variable and always writes NTrials.
TEST_F(Wizards, PageFlowAndBinomialTrials) {
  CDataView& view = open("counts.gvd");
  ui.script = [](CWizardPage& page, int idd) {
    if (idd == CNivoOptionsDlg::IDD) return page.OnOK() ? page.result() : 0;
    return page.OnPrevious() ? page.result() : 0;
  };
  view.OnCmdMsg(34049);
  EXPECT_EQ(ui.shown, (std::vector<int>{1017, 1019, 1020}));
  ui.shown.clear();
  ui.script = [](CWizardPage& page, int idd) {
    if (idd == CDfitOptionsDlg::IDD) return page.OnOK() ? page.result() : 0;
    return page.OnPrevious() ? page.result() : 0;
  };
  view.OnCmdMsg(34068);
  EXPECT_EQ(ui.shown, (std::vector<int>{1231, 1230, 1228}));
  for (int code : {IDOK, IDCANCEL})
    for (int start : {34066, 34067, 34068, 34069, 34050, 34056}) {
      ui.script = [code](CWizardPage& page, int) {
        if (code == IDCANCEL) page.OnCancel();
        else page.OnOK();
        return page.result();
      };
      view.OnCmdMsg(start);
    }
  EXPECT_FALSE(fs::exists(command()));
  EXPECT_FALSE(fs::exists(designFitFile()));
  EXPECT_TRUE(opened.empty());

  // two components: Next on page 4 shows page 5, Previous goes back to pages 4 and 3
  view.Wizards().nlModel.m_bSecond = 1;
  view.Wizards().nlModel.m_nSecondRadio = 3;
  view.Wizards().nlModel.m_nSecondCurve = 3;
  ui.shown.clear();
  std::vector<std::pair<QString, QString>> seen;
  ui.script = [&seen](CWizardPage& page, int idd) {
    if (idd == CNivoNlModelDlg::IDD) {
      EXPECT_EQ(item<QLabel>(&page, 1282)->text(), "Logistic + Power");
      page.OnCancel();
      return page.result();
    }
    seen.emplace_back(page.windowTitle(), item<QPushButton>(&page, IDC_WIZ_NEXT)->text());
    const bool forward = seen.size() == 1;
    EXPECT_EQ(item<QWidget>(&page, 1266)->isHidden(), seen.size() == 2) << seen.size();  // Power: two coefficients
    EXPECT_TRUE(forward ? page.OnNext() : page.OnPrevious());
    return page.result();
  };
  view.OnCmdMsg(34057);
  EXPECT_EQ(ui.shown, (std::vector<int>{1248, 1248, 1248, 1246}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(QString("Select Covariate for First Component (Logistic)"), QString("&Next >>")));
  EXPECT_EQ(seen[1], std::make_pair(QString("Select Covariate for Second Component (Power)"), QString("&Finish")));
  EXPECT_FALSE(fs::exists(command()));

  // Binomial: Next stays disabled until the trials variable is chosen
  CDfitDistLinkDlg& dl = view.Wizards().dfitDistLink;
  dl.m_nDistribution = kBin;
  dl.m_nLink = kLogit;
  ui.shown.clear();
  ui.script = [](CWizardPage& page, int idd) {
    if (idd == CDfitVariablesDlg::IDD) {
      auto& p = static_cast<CDfitVariablesDlg&>(page);
      EXPECT_EQ(item<QLabel>(&page, 1406)->text(), "&NTrials Variable:");
      pick(&page, 1388, {"count"});
      p.OnAddSingle(1392);
      EXPECT_FALSE(enabled(&page, IDC_DFIT_NEXT));
      EXPECT_FALSE(enabled(&page, IDOK));
      pick(&page, 1388, {"count"});
      EXPECT_FALSE(enabled(&page, 1398));  // the dependent variable is in use
      pick(&page, 1388, {"age", "w"});
      EXPECT_FALSE(enabled(&page, 1398));  // two selected
      pick(&page, 1388, {"w"});
      p.OnAddSingle(1398);
      EXPECT_TRUE(enabled(&page, IDC_DFIT_NEXT));
    }
    EXPECT_TRUE(page.OnNext());
    return page.result();
  };
  view.OnCmdMsg(34068);
  EXPECT_EQ(ui.shown, (std::vector<int>{1231, 1232}));
  const std::string file = slurp(designFitFile());
  EXPECT_NE(file.find("Distribution=BIN;\nLink=LOGIT;\nIntercept=Yes;\nScale=None;\nDepVar=count;\nNTrials=w;\n"),
            std::string::npos)
      << file;
  // the trials line also without a trials variable
  DfitVariables v;
  v.m_strDepVar = " y ";
  v.m_nOptVarKind = 2;
  EXPECT_EQ(WriteGzlmVariables(v), "DepVar=y;\nNTrials=;\n");
  v.m_nOptVarKind = 1;
  EXPECT_EQ(WriteGzlmVariables(v), "DepVar=y;\n");
}

// Out-of-range values of the option pages keep the page open with their messages and the
// defaults; a page never visited keeps its defaults in the file.
TEST_F(Wizards, OptionPagesRefuseOutOfRangeValues) {
  CDataView& view = open("school.gvd");
  WizardPages& w = view.Wizards();
  CNivoOptionsDlg& o = w.nivoOptions;
  o.OnInitDialog();
  const struct {
    int edit;
    const char* text;
    const char* message;
    const char* shown;
  } cases[] = {
      {1133, "-0.5", "A negative value for the Convergence Criterion is not permissable.\nThe default value will be used ",
       "0.001"},
      {1133, "1.5", "Convergence Criterion must be between 0.0 and 1.0.\nThe default value will be used ", "0.001"},
      {1133, "1", nullptr, "1"},
      {1132, "-3", "A negative value for the Number of Iterations is not permissable.\nThe default value will be used ",
       "100"},
      {1243, "  12x ", "Invalid floating point value for deviance: '12x'", "  12x "},
      {1243, "   ", nullptr, "   "},
  };
  for (const auto& c : cases) {
    ui.messages.clear();
    item<QLineEdit>(&o, c.edit)->setText(c.text);
    if (c.edit == 1133) o.OnKillfocusConverge();
    else if (c.edit == 1132) o.OnKillfocusMaxIter();
    else o.OnKillfocusDeviance();
    EXPECT_EQ(ui.messages, c.message ? std::vector<QString>{c.message} : std::vector<QString>{}) << c.text;
    EXPECT_EQ(item<QLineEdit>(&o, c.edit)->text(), c.shown);
  }
  EXPECT_EQ(o.m_nMaxIter, 100);
  item<QLineEdit>(&o, 1132)->setText("ten");
  EXPECT_FALSE(o.OnNext());  // not a number: the page stays open

  CNivoNlOptionsDlg& nl = w.nlOptions;
  nl.OnInitDialog();
  for (const char* points : {"2", "81"}) {
    ui.messages.clear();
    item<QLineEdit>(&nl, 1256)->setText(points);
    nl.OnKillfocusQuadPts();
    EXPECT_EQ(ui.messages, std::vector<QString>{"Number of quadrature points must be between 3 and 80.\nThe default value "
                                                "will be used "});
    EXPECT_EQ(nl.m_nQuadPts, 10);
  }
  CDfitOptionsDlg& d = w.dfitOptions;
  d.OnInitDialog();
  ui.messages.clear();
  item<QLineEdit>(&d, 1371)->setText("0");
  d.OnKillfocusConverge();
  EXPECT_EQ(ui.messages, std::vector<QString>{"Convergence criterion must be greater than zero"});

  // pages never shown: the writer takes their defaults
  EXPECT_EQ(DesignFitSyntax(DfitOptions{}, DfitDistLink{}, DfitVariables{}, DfitDesign{}, "d.gvd"),
            joined({"GzlmOptions Converge=0.0001 MaxIter=100 MissingCode=-999999 IterDetails=No",
                    "            Method=Fisher;", "Title=;", "SY='d.gvd';", "Distribution=NOR;", "Link=IDEN;",
                    "Intercept=Yes;", "Scale=Pearson;", "DepVar=;"}));
}

// A data path with a quote is refused; a command file that cannot be created is reported and
// nothing is opened.
TEST_F(Wizards, UnwritableCommandFiles) {
  CDataView& view = open("school.gvd");
  fs::create_directory(command());  // the command file's name is taken by a folder
  ui.answers = {korapp::kIdYes};    // replace it
  view.WriteNivoSyntax();
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_TRUE(ui.messages[0].contains("already exists")) << ui.messages[0].toStdString();
  EXPECT_TRUE(ui.messages[1].startsWith("Cannot write to file!\n\n" + QString::fromStdString(command()) + ": "))
      << ui.messages[1].toStdString();
  EXPECT_TRUE(fs::is_directory(command()));
  EXPECT_TRUE(opened.empty());
  ui.messages.clear();
  doc.SetPathName(QString::fromStdString(dir / "it's.gvd"));
  view.WriteDesignFitFile();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_TRUE(ui.messages[0].contains("cannot be named"));
  EXPECT_FALSE(fs::exists(dir / "it's.GV2"));
  EXPECT_TRUE(opened.empty());
}

// The user's own files beside the data (a hand-written galvir27 file, a hand-edited DesignFit
// file) are kept byte for byte by every wizard and by a procedure's Syntax, unless the user
// chooses Replace: Cancel, another name, or a chooser cancelled leave them; a file open with
// unsaved edits is never written over; a file the program wrote itself is replaced unasked.
TEST_F(Wizards, UsersCommandFilesAreKeptUnlessReplaced) {
  CDataView& view = open("school.gvd");
  const struct {
    const char* name;
    const char* ext;
    std::function<void()> write;
  } writers[] = {
      {"linear wizard", ".GV2", [&view] { view.WriteNivoSyntax(); }},
      {"nonlinear wizard", ".GV2", [&view] { view.WriteNonlinearSyntax(); }},
      {"DesignFit wizard", ".SYN", [&view] { view.WriteDesignFitFile(); }},
      {"Regression Syntax", ".GV2", [&view] { view.RunGalvir(2, {"RG 1 ON 2 ", "OU"}); }},
  };
  const std::string users = "! my own model, written by hand\nRG 1 ON 2 3\nOU\n";
  korapp::CKorAppUtil& app = *korapp::APPUTIL_GetApp();
  app.AddDocTemplate(std::make_unique<korapp::CDocTemplate>(2, "\nSYNTAX\nSyntax Only\n\n*.gv2;*.syn\n", nullptr));
  korapp::CDocTemplate& editor = *app.templates().back();
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string target = fs::path(data).replace_extension(w.ext).string();
    const std::string other = dir / (std::string("other") + w.ext);
    fs::remove(other);
    {
      std::ofstream f(target, std::ios::binary | std::ios::trunc);
      f << users;
    }
    struct Step {
      const char* what;
      std::deque<int> answers;
      std::deque<QString> names;
      bool openWithEdits;
      std::string written;  // the file written and opened, or none
    } steps[] = {
        {"Cancel", {korapp::kIdCancel}, {}, false, ""},
        {"another name, chooser cancelled", {korapp::kIdNo}, {}, false, ""},
        {"open with unsaved edits", {korapp::kIdNo}, {}, true, ""},
        {"open with unsaved edits, another name", {korapp::kIdYes}, {QString::fromStdString(other)}, true, other},
        {"Replace", {korapp::kIdYes}, {}, false, target},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      ui.messages.clear();
      opened.clear();
      ui.answers = step.answers;
      ui.names = step.names;
      korapp::CDocument* doc = nullptr;
      if (step.openWithEdits) {
        doc = editor.OpenNewDocument();
        doc->SetPathName(QString::fromStdString(target));
        doc->SetModifiedFlag(true);
      }
      w.write();
      if (doc) editor.CloseDocument(doc);
      ASSERT_FALSE(ui.messages.empty());
      EXPECT_TRUE(ui.messages[0].startsWith(QString::fromStdString(target)));
      EXPECT_TRUE(ui.messages[0].contains(step.openWithEdits ? "not saved" : "already exists"))
          << ui.messages[0].toStdString();
      EXPECT_TRUE(ui.answers.empty());
      EXPECT_TRUE(ui.names.empty());
      if (step.written != target) {
        EXPECT_EQ(slurp(target), users);
      }
      if (step.written.empty()) {
        EXPECT_TRUE(opened.empty());
        EXPECT_FALSE(fs::exists(other));
      } else {
        EXPECT_EQ(opened, std::vector<std::string>{step.written});
        EXPECT_NE(slurp(step.written).find("school.gvd"), std::string::npos) << slurp(step.written);
      }
    }
    // written by the program and unchanged since: replaced without a question
    ui.messages.clear();
    w.write();
    EXPECT_TRUE(ui.messages.empty());
  }
}

// A command file that cannot be written completely (a full disk) leaves the earlier file as it
// was and says why; no work file is left beside it.
TEST(WizardWriters, FailedWriteKeepsTheEarlierFile) {
  engines::testing::TempDir dir;
  const std::string path = dir / "m.GV2";
  {
    std::ofstream f(path, std::ios::binary);
    f << "earlier\n";
  }
  std::string error;
  ASSERT_TRUE(WriteWizardFile(path, "first\n", error)) << error;
  EXPECT_EQ(slurp(path), "first\n");
  // the disk fills after 16 bytes
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = WriteWizardFile(path, std::string(4096, 'x'), error);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, path + ": File too large");
  EXPECT_EQ(slurp(path), "first\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The writers' statements for the cases the pages do not reach in the runs above.
TEST(WizardWriters, Statements) {
  NivoResponse r;
  for (int k = 1; k <= 12; ++k) r.m_arrResponse.push_back("response" + std::to_string(k % 10));
  r.m_bIntercept = 0;
  const std::string fixed = WriteNivoFixed(r);
  std::istringstream lines(fixed);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_LE(all[0].size(), 76u);
  EXPECT_EQ(all[1].substr(0, 11), std::string(10, ' ') + "r");
  EXPECT_EQ(all[1].back(), ';');
  EXPECT_EQ(all[0] + all[1].substr(9), " RESPONSE=" + [] {
    std::string s;
    for (int k = 1; k <= 12; ++k) s += (k > 1 ? " response" : "response") + std::to_string(k % 10);
    return s;
  }() + ";");

  NivoRandom rnd;
  rnd.m_bIntercept1 = 0;
  rnd.m_arrRandom3 = {"x"};
  EXPECT_EQ(WriteNivoRandom(rnd), " RANDOM2=intcept;\n");
  rnd.m_bThreeLevel = 1;
  EXPECT_EQ(WriteNivoRandom(rnd), " RANDOM2=intcept;\n RANDOM3=intcept x;\n");

  NivoOptions o;
  o.m_bBayes = 1;
  o.m_bResiduals = 1;
  o.m_nFree = 3;
  o.m_strDeviance = " 250.5 ";
  o.m_fMissingCode = -9.0f;
  o.m_bAcm = 1;
  EXPECT_EQ(WriteNivoOptions(o),
            " OPTIONS OLS=YES NFREE=3 DEVIANCE=250.5 CONVERGE=0.001000 MAXITER=100 ACM=YES OUTPUT=ALL ;\n TITLE=;\n"
            " MISSING_DAT =-9.000000 ; \n");
  NivoIds ids;
  ids.m_strId3 = "dist";
  ids.m_strWeight2 = "w-2";
  EXPECT_EQ(WriteNivoIds(ids), " ID3=dist;\n WEIGHT2='w-2';\n");

  NivoNlModel m;
  NivoNlCovariates c;
  c.m_strCoef2[0] = "sex";
  c.m_strCoef1[1] = "age";
  EXPECT_EQ(WriteNlCovariates(m, c), "COVARIATES            b2 = sex;\n");
  m.m_bSecond = 1;
  m.m_nSecondCurve = 4;
  m.m_nOperation = 7;
  EXPECT_EQ(WriteNlModel(m), "MODEL = Logistic  Exponential;\n");
  EXPECT_EQ(WriteNlCovariates(m, c), "COVARIATES            b2 = sex\n           c1 = age;\n");
  NivoNlOptions nl;
  nl.m_nMethod = 2;
  nl.m_fMissingCode = 0.0f;
  EXPECT_EQ(NonlinearSyntax(nl, {}, {}, {}, "g"),
            "OPTIONS CONVERGE = 0.001000 MAXITER = 30 QUADPTS = 10;\nTITLE = ;\n SY='g';\nMISSING_DAT = 0.000000;\n"
            "ID2 = ;\nRESPONSE = ;\nFIXED = ;\nMODEL = Logistic;\n");

  DfitVariables v;
  for (int k = 0; k < 12; ++k) v.m_arrCoVars.push_back({k % 2, "cov" + std::to_string(k)});
  v.m_arrCoVars.push_back({2, "skipped"});
  const std::string covars = WriteGzlmVariables(v);
  EXPECT_EQ(covars, "DepVar=;\nCoVars=cov0 cov1$ cov2 cov3$ cov4 cov5$ cov6 cov7$ cov8 cov9$ cov10 cov11$;\n");
  for (int k = 12; k < 20; ++k) v.m_arrCoVars.push_back({0, "a+b" + std::to_string(k)});
  const std::string wrapped = WriteGzlmVariables(v);
  EXPECT_NE(wrapped.find("\n       'a+b"), std::string::npos) << wrapped;
  EXPECT_EQ(wrapped.find("skipped"), std::string::npos);

  DfitDesign g;
  g.m_strCluster = "psu";
  g.m_bFPC = 1;
  g.m_strFPCFile = "rates file.txt";
  g.m_nFPCKind = 1;
  EXPECT_EQ(WriteGzlmDesign(g), "Cluster=psu;\nFPC=Yes;\nPopulationSizes='rates file.txt';\n");
  DfitOptions op;
  op.m_bVarAdjust = 1;
  op.m_nMethod = 1;
  op.m_bResidualFile = 1;
  op.m_bDataFile = 1;
  op.m_strTitle = "100% sure";
  EXPECT_EQ(WriteGzlmOptions(op),
            "GzlmOptions Converge=0.0001 MaxIter=100 MissingCode=-999999 IterDetails=No VarAdjust=Yes\n"
            "            Method=Newton Output=All;\nTitle=100% sure;\n");
  // the pair table: the model lines of each offered pair
  const struct {
    int d, l, flags;
  } pairs[] = {{kBer, kProbit, 0x01}, {kBin, kCll, 0x71}, {kBin, kLog, 0}, {kGam, kPwr, 0xF5}, {kInvg, kLog, 0xF1},
               {kNbin, kLog, 0x03}, {kMul, kOcll, 0}, {kNor, kIden, 0xF1}, {kPoi, kLog, 0x71}, {kNor, kLog, 0}};
  for (const auto& p : pairs) EXPECT_EQ(DfitPairFlags(p.d, p.l), p.flags) << p.d << " " << p.l;
  for (auto [result, next] : {std::pair{1044, 4}, std::pair{1043, 2}, std::pair{2, -1}, std::pair{1, 0}, std::pair{7, 0}})
    EXPECT_EQ(NextWizardPage(result, 3), next);
}

}  // namespace wizards_test

namespace wizards_test {

// The keys a page's Alt+letter reaches: buttons, group titles and labels that lead to a control.
// A label's "&" is shown only where it has a control to lead to.
std::map<QChar, std::vector<QString>> Mnemonics(QWidget& page, std::vector<QString>& literal) {
  std::map<QChar, std::vector<QString>> keys;
  auto add = [&keys](const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '&') continue;
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      keys[text[i + 1].toLower()].push_back(text);
      return;
    }
  };
  for (QAbstractButton* b : page.findChildren<QAbstractButton*>())
    if (!b->isHidden()) add(b->text());
  for (QGroupBox* g : page.findChildren<QGroupBox*>()) add(g->title());
  for (QLabel* l : page.findChildren<QLabel*>()) {
    if (l->textFormat() == Qt::RichText || !l->text().contains('&')) continue;
    if (l->buddy()) add(l->text());
    else literal.push_back(l->text());
  }
  return keys;
}

TEST(WizardPagesLook, MnemonicsAreUniqueAndLabelsShowNoAmpersand) {
  korapp_test::qtApp();
  WizardPages pages;
  QWidget* all[] = {&pages.nivoOptions, &pages.nivoIds,    &pages.nivoResponse, &pages.nivoRandom,
                    &pages.nlOptions,   &pages.nlResponse, &pages.nlModel,      &pages.nlCovariate,
                    &pages.dfitOptions, &pages.dfitDistLink, &pages.dfitVariables, &pages.dfitDesign};
  for (QWidget* page : all) {
    std::vector<QString> literal;
    for (const auto& [key, texts] : Mnemonics(*page, literal)) {
      QStringList joined(texts.begin(), texts.end());
      EXPECT_EQ(texts.size(), 1u) << page->windowTitle().toStdString() << ": Alt+" << QString(key).toStdString()
                                  << " for " << joined.join(", ").toStdString();
    }
    for (const QString& t : literal)
      EXPECT_TRUE(false) << page->windowTitle().toStdString() << ": label shows \"&\": " << t.toStdString();
    for (QGroupBox* g : page->findChildren<QGroupBox*>())
      EXPECT_FALSE(g->title().contains("Additonal")) << g->title().toStdString();
  }
  // Alt+N reaches "Next" on the pages that have it
  for (QWidget* page : all)
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
      if (b->text().contains("Next")) {
        EXPECT_TRUE(b->text().startsWith("&N")) << page->windowTitle().toStdString();
      }
}

}  // namespace wizards_test
