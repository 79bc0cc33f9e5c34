// The object model's operations and the worker against a real, headless
// LibreOffice Calc started by the test.

#include <gtest/gtest.h>

#include <memory>

#include "libreoffice/calc_instance.h"
#include "platform/automation/libreoffice_linux.h"
#include "sheet/excel_cells.h"
#include "sheet/excel_connection.h"
#include "sheet/excel_worker.h"
#include "support/excel_print.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace automation;

// One folder, one profile and one running Calc for all tests of a suite.
struct Calc {
  Calc() {
    std::filesystem::create_directories(root / "tmp");
    writeText(root / "class.fods", testing::classSheetXml());
    instance.start(root / "class.fods");
  }

  std::unique_ptr<Automation> automation() const {
    return newLibreOfficeAutomation({.userInstallation = instance.profileUrl()});
  }

  ExcelWorkerOptions workerOptions() const {
    return {.automation = [url = instance.profileUrl()] {
      return newLibreOfficeAutomation({.userInstallation = url});
    }};
  }

  testing::TempDir root;
  // LibreOffice leaves temporary folders behind when killed: keep them in ours.
  testing::ScopedEnv tmp{"TMPDIR", (root / "tmp").string()};
  testing::CalcInstance instance{root.path()};

  static void writeText(const std::filesystem::path& p, std::string_view text) { testing::writeText(p, text); }
};

class CalcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { calc = new Calc(); }
  static void TearDownTestSuite() {
    delete calc;
    calc = nullptr;
  }

  void SetUp() override {
    automation = calc->automation();
    Result<DispatchPtr> attached = AttachToRunningInstance(*automation);
    ASSERT_TRUE(attached.has_value()) << attached.error().message();
    app = std::move(*attached);
  }

  void TearDown() override { Close(LoadExcelWorker().get()); }

  Variant cellValue(std::string_view sheet, std::string_view address) {
    DispatchPtr ws = getWorksheet(app.get(), sheet).value();
    DispatchPtr range = getRange(ws.get(), address).value();
    return range->get("Value2", {}).value();
  }

  static inline Calc* calc = nullptr;
  std::unique_ptr<Automation> automation;
  DispatchPtr app;
};

TEST_F(CalcTest, ReadsTheNameColumnOfTheActiveSheet) {
  EXPECT_TRUE(isAppVisible(*app));
  DispatchPtr sheet = getWorksheet(app.get(), "").value();
  EXPECT_EQ(getUsedRangeBounds(sheet.get()).value(), (RowBounds{1, 10}));

  Result<std::vector<ExcelCell>> cells = GetColumnValues(app.get(), "", "A", 2);
  ASSERT_TRUE(cells.has_value()) << cells.error().message();
  const std::vector<ExcelCell> want = {{2, "张三"}, {5, "李四"}, {6, "2e+06"}, {7, "王五"}, {9, "true"}, {10, "赵六"}};
  EXPECT_EQ(*cells, want);

  EXPECT_EQ(cellValue("", "A3"), Variant{Empty{}});
  EXPECT_TRUE(std::holds_alternative<ErrorValue>(cellValue("", "A8")));
  EXPECT_EQ(cellValue("", "A9"), Variant{true});
}

TEST_F(CalcTest, ReadsASheetByName) {
  EXPECT_EQ(GetColumnValues(app.get(), "二班", "A", 2).value(), (std::vector<ExcelCell>{{2, "孙七"}}));
  const Error missing = GetColumnValues(app.get(), "三班", "A", 2).error();
  EXPECT_EQ(missing.message(), "找不到工作表 三班: 没有名为 三班 的工作表");
  EXPECT_FALSE(isCOMDisconnected(&missing));
}

TEST_F(CalcTest, WritesAsIfTyped) {
  struct Case {
    std::string address, value;
    Variant want;
  };
  std::vector<Case> cases;
  cases.push_back({"B2", "95", Variant{95.0}});
  cases.push_back({"B5", "95.5", Variant{95.5}});
  cases.push_back({"B7", "✔️", Variant{std::string("✔️")}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(SetCellValue(app.get(), "二班", c.address, c.value).has_value());
    EXPECT_EQ(cellValue("二班", c.address), c.want);
  }
  EXPECT_EQ(GetColumnValues(app.get(), "二班", "B", 1).value(),
            (std::vector<ExcelCell>{{2, "95"}, {5, "95.5"}, {7, "✔️"}}));
  const Error bad = SetCellValue(app.get(), "", "无效", "95").error();
  EXPECT_TRUE(bad.message().starts_with("获取 Range(无效) 失败: ")) << bad.message();
}

TEST_F(CalcTest, TheWorkerReadsAndWrites) {
  Result<std::shared_ptr<ExcelWorker>> worker = StartExcelWorker(calc->workerOptions());
  ASSERT_TRUE(worker.has_value()) << worker.error().message();
  const Status written = WriteCell(worker->get(), "", "C2", "88");
  ASSERT_TRUE(written.has_value()) << written.error().message();
  Result<std::vector<ExcelCell>> cells = ReadColumn(worker->get(), "", "C", 1);
  Close(worker->get());
  ASSERT_TRUE(cells.has_value()) << cells.error().message();
  EXPECT_EQ(*cells, (std::vector<ExcelCell>{{2, "88"}}));
}

TEST_F(CalcTest, AHungCalcTimesCallersOutAndDoesNotHoldUpClose) {
  ExcelWorkerOptions options = calc->workerOptions();
  options.replyTimeout = std::chrono::milliseconds(300);
  options.closeTimeout = std::chrono::milliseconds(200);
  Result<std::shared_ptr<ExcelWorker>> worker = StartExcelWorker(options);
  ASSERT_TRUE(worker.has_value());
  ASSERT_TRUE(WriteCell(worker->get(), "二班", "D2", "1").has_value());

  calc->instance.pause();
  EXPECT_EQ(WriteCell(worker->get(), "二班", "D2", "2").error().message(), "写入 Excel 超时（300ms）");
  ::testing::internal::CaptureStdout();
  Close(worker->get());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  calc->instance.resume();
  EXPECT_EQ(printed, "Excel worker 停止超时，跳过等待\n");
  EXPECT_EQ(LoadExcelWorker(), nullptr);
}

// Calc that quits in the middle of a run, and Calc that is not running.
TEST(CalcLifecycle, AKilledCalcIsALostConnectionAndARestartedOneIsAttachedAgain) {
  testing::TempDir root;
  testing::ScopedEnv tmp("TMPDIR", (root / "tmp").string());
  std::filesystem::create_directories(root / "tmp");
  testing::writeText(root / "class.fods", testing::classSheetXml());
  testing::CalcInstance instance(root.path());
  const std::string url = instance.profileUrl();
  Result<std::shared_ptr<ExcelWorker>> started = StartExcelWorker(
      {.automation = [url] { return newLibreOfficeAutomation({.userInstallation = url}); }});
  ASSERT_TRUE(started.has_value());
  ExcelWorker* worker = started->get();

  EXPECT_EQ(WriteCell(worker, "", "B2", "95").error().message(), "未找到正在运行的 LibreOffice 实例");

  instance.start(root / "class.fods");
  const Status written = WriteCell(worker, "", "B2", "95");
  ASSERT_TRUE(written.has_value()) << written.error().message();
  instance.kill();

  const Status lost = WriteCell(worker, "", "B2", "96");
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(isCOMDisconnected(&lost.error())) << lost.error().message();
  EXPECT_EQ(WriteCell(worker, "", "B2", "96").error().message(), "未找到正在运行的 LibreOffice 实例");

  instance.start(root / "class.fods");
  EXPECT_TRUE(WriteCell(worker, "", "B2", "97").has_value());
  const Result<std::vector<ExcelCell>> cells = ReadColumn(worker, "", "B", 2);
  ASSERT_TRUE(cells.has_value()) << cells.error().message();
  EXPECT_EQ(*cells, (std::vector<ExcelCell>{{2, "97"}}));
  Close(worker);
}

}  // namespace
}  // namespace quorvel
