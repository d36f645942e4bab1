// Run in one process with the stub engine: the ready file's group names and model lines
// reach the path-diagram model through its interface; views switch the editor bar.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "koredit/kedit.h"
#include "korapp/ready_names.h"
#include "korapp/services.h"
#include "recording_services.h"

namespace {

using namespace koredit;

using Quiet = korapp_test::RecordingServices;

// Records what the path-diagram library would be given; it lays a diagram out (writes the
// file and opens it) while `layOut` is set, and otherwise opens nothing.
struct FakeModel : korapp::CPathRunResult {
  korapp::CDocument* doc = nullptr;
  std::vector<std::string> groups, lines;
  int calls = 0;
  bool layOut = true;
  std::vector<std::string> diagrams;  // the files asked for
  std::vector<QByteArray> found;      // each one's bytes as the library found them
  korapp::CDocument* OpenRunDiagram(const std::string& pth) override {
    diagrams.push_back(pth);
    QFile file(QString::fromStdString(pth));
    found.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)"));
    file.close();
    if (!layOut) return nullptr;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return nullptr;
    file.write("laid out");
    file.close();
    return korapp::APPUTIL_GetApp()->OpenDocumentFile(QString::fromStdString(pth));
  }
  void Apply(korapp::CDocument* d, const std::vector<std::string>& g, const std::vector<std::string>& l) override {
    doc = d;
    groups = g;
    lines = l;
    ++calls;
  }
  std::vector<std::string> stopped;  // the runs that stopped: input and reason
  void StoppedRun(const std::string& input, int, bool, const std::string& reason) override {
    stopped.push_back(input + ": " + reason);
  }
};

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    korapp::setServices(&quiet);
    korapp::APPUTIL_InitDLL();
    util = korapp::APPUTIL_GetApp();
    util->AddDocTemplate(std::make_unique<korapp::CDocTemplate>(
        1100, "\nSYNTAX\nSyntax Only\n\n.wpl;*.ks8;*.gv2\n", [] { return std::make_unique<CKEditDoc>(); }));
    util->AddDocTemplate(std::make_unique<korapp::CDocTemplate>(
        1101, "\nOUTPUT\nOutput\n\n.out\n", [] { return std::make_unique<CKEditDoc>(); }));
    util->AddDocTemplate(std::make_unique<korapp::CDocTemplate>(1002, "\nPATH\nPath Diagram\n\n.pth\n", nullptr));
    util->AddDocTemplate(std::make_unique<korapp::CDocTemplate>(
        1200, "\nCONVERTED\nConverted\n\n.rtf;*.tex;*.htm\n", [] { return std::make_unique<CKEditDoc>(); }));
    util->setDocumentOpener([this](const QString& p) -> korapp::CDocument* {
      opened.push_back(p);
      for (const auto& t : util->templates())
        if (t->matchesExtension(p)) return t->OpenDocumentFile(p);
      return nullptr;
    });
    QFile::copy(SUITE_SOURCE_DIR "/gui/korapp/tests/testdata/stub_engine.sh", path("korvel87"));
    setenv("KORWIN32_ENGINE_DIR", tmp.path().toLocal8Bit().constData(), 1);
    setenv("STUB_LOG", path("log").toLocal8Bit().constData(), 1);
    setenv("STUB_READY_NAME", "KORREADY.FIL", 1);
  }
  void TearDown() override {
    korapp::setPathRunResult(nullptr);
    korapp::APPUTIL_ExitDLL();
    korapp::setServices(nullptr);
    for (const char* v : {"KORWIN32_ENGINE_DIR", "STUB_LOG", "STUB_READY_NAME", "STUB_READY"}) unsetenv(v);
  }
  QString path(const QString& name) const { return tmp.path() + "/" + name; }
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QTemporaryDir tmp;
  Quiet quiet;
  korapp::CKorAppUtil* util = nullptr;
  std::vector<QString> opened;
};

TEST_F(Run, ReadyNamesReachThePathModel) {
  FakeModel model;
  write("m.wpl", "TI\n PATH DIAGRAM\n");
  write("m.OUT", " report\n");
  write("m.PJF", "x");
  auto* doc = static_cast<CKEditDoc*>(util->templates()[0]->OpenDocumentFile(path("m.wpl")));
  ASSERT_NE(doc, nullptr);
  setenv("STUB_READY", "1 0\n 2\n  Boys \nGirls\n1\n  PA LX(1,1)  ", 1);

  // without the path-diagram library no diagram is written
  EXPECT_EQ(doc->view()->OnRun(ID_RUN_KORVEL), 1);
  EXPECT_EQ(opened, std::vector<QString>({path("m.OUT")}));
  EXPECT_FALSE(QFile::exists(path("m.PTH")));
  EXPECT_FALSE(QFile::exists(path("m.PJF")));

  korapp::setPathRunResult(&model);
  opened.clear();
  EXPECT_EQ(doc->view()->OnRun(ID_RUN_KORVEL), 1);
  EXPECT_EQ(opened, std::vector<QString>({path("m.OUT"), path("m.PTH")}));
  ASSERT_EQ(model.calls, 1);
  EXPECT_EQ(model.doc->GetPathName(), path("m.PTH"));
  EXPECT_EQ(model.groups, std::vector<std::string>({"Boys", "Girls"}));
  EXPECT_EQ(model.lines, std::vector<std::string>({"PA LX(1,1)"}));
  ASSERT_EQ(model.diagrams, std::vector<std::string>({path("m.PTH").toStdString()}));
  EXPECT_EQ(model.found[0], QByteArray("(none)"));

  // result 1: no diagram
  setenv("STUB_READY", "0 0", 1);
  EXPECT_EQ(doc->view()->OnRun(ID_RUN_KORVEL), 1);
  EXPECT_EQ(model.calls, 1);

  // which lines ask for a path diagram: the engine runs without -NOSYS
  struct Case {
    const char* text;
    bool noSys;
  } cases[] = {{"TI\n\tPDX\n", false}, {"pd\n", false}, {" \t Path Diagram\n", false},
               {"TI\nOU PD\n", true}, {"PATH DIA\n", true}, {"", true}};
  setenv("STUB_READY", "0 0", 1);
  for (const Case& c : cases) {
    write("m.wpl", c.text);
    QFile::remove(path("log"));
    EXPECT_EQ(doc->view()->OnRun(ID_RUN_KORVEL), 1);
    QFile log(path("log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().contains("arg=-NOSYS\n"), c.noSys) << c.text;
  }

  // a command file that cannot be read: -1, nothing runs
  QFile::remove(path("log"));
  doc->SetPathName(path("gone.wpl"));
  EXPECT_EQ(doc->view()->OnRun(ID_RUN_KORVEL), -1);
  EXPECT_FALSE(QFile::exists(path("log")));
}

// A run's diagram replaces the earlier .PTH only through the library, which writes it whole:
// the run itself never empties the file, and a diagram that cannot be laid out (or a missing
// library) leaves the earlier file byte for byte.
TEST_F(Run, EarlierDiagramStaysUntilTheNewOneIsWritten) {
  FakeModel model;
  write("m.ks8", "TI\nDA NI=1\nPD\nOU\n");
  write("m.OUT", " report\n");
  const QByteArray earlier("\x01\x00\xff\xff\x00\x00\x08\x00" "CPathObj and more", 25);
  write("m.PTH", earlier);
  auto* doc = static_cast<CKEditDoc*>(util->templates()[0]->OpenDocumentFile(path("m.ks8")));
  ASSERT_NE(doc, nullptr);
  setenv("STUB_READY", "1 0\n 0\n 0", 1);
  auto pth = [&] {
    QFile f(path("m.PTH"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
  };

  EXPECT_EQ(doc->view()->OnRun(ID_RUN_KORVEL), 1);  // no library
  EXPECT_EQ(pth(), earlier);

  korapp::setPathRunResult(&model);
  model.layOut = false;  // the library opens nothing
  EXPECT_EQ(doc->view()->OnRun(ID_RUN_KORVEL), 1);
  ASSERT_EQ(model.found.size(), 1u);
  EXPECT_EQ(model.found[0], earlier);  // as the library found it
  EXPECT_EQ(pth(), earlier);
  EXPECT_EQ(model.calls, 0);

  model.layOut = true;
  EXPECT_EQ(doc->view()->OnRun(ID_RUN_KORVEL), 1);
  ASSERT_EQ(model.found.size(), 2u);
  EXPECT_EQ(model.found[1], earlier);
  EXPECT_EQ(pth(), QByteArray("laid out"));
  EXPECT_EQ(model.calls, 1);

  // a run that does not end with a diagram (result 1, 3, 4, none) asks for none
  for (const char* ready : {"0 0", "1 2", "0 1", ""}) {
    write("m.PTH", earlier);
    if (*ready) setenv("STUB_READY", ready, 1);
    else setenv("STUB_READY_NAME", "OTHER.FIL", 1);
    EXPECT_EQ(doc->view()->OnRun(ID_RUN_KORVEL), 1) << ready;
    EXPECT_EQ(pth(), earlier) << ready;
  }
  EXPECT_EQ(model.found.size(), 2u);
}

TEST_F(Run, ConvertOpensTheDocumentItWrote) {
  write("m.OUT", " KORVEL report\n\n Goodness of Fit Statistics\n");
  auto* doc = static_cast<CKEditDoc*>(util->templates()[1]->OpenDocumentFile(path("m.OUT")));
  ASSERT_NE(doc, nullptr);
  struct Case {
    int command;
    const char* target;
  } cases[] = {{ID_CONVERT_RTF, "m.RTF"}, {ID_CONVERT_TEX, "m.TEX"}, {ID_CONVERT_HTM, "m.HTM"}};
  for (const Case& c : cases) {
    opened.clear();
    EXPECT_EQ(doc->view()->OnConvert(static_cast<unsigned>(c.command)), 1);
    EXPECT_EQ(opened, std::vector<QString>({path(c.target)}));
    EXPECT_TRUE(QFile::exists(path(c.target)));
  }
  // a report gone from the disk: a message, nothing opened
  QFile::remove(path("m.OUT"));
  opened.clear();
  EXPECT_EQ(doc->view()->OnConvert(ID_CONVERT_RTF), 0);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(quiet.messages, std::vector<QString>({"Unable to convert m.OUT (-100)."}));
}

TEST_F(Run, ActiveTextViewsShowTheEditorBar) {
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  util->GetProjOption()->toolbar[korapp::kSwitchEditBar] = 1;
  korapp::CDocument* a = util->templates()[0]->OpenNewDocument();
  EXPECT_TRUE(korapp::CMainFrame::shown(frame->GetEditBar()));
  frame->ToggleBarVisible(korapp::kPathView, 1);  // a diagram view came first
  EXPECT_FALSE(korapp::CMainFrame::shown(frame->GetEditBar()));
  util->GetProjOption()->toolbar[korapp::kSwitchEditBar] = 0;
  korapp::CDocument* b = util->templates()[0]->OpenNewDocument();
  EXPECT_EQ(frame->GetActiveView(), static_cast<CKEditDoc*>(b)->view());
  EXPECT_FALSE(korapp::CMainFrame::shown(frame->GetEditBar()));
  EXPECT_FALSE(korapp::CMainFrame::shown(frame->GetPaletteBar()));  // the diagram's bars went
  util->templates()[0]->CloseDocument(b);
  util->templates()[0]->CloseDocument(a);
}

}  // namespace
