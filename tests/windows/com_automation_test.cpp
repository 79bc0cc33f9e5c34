// The COM backend against fake spreadsheet programs in processes of their own,
// through the worker thread, as the program uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "sheet/excel_connection.h"
#include "sheet/excel_worker.h"
#include "windows_process.h"

namespace quorvel {
namespace {
using namespace std::chrono_literals;
using testing::WindowsProcess;

// A fake program, found by GetActiveObject once the constructor returns.
class FakeProgram {
 public:
  FakeProgram(const wchar_t* progId, std::vector<std::wstring> switches = {}) {
    static std::atomic<int> serial = 0;
    const std::wstring eventName =
        L"quorvel-fake-sheet-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    ready_ = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    std::vector<std::wstring> args = {L"--progid", progId, L"--ready", eventName};
    args.insert(args.end(), switches.begin(), switches.end());
    process_ = std::make_unique<WindowsProcess>(testing::testProgramDir() / "fake_sheet_server.exe", args);
    up_ = process_->started() && WaitForSingleObject(ready_, 20000) == WAIT_OBJECT_0;
  }
  ~FakeProgram() { CloseHandle(ready_); }
  bool up() const { return up_; }
  void kill() { process_->kill(); }

 private:
  HANDLE ready_;
  std::unique_ptr<WindowsProcess> process_;
  bool up_ = false;
};

constexpr const wchar_t* kExcel = L"Excel.Application";
constexpr const wchar_t* kWps = L"KET.Application";

// The fake programs of a test are gone before its worker closes, and letting
// go of a dead program's objects can take Wine's COM a while: the worker gets
// the time to end, so that no worker thread is still inside COM when the test
// program exits (Wine then crashes or hangs the exit).
ExcelWorkerOptions patientClose() { return {.closeTimeout = 60s}; }

class ComAutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = StartExcelWorker(patientClose());
    ASSERT_TRUE(started) << started.error().message();
    worker = *started;
  }
  void TearDown() override { Close(worker.get()); }

  Result<std::vector<ExcelCell>> read(std::string_view sheet = "", std::string_view column = "A", int startRow = 0) {
    return ReadColumn(worker.get(), sheet, column, startRow);
  }

  std::shared_ptr<ExcelWorker> worker;
};

TEST_F(ComAutomationTest, AttachPrefersExcelAndFallsBackToWps) {
  FakeProgram wps(kWps);
  ASSERT_TRUE(wps.up());
  auto cells = read("", "A", 1);
  ASSERT_TRUE(cells) << cells.error().message();
  ASSERT_FALSE(cells->empty());
  EXPECT_EQ(cells->front(), (ExcelCell{1, "WPS 成绩表"}));

  FakeProgram excel(kExcel);
  ASSERT_TRUE(excel.up());
  Close(worker.get());  // a fresh attach
  worker = *StartExcelWorker(patientClose());
  cells = read("", "A", 1);
  ASSERT_TRUE(cells) << cells.error().message();
  EXPECT_EQ(cells->front(), (ExcelCell{1, "Excel 成绩表"}));
}

TEST_F(ComAutomationTest, ExcelWithoutWindowFailsAndWpsIsNotTried) {
  FakeProgram excel(kExcel, {L"--invisible"});
  FakeProgram wps(kWps);
  ASSERT_TRUE(excel.up() && wps.up());
  auto cells = read();
  ASSERT_FALSE(cells);
  EXPECT_EQ(cells.error().message(), "检测到 Excel 后台进程，但窗口已关闭，请先打开表格");
}

TEST_F(ComAutomationTest, NeitherProgramRunning) {
  auto cells = read();
  ASSERT_FALSE(cells);
  EXPECT_EQ(cells.error().message(), "未找到正在运行的 Excel 或 WPS 实例");
  EXPECT_FALSE(isCOMDisconnected(&cells.error()));
}

TEST_F(ComAutomationTest, ReadsAColumnThroughMarshalling) {
  FakeProgram excel(kExcel);
  ASSERT_TRUE(excel.up());
  const std::vector<ExcelCell> column = {
      {1, "Excel 成绩表"}, {2, "2e+06"}, {3, "1.25e+07"}, {4, "95"}, {8, "张三"}};  // 5 #N/A, 6 empty, 7 spaces
  for (int startRow : {0, -3, 1}) {
    auto cells = read("", "A", startRow);
    ASSERT_TRUE(cells) << cells.error().message();
    EXPECT_EQ(*cells, column) << startRow;
  }
  auto fromThree = read("  ", "A", 3);
  ASSERT_TRUE(fromThree);
  EXPECT_EQ(*fromThree, std::vector<ExcelCell>(column.begin() + 2, column.end()));

  auto named = read("成绩", "A", 2);
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(*named, (std::vector<ExcelCell>{{3, "李四"}, {4, "王五"}}));
  auto missing = read("不存在", "A", 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("找不到工作表 不存在: ")) << missing.error().message();
}

TEST_F(ComAutomationTest, WritesCellsAsTyped) {
  FakeProgram excel(kExcel);
  ASSERT_TRUE(excel.up());
  ASSERT_TRUE(WriteCell(worker.get(), "", "C4", "95.5"));
  ASSERT_TRUE(WriteCell(worker.get(), "", "C8", "✔️"));
  ASSERT_TRUE(WriteCell(worker.get(), "成绩", "B3", "88"));
  auto c = read("", "C", 1);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(*c, (std::vector<ExcelCell>{{4, "95.5"}, {8, "✔️"}}));
  auto b = read("成绩", "B", 1);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (std::vector<ExcelCell>{{3, "88"}}));
}

TEST_F(ComAutomationTest, AFailingMemberIsReportedWithTheProgramsOwnText) {
  FakeProgram excel(kExcel, {L"--fail", L"Value2"});
  ASSERT_TRUE(excel.up());
  auto cells = read();
  ASSERT_TRUE(cells) << cells.error().message();
  EXPECT_TRUE(cells->empty());  // every row skipped
  auto written = WriteCell(worker.get(), "", "C4", "90");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("设置 C4 失败: Invoke(Value2): Value2 模拟失败"))
      << written.error().message();
  EXPECT_FALSE(isCOMDisconnected(&written.error()));
}

TEST_F(ComAutomationTest, ADisconnectedProgramIsToldFromOtherFailures) {
  // The attach reads Visible; then every call answers that it was cut off.
  FakeProgram excel(kExcel, {L"--disconnect-after", L"1"});
  ASSERT_TRUE(excel.up());
  auto cells = read();
  ASSERT_FALSE(cells);
  EXPECT_TRUE(cells.error().message().starts_with("获取 ActiveSheet 失败: ")) << cells.error().message();
  EXPECT_TRUE(isCOMDisconnected(&cells.error())) << cells.error().message();
}

TEST_F(ComAutomationTest, AKilledProgramFailsOnceThenANewOneIsAttached) {
  auto excel = std::make_unique<FakeProgram>(kExcel);
  ASSERT_TRUE(excel->up());
  ASSERT_TRUE(read());
  excel->kill();
  auto lost = read();
  ASSERT_FALSE(lost);
  EXPECT_TRUE(isCOMDisconnected(&lost.error())) << lost.error().message();

  excel = std::make_unique<FakeProgram>(kExcel);
  ASSERT_TRUE(excel->up());
  auto again = read();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->size(), 5u);
}

}  // namespace
}  // namespace quorvel
