// The capture task with a scripted source, detector and recogniser, and the
// in-memory spreadsheet behind the real worker.
#include "capture/capture_task.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "platform/automation/memory.h"
#include "sheet/bound_sheet.h"
#include "sheet/excel_worker.h"
#include "support/recording_events.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RecordingEvents;

// Hands out the scripted chunks one per read, then nothing.
class ScriptedSource : public AudioSource {
 public:
  explicit ScriptedSource(std::vector<std::vector<std::uint8_t>> chunks) : chunks_(chunks.begin(), chunks.end()) {}
  std::vector<std::uint8_t> Read(std::size_t maxBytes) override {
    std::lock_guard lock(mu_);
    ++reads_;
    if (chunks_.empty()) return {};
    std::vector<std::uint8_t> c = std::move(chunks_.front());
    chunks_.pop_front();
    EXPECT_LE(c.size(), maxBytes);
    return c;
  }
  void Release() override {}
  Status Start() override { return {}; }
  void Stop() override {}
  void push(std::vector<std::uint8_t> chunk) {
    std::lock_guard lock(mu_);
    chunks_.push_back(std::move(chunk));
  }
  bool drained() {
    std::lock_guard lock(mu_);
    return chunks_.empty() && reads_ > 0;
  }

 private:
  std::mutex mu_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  int reads_ = 0;
};

// Keeps every block it is given; after the blocks named in `finishAfter` it
// has the listed utterances waiting.
class ScriptedDetector : public VoiceDetector {
 public:
  std::map<std::size_t, std::vector<std::vector<float>>> finishAfter;  // block count -> utterances

  void AcceptWaveform(std::span<const float> samples) override {
    std::lock_guard lock(mu_);
    blocks_.emplace_back(samples.begin(), samples.end());
    if (auto it = finishAfter.find(blocks_.size()); it != finishAfter.end()) {
      // Each begins with the block that finishes it.
      const auto start = static_cast<std::int64_t>((blocks_.size() - 1) * samples.size());
      for (auto& u : it->second) waiting_.push_back({start, u});
    }
  }
  // The utterance finished after block `n`, set while the run goes on.
  void finishAfterBlock(std::size_t n, std::vector<float> utterance) {
    std::lock_guard lock(mu_);
    finishAfter[n] = {std::move(utterance)};
  }
  bool Empty() override { return waiting_.empty(); }
  SpeechSegment Front() override { return waiting_.empty() ? SpeechSegment{} : waiting_.front(); }
  void Pop() override { waiting_.pop_front(); }
  void Reset() override {
    std::lock_guard lock(mu_);
    blocks_.clear();
    waiting_.clear();
    finishAfter.clear();
  }

  std::vector<std::vector<float>> blocks() {
    std::lock_guard lock(mu_);
    return blocks_;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<float>> blocks_;
  std::deque<SpeechSegment> waiting_;
};

// Says the scripted texts in turn and keeps what it was given. `gate`, when
// set, holds each recognition until the test opens it.
class ScriptedRecognizer : public SegmentRecognizer {
 public:
  // Replaces the texts still to say and forgets what was given.
  void script(std::vector<std::string> texts) {
    std::lock_guard lock(mu_);
    texts_.assign(texts.begin(), texts.end());
    inputs_.clear();
  }
  void add(std::string text) {
    std::lock_guard lock(mu_);
    texts_.push_back(std::move(text));
  }
  std::string recognizeSegment(std::span<const float> samples) override {
    std::unique_lock lock(mu_);
    inputs_.emplace_back(samples.begin(), samples.end());
    started_.notify_all();
    opened_.wait(lock, [&] { return !gated_; });
    if (texts_.empty()) return {};
    std::string t = texts_.front();
    texts_.pop_front();
    return t;
  }
  void gate() {
    std::lock_guard lock(mu_);
    gated_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      gated_ = false;
    }
    opened_.notify_all();
  }
  void waitStarted(std::size_t n) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(started_.wait_for(lock, 5s, [&] { return inputs_.size() >= n; }));
  }
  std::vector<std::vector<float>> inputs() {
    std::lock_guard lock(mu_);
    return inputs_;
  }

 private:
  std::mutex mu_;
  std::condition_variable started_, opened_;
  bool gated_ = false;
  std::deque<std::string> texts_;
  std::vector<std::vector<float>> inputs_;
};

// Keeps what the teacher would hear, one line per call; the program's own
// speech is audible for as many detector blocks as `audibleBlocks` says.
class RecordingFeedback final : public RunFeedback {
 public:
  void written(std::string_view name, std::string_view value) override {
    add(fmt::format("written {} {}", name, value));
  }
  void undone(std::string_view name) override { add(fmt::format("undone {}", name)); }
  void waiting(std::string_view name) override { add(fmt::format("waiting {}", name)); }
  void failed() override { add("failed"); }
  void interrupt() override { add("interrupt"); }
  bool audible() const override {
    std::lock_guard lock(mu_);
    if (audibleBlocks.empty()) return false;
    const bool now = audibleBlocks.front();
    audibleBlocks.erase(audibleBlocks.begin());
    return now;
  }
  // Asked once per block fed to the detector.
  mutable std::vector<bool> audibleBlocks;

  // What was heard, interruptions left out.
  std::vector<std::string> heard() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    std::ranges::copy_if(calls_, std::back_inserter(out), [](const std::string& c) { return c != "interrupt"; });
    return out;
  }
  int interruptions() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::ranges::count(calls_, std::string("interrupt")));
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Little-endian bytes of `count` samples counting up from `first`.
std::vector<std::uint8_t> rampBytes(std::size_t count, int first) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < count; ++i) {
    const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(first + static_cast<int>(i)));
    out.push_back(static_cast<std::uint8_t>(s & 0xff));
    out.push_back(static_cast<std::uint8_t>(s >> 8));
  }
  return out;
}

std::vector<float> floats(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out;
  pcm16ToFloats(bytes, out);
  return out;
}

names::RosterEntry entry(std::string name, std::int64_t row) {
  return {std::move(name), row, fmt::format("第 {} 行", row)};
}

// A roster of 张三 (row 2), 李四 (rows 3 and 9), 王五 (row 4).
void addRoster(captureParams& p) {
  for (const auto& e : {entry("张三", 2), entry("李四", 3), entry("王五", 4), entry("李四", 9)}) {
    p.names.push_back(e.Name);
    p.rowsByName[e.Name].push_back(e);
    p.rosterByRow[e.Row] = e;
  }
}

TEST(SampleConversion, ScalesByExactlyOneOver32768) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x80, 0xff, 0x7f, 0x00, 0x00, 0xff, 0xff, 0x00, 0x40};
  EXPECT_EQ(floats(bytes), (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.0f, -1.0f / 32768.0f, 0.5f}));
}

class CaptureTaskTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (task) stopCaptureTask(*task);
    wb->unblock();
    if (sheet) sheet->close();
  }

  void start(std::vector<std::vector<std::uint8_t>> chunks, EntryMode mode = EntryMode::Score,
             std::chrono::milliseconds stopWriteBudget = kStopWriteBudget) {
    source = std::make_shared<ScriptedSource>(std::move(chunks));
    captureParams p;
    addRoster(p);
    p.audioCapture = source;
    p.vad = &vad;
    p.recognizer = &recognizer;
    p.inputMode = mode;
    p.symbol = symbol;
    p.symbolAsText = symbolAsText;
    p.absenceWords = names::defaultAbsenceWords();
    p.askBeforeOverwrite = askBeforeOverwrite;
    p.onStateChange = [this] { ++stateChanges; };
    p.onSheetGone = [this] { ++sheetGoneTold; };
    p.targetCol = "C";
    p.events = &events;
    p.stopWriteBudget = stopWriteBudget;
    p.keepJournal = keeper;
    p.sheet = sheet;
    p.filledAtStart = filledAtStart;
    p.feedback = feedback;
    p.onMoment = [this](UtteranceMoment m) {
      std::lock_guard lock(momentsMu);
      moments.push_back(m);
    };
    task = startCaptureTask(std::move(p));
  }

  // The run's sheet over a worker, with the roster's names in column A.
  void startSheet(std::chrono::milliseconds replyTimeout = 1s) {
    Result<std::shared_ptr<ExcelWorker>> worker =
        StartExcelWorker(ExcelWorkerOptions{.automation =
                                                [wb = wb] {
                                                  return std::make_unique<automation::MemoryAutomation>(
                                                      std::vector<automation::MemoryProgram>{{"Excel", wb, {}}});
                                                },
                                            .replyTimeout = replyTimeout,
                                            .closeTimeout = 2s});
    ASSERT_TRUE(worker);
    captureParams roster;
    addRoster(roster);
    for (const auto& [row, e] : roster.rosterByRow) wb->set("", fmt::format("A{}", row), e.Name);
    sheet = std::make_shared<BoundSheet>(*worker, SheetTarget{"Book1", "Sheet1"}, BoundSheetColumns{"A", "C", 2},
                                         roster.rosterByRow);
  }

  std::string cell(std::string_view addr) {
    automation::Variant v = wb->value("", addr);
    if (auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
  }

  bool logged(std::string_view line) const {
    const std::vector<std::string> lines = events.logs();
    return std::ranges::find(lines, line) != lines.end();
  }

  std::vector<std::string> errorLines() const {
    std::vector<std::string> out;
    for (const auto& line : events.logs()) {
      if (line.starts_with("error: ")) out.push_back(line);
    }
    return out;
  }

  // One utterance per entry of `texts`, each finished after its own block.
  void recogniseEach(std::vector<std::string> texts, EntryMode mode) {
    recognizer.script(texts);
    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      vad.finishAfter[i + 1] = {std::vector<float>(100, 0.25f)};
      chunks.push_back(rampBytes(512, 0));
    }
    start(std::move(chunks), mode);
    eventually([&] { return recognizer.inputs().size() == texts.size(); });
    stopCaptureTask(*task);
  }

  ScriptedDetector vad;
  ScriptedRecognizer recognizer;
  RecordingEvents events;
  std::mutex momentsMu;
  std::vector<UtteranceMoment> moments;
  std::shared_ptr<ScriptedSource> source;
  std::shared_ptr<CaptureTask> task;
  std::shared_ptr<automation::MemoryWorkbook> wb = automation::MemoryWorkbook::create();
  std::shared_ptr<BoundSheet> sheet;
  JournalKeeper keeper;
  std::shared_ptr<RecordingFeedback> feedback = std::make_shared<RecordingFeedback>();
  bool askBeforeOverwrite = true;
  std::string symbol = "✔️";
  bool symbolAsText = false;
  std::set<std::int64_t> filledAtStart;  // rows whose cell held a value when the run started
  std::atomic<int> stateChanges{0};
  std::atomic<int> sheetGoneTold{0};
};

TEST_F(CaptureTaskTest, BytesThatDoNotFillABlockWaitForTheNextRead) {
  const std::vector<std::uint8_t> all = rampBytes(1500, -700);  // 3000 bytes
  start({{all.begin(), all.begin() + 1500}, {all.begin() + 1500, all.end()}});
  eventually([&] { return source->drained(); });
  std::this_thread::sleep_for(30ms);  // a few empty polls after the last chunk
  // 1500 bytes give one block (476 pending); 1976 pending give one more (952 pending).
  const auto blocks = vad.blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], floats({all.begin(), all.begin() + 1024}));
  EXPECT_EQ(blocks[1], floats({all.begin() + 1024, all.begin() + 2048}));
}

TEST_F(CaptureTaskTest, EachUtteranceIsRecognisedAfterTheLast200MsInTimeOrder) {
  recognizer.script({"张三九十", "王五八十"});
  const std::vector<float> first(700, 0.5f), second(300, -0.5f);
  vad.finishAfter[1] = {first, second};  // two utterances finished by one block
  const std::vector<std::uint8_t> block1 = rampBytes(512, 1), rest = rampBytes(1024, 1000);
  start({block1, rest});
  recognizer.waitStarted(2);
  eventually([&] { return source->drained(); });

  const auto inputs = recognizer.inputs();
  ASSERT_EQ(inputs.size(), 2u);
  // Right after the start the ring is mostly silence, then the one block seen.
  std::vector<float> ring(3200 - 512, 0.0f);
  const auto b1 = floats(block1);
  ring.insert(ring.end(), b1.begin(), b1.end());
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& utterance = i == 0 ? first : second;
    ASSERT_EQ(inputs[i].size(), 3200 + utterance.size());
    EXPECT_EQ(std::vector<float>(inputs[i].begin(), inputs[i].begin() + 3200), ring);
    EXPECT_EQ(std::vector<float>(inputs[i].begin() + 3200, inputs[i].end()), utterance);
  }
}

TEST_F(CaptureTaskTest, RingHoldsTheLatest6400BytesAcrossItsWrap) {
  recognizer.script({"张三九十"});
  vad.finishAfter[8] = {std::vector<float>(10, 0.1f)};
  const std::vector<std::uint8_t> audio = rampBytes(512 * 8, -2000);
  start({{audio.begin(), audio.begin() + 3200},
         {audio.begin() + 3200, audio.begin() + 6400},
         {audio.begin() + 6400, audio.end()}});
  recognizer.waitStarted(1);
  const auto input = recognizer.inputs().at(0);
  EXPECT_EQ(std::vector<float>(input.begin(), input.begin() + 3200), floats({audio.end() - 6400, audio.end()}));
}

TEST_F(CaptureTaskTest, RecordsOfEachModeGoToThePage) {
  struct Case {
    EntryMode mode;
    std::vector<std::string> texts;
    std::string expected;  // the asr_result_received payloads, then the log lines of level warn and error
  };
  const Case cases[] = {
      // The score comes with the next utterance: one record, with 90. The name
      // alone gives no record and no warning: it waits for its score.
      {EntryMode::Score,
       {"张三", "九十"},
       R"([{"records":[{"name":"张三","score":90,"row":2,"label":"第 2 行"}]}] [])"},
      // A name given up is told, also when another name of the utterance is
      // written; the last name waits.
      {EntryMode::Score, {"张三很好李四嗯"}, R"([] ["warn: 识别到姓名「张三」，但没有听清成绩：张三很好李四嗯"])"},
      {EntryMode::Score,
       {"张三", "王五八十"},
       R"([{"records":[{"name":"王五","score":80,"row":4,"label":"第 4 行"}]}] ["warn: 识别到姓名「张三」，但没有听清成绩：王五八十"])"},
      {EntryMode::Score, {"今天天气很好"}, R"([] ["error: 语音未能识别出姓名: 今天天气很好"])"},
      // A name on two rows: row 0 and both rows as candidates; asked, and open at the stop.
      {EntryMode::Score,
       {"李四八十五分"},
       R"([{"records":[{"name":"李四","score":85,"row":0,"label":"","candidates":[{"name":"李四","row":3,"label":"第 3 行"},{"name":"李四","row":9,"label":"第 9 行"}]}]}] )"
       R"(["warn: 有 1 条同音/同名待确认（队列共 1 条），请选择写给谁","error: 未写入（同音/同名未确认）：李四 → 85"])"},
      {EntryMode::Score,
       {"张三八十五点五"},
       R"([{"records":[{"name":"张三","score":85.5,"row":2,"label":"第 2 行"}]}] [])"},
      {EntryMode::Symbol, {"王五"}, R"([{"records":[{"name":"王五","score":0,"row":4,"label":"第 4 行"}]}] [])"},
      {EntryMode::Symbol, {"今天天气很好"}, R"([] ["error: 语音未能识别出姓名: 今天天气很好"])"},
      {EntryMode::Score, {""}, R"([] ["error: 未识别到语音内容，请重试"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", nameOf(c.mode), c.texts.front()));
    events.clear();
    vad.Reset();
    wb = automation::MemoryWorkbook::create();
    startSheet();
    recogniseEach(c.texts, c.mode);
    json::Value payloads = json::Value::array(), problems = json::Value::array();
    for (const auto& e : events.all()) {
      if (e.name == kEventAsrResult) payloads.push_back(e.payload);
      if (e.name == kEventLog && (e.payload["level"] == "warn" || e.payload["level"] == "error")) {
        problems.push_back(e.payload["level"].get<std::string>() + ": " + e.payload["message"].get<std::string>());
      }
    }
    EXPECT_EQ(json::dump(payloads) + " " + json::dump(problems), c.expected);
    EXPECT_EQ(events.logs().front(), "info: 本地语音识别已启动");
  }
}

TEST_F(CaptureTaskTest, EachUtteranceAndWritePassesItsMomentsInOrder) {
  using enum UtteranceMoment;
  startSheet();
  wb->failPut("Value2", Error("单元格受保护"), "C3");
  // Records, no records, no text. The write goes on beside the next utterances.
  recogniseEach({"张三九十", "今天天气很好", ""}, EntryMode::Score);
  std::vector<UtteranceMoment> heard;
  std::ranges::copy_if(moments, std::back_inserter(heard), [](UtteranceMoment m) { return m != Written; });
  EXPECT_EQ(heard,
            (std::vector{Detected, Recognised, Matched, WriteAsked, Detected, Recognised, Detected, Recognised}));
  EXPECT_EQ(std::ranges::count(moments, Written), 1);

  moments.clear();
  startSheet();  // the stop ended the first run's sheet with it
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 3, "80"));  // refused by the sheet: not written
  ASSERT_TRUE(pushExcelWrite(*task, 2, "90"));
  stopCaptureTask(*task);
  EXPECT_EQ(cell("C2"), "90");
  EXPECT_EQ(moments, (std::vector{WriteAsked, WriteAsked, Written}));
}

TEST_F(CaptureTaskTest, StopWaitsForTheRecognitionUnderWayAndItsEvents) {
  recognizer.script({"张三九十"});
  recognizer.gate();
  vad.finishAfter[1] = {std::vector<float>(10, 0.1f)};
  start({rampBytes(512, 0)});
  recognizer.waitStarted(1);
  std::thread stopper([&] { stopCaptureTask(*task); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(task->recognitionEnded());
  recognizer.open();
  stopper.join();
  EXPECT_TRUE(task->recognitionEnded());
  EXPECT_EQ(events.named(kEventAsrResult).size(), 1u);
}

TEST_F(CaptureTaskTest, WritesGoIntoTheTargetColumnInQueueOrder) {
  startSheet();
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  ASSERT_TRUE(pushExcelWrite(*task, 9, "✔️"));
  ASSERT_TRUE(pushExcelWrite(*task, 2, "96"));
  eventually([&] { return cell("C2") == "96"; });
  EXPECT_EQ(cell("C9"), "✔️");
  EXPECT_TRUE(errorLines().empty());
}

TEST_F(CaptureTaskTest, EachWriteIsAJournalEntryNamingItsCellAndWhatItReplaced) {
  wb->set("", "C3", 85.0);
  wb->set("", "C9", std::string("缺考"));
  startSheet();
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  ASSERT_TRUE(pushExcelWrite(*task, 3, "70"));
  ASSERT_TRUE(pushExcelWrite(*task, 9, "60"));
  ASSERT_TRUE(pushExcelWrite(*task, 2, "96"));
  // The entry is kept first, then told to the page.
  eventually([&] { return task->journal().size() == 4 && events.named(kEventCellWritten).size() == 4; });

  struct Expected {
    std::string name, cell, previous, value;
    std::int64_t row;
  };
  const Expected expected[] = {{"张三", "C2", "", "95", 2},
                               {"李四", "C3", "85", "70", 3},
                               {"李四", "C9", "缺考", "60", 9},
                               {"张三", "C2", "95", "96", 2}};
  const std::vector<JournalEntry> journal = task->journal();
  const auto written = events.named(kEventCellWritten);
  ASSERT_EQ(written.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(journal[i].name, expected[i].name);
    EXPECT_EQ(journal[i].row, expected[i].row);
    EXPECT_EQ(journal[i].cell, expected[i].cell);
    EXPECT_EQ(journal[i].previous, expected[i].previous);
    EXPECT_EQ(journal[i].value, expected[i].value);
    EXPECT_EQ(written[i]["cell"], expected[i].cell);
    EXPECT_EQ(written[i]["previous"], expected[i].previous);
    EXPECT_EQ(written[i]["row"], expected[i].row);
  }
  std::vector<std::string> lines;
  for (const auto& line : events.logs()) {
    if (line.starts_with("success: ")) lines.push_back(line);
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{"success: 张三 → C2 = 95", "success: 李四 → C3 = 70（原为 85）",
                                      "success: 李四 → C9 = 60（原为 缺考）", "success: 张三 → C2 = 96（原为 95）"}));
}

TEST_F(CaptureTaskTest, UndoTakesBackTheWritesNewestFirst) {
  wb->set("", "C3", 85.0);
  startSheet();
  start({});
  EXPECT_EQ(task->undoLastWrite().error().message(), "本次录入没有可撤销的写入");
  ASSERT_TRUE(pushExcelWrite(*task, 2, "70"));
  ASSERT_TRUE(pushExcelWrite(*task, 3, "90"));
  ASSERT_TRUE(pushExcelWrite(*task, 2, "75"));
  eventually([&] { return task->journal().size() == 3; });

  // Each undo restores what its write replaced, the newest first.
  const std::pair<std::string, std::string> steps[] = {{"C2", "70"}, {"C3", "85"}, {"C2", ""}};
  for (const auto& [cellAddr, restored] : steps) {
    SCOPED_TRACE(fmt::format("{}={}", cellAddr, restored));
    const Result<JournalEntry> undone = task->undoLastWrite();
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->cell, cellAddr);
    EXPECT_EQ(undone->value, restored);
    EXPECT_EQ(undone->action, JournalAction::Undo);
    EXPECT_EQ(cell(cellAddr), restored);
  }
  EXPECT_EQ(cell("C2"), "");
  EXPECT_EQ(task->undoLastWrite().error().message(), "本次录入没有可撤销的写入");
  const auto lines = events.logs();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "success: 已撤销：李四 → C3 恢复为 85"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "success: 已撤销：张三 → C2 已清空"), lines.end());
  EXPECT_EQ(events.named(kEventWriteUndone).size(), 3u);
}

// An undo puts a replaced formula back, and says which: "3" would not tell
// the teacher that the cell computes again.
TEST_F(CaptureTaskTest, UndoOfAFormulaNamesTheFormulaPutBack) {
  wb->setFormula("", "C2", "=1+2", 3.0);
  startSheet();
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  eventually([&] { return task->journal().size() == 1; });
  const Result<JournalEntry> undone = task->undoLastWrite();
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(undone->value, "=1+2");
  EXPECT_EQ(wb->formula("", "C2"), "=1+2");
  EXPECT_TRUE(logged("success: 张三 → C2 = 95（原为 =1+2）"));
  EXPECT_TRUE(logged("success: 已撤销：张三 → C2 恢复为 =1+2"));
}

TEST_F(CaptureTaskTest, UndoLeavesACellChangedSinceAlone) {
  startSheet();
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  ASSERT_TRUE(pushExcelWrite(*task, 4, "70"));
  eventually([&] { return task->journal().size() == 2; });
  wb->set("", "C4", 71.0);  // the teacher corrected it by hand

  EXPECT_EQ(task->undoLastWrite().error().message(), "单元格 C4 已被修改，未撤销");
  EXPECT_EQ(cell("C4"), "71");
  // That write is the teacher's now; the next undo goes to the one before.
  ASSERT_TRUE(task->undoLastWrite());
  EXPECT_EQ(cell("C2"), "");
  EXPECT_EQ(cell("C4"), "71");

  // A spreadsheet that cannot answer keeps the write undoable.
  ASSERT_TRUE(pushExcelWrite(*task, 3, "60"));
  eventually([&] { return task->journal().size() == 4; });
  wb->failGet("Value2", Error("读取被拒绝"), "C3");
  EXPECT_EQ(task->undoLastWrite().error().message(), "撤销单元格 C3 失败: 读取 C3 失败: 读取被拒绝");
  EXPECT_EQ(task->undoLastWrite().error().message(), "撤销单元格 C3 失败: 读取 C3 失败: 读取被拒绝");
  EXPECT_EQ(cell("C3"), "60");
}

TEST_F(CaptureTaskTest, ProgressCountsRowsWithALiveWriteAndListsTheRestByRow) {
  startSheet();
  start({});
  auto missingOf = [](const EntryProgress& p) {
    std::vector<std::int64_t> rows;
    rows.reserve(p.missing.size());
    for (const auto& m : p.missing) rows.push_back(m.Row);
    return rows;
  };
  EntryProgress p = task->progress();
  EXPECT_EQ(p.entered, 0u);
  EXPECT_EQ(p.total, 4u);
  EXPECT_EQ(missingOf(p), (std::vector<std::int64_t>{2, 3, 4, 9}));

  // 李四 stands on rows 3 and 9: a write to row 9 leaves row 3 missing.
  ASSERT_TRUE(pushExcelWrite(*task, 9, "80"));
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  ASSERT_TRUE(pushExcelWrite(*task, 2, "96"));
  eventually([&] { return task->journal().size() == 3; });
  p = task->progress();
  EXPECT_EQ(p.entered, 2u);
  EXPECT_EQ(missingOf(p), (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(missingLogLine(p), "本次未录入：李四（第 3 行）、王五（第 4 行）");

  // Undoing one of two writes of a row keeps it entered; undoing both does not.
  ASSERT_TRUE(task->undoLastWrite());
  EXPECT_EQ(task->progress().entered, 2u);
  ASSERT_TRUE(task->undoLastWrite());
  EXPECT_EQ(missingOf(task->progress()), (std::vector<std::int64_t>{2, 3, 4}));

  for (std::int64_t row : {2, 3, 4}) ASSERT_TRUE(pushExcelWrite(*task, row, "1"));
  eventually([&] { return task->progress().entered == 4; });
  EXPECT_EQ(missingLogLine(task->progress()), "本次名单已全部录入");
}

TEST_F(CaptureTaskTest, EveryWriteAndUndoGoesToTheJournalKeeperAndAFailureIsSaidOnce) {
  startSheet();
  std::mutex keptMu;
  std::vector<std::string> kept;
  bool failing = false;
  keeper = [&](const JournalEntry& e) -> Status {
    std::lock_guard lock(keptMu);
    if (failing) return fail("磁盘已满");
    kept.push_back(journalCsvLine(e).substr(20));  // without the time
    return {};
  };
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  eventually([&] { return task->journal().size() == 1; });
  ASSERT_TRUE(task->undoLastWrite());
  {
    std::lock_guard lock(keptMu);
    EXPECT_EQ(kept,
              (std::vector<std::string>{"张三,2,C2,,95,写入,Book1,Sheet1\r\n", "张三,2,C2,95,,撤销,Book1,Sheet1\r\n"}));
    failing = true;
  }
  ASSERT_TRUE(pushExcelWrite(*task, 3, "80"));
  ASSERT_TRUE(pushExcelWrite(*task, 4, "70"));
  eventually([&] { return task->journal().size() == 4; });
  EXPECT_EQ(cell("C4"), "70");
  std::vector<std::string> warnings;
  for (const auto& line : events.logs()) {
    if (line.starts_with("warn: ")) warnings.push_back(line);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"warn: 录入记录未能保存到文件：磁盘已满"});
}

TEST_F(CaptureTaskTest, AFailedWriteIsReportedAndTheNextOneStillWritten) {
  startSheet();
  wb->failPut("Value2", Error("单元格受保护"), "C3");
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 3, "80"));
  ASSERT_TRUE(pushExcelWrite(*task, 4, "70"));
  eventually([&] { return cell("C4") == "70"; });
  const auto errors = errorLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("error: 写入单元格 C3 失败: ")) << errors[0];
}

TEST_F(CaptureTaskTest, AFullQueueRefusesAfterTwoSecondsAndAStoppedRunAtOnce) {
  startSheet(10s);
  wb->block();  // the spreadsheet sits behind a dialog: the writer waits on its first write
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 2, "1"));
  eventually([&] { return wb->blockedCalls() > 0; });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(pushExcelWrite(*task, 2, "x"));
  const auto before = std::chrono::steady_clock::now();
  Status full = pushExcelWrite(*task, 2, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(full.error().message(), "写入超时");

  // A write waiting for room when the run stops is refused as the run is gone.
  std::thread pusher([&] { EXPECT_EQ(pushExcelWrite(*task, 2, "stop").error().message(), "录音任务未启动"); });
  std::this_thread::sleep_for(50ms);
  std::thread stopper([&] { stopCaptureTask(*task); });
  pusher.join();
  wb->unblock();
  stopper.join();
}

TEST_F(CaptureTaskTest, StopWritesWhatIsQueuedOrReportsEachUnwrittenValue) {
  startSheet();
  start({});
  wb->block();
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  eventually([&] { return wb->blockedCalls() > 0; });
  ASSERT_TRUE(pushExcelWrite(*task, 4, "70"));
  std::thread unblocker([&] {
    std::this_thread::sleep_for(100ms);
    wb->unblock();
  });
  stopCaptureTask(*task);  // the teacher pressed stop right after speaking
  unblocker.join();
  EXPECT_EQ(cell("C2"), "95");
  EXPECT_EQ(cell("C4"), "70");

  // Without a spreadsheet every queued value is named in an error line.
  sheet->close();
  sheet = nullptr;
  events.clear();
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 2, "88"));
  ASSERT_TRUE(pushExcelWrite(*task, 9, "✔️"));
  stopCaptureTask(*task);
  EXPECT_EQ(errorLines(), (std::vector<std::string>{"error: 未写入单元格 C2 的值「88」：没有连接电子表格",
                                                    "error: 未写入单元格 C9 的值「✔️」：没有连接电子表格"}));
}

TEST_F(CaptureTaskTest, AStuckSpreadsheetCannotHoldTheStopBeyondItsBudget) {
  startSheet(300ms);
  start({}, EntryMode::Score, 100ms);
  wb->block();
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  eventually([&] { return wb->blockedCalls() > 0; });
  for (std::int64_t row : {3, 4}) ASSERT_TRUE(pushExcelWrite(*task, row, "70"));
  stopCaptureTask(*task);
  // The write under way runs into the worker's own time-out; none starts after the budget.
  EXPECT_EQ(errorLines(), (std::vector<std::string>{
                              "error: 写入单元格 C2 失败: 写入 Excel 超时（300ms）",
                              "error: 未写入单元格 C3 的值「70」：停止录音时电子表格没有及时响应",
                              "error: 未写入单元格 C4 的值「70」：停止录音时电子表格没有及时响应",
                          }));
}

TEST_F(CaptureTaskTest, WritesFollowTheStudentsRowAfterASortAndRefuseAStudentNoLongerThere) {
  startSheet();
  start({});
  // The teacher sorts: 张三 and 王五 swap rows, with what their rows held.
  wb->set("", "A2", std::string("王五"));
  wb->set("", "A4", std::string("张三"));
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));  // 张三, read from row 2
  ASSERT_TRUE(pushExcelWrite(*task, 4, "70"));  // 王五, read from row 4
  eventually([&] { return task->journal().size() == 2; });
  EXPECT_EQ(cell("C4"), "95");
  EXPECT_EQ(cell("C2"), "70");
  const std::vector<JournalEntry> journal = task->journal();
  EXPECT_EQ(journal[0].cell, "C4");
  EXPECT_EQ(journal[0].row, 4);
  EXPECT_EQ(journal[1].cell, "C2");
  EXPECT_EQ(task->progress().missing.size(), 2u) << "both count as entered, by their roster rows";

  // Undo checks the row as well: 王五 moved back, so his old cell is left alone.
  wb->set("", "A2", std::string("赵六"));
  EXPECT_EQ(task->undoLastWrite().error().message(), "第 2 行已不是「王五」（行已移动），单元格 C2 未撤销");
  EXPECT_EQ(cell("C2"), "70");

  // 王五's name is gone from the column: refused, naming him; nothing lands elsewhere.
  events.clear();
  ASSERT_TRUE(pushExcelWrite(*task, 4, "80"));
  ASSERT_TRUE(pushExcelWrite(*task, 3, "60"));  // 李四 of row 3 stays where he was
  eventually([&] { return cell("C3") == "60"; });
  EXPECT_EQ(errorLines(),
            std::vector<std::string>{
                "error: 写入单元格 C4 失败: 「王五」已不在工作表「Sheet1」的姓名列中（原在第 4 行），未写入"});
  EXPECT_EQ(cell("C2"), "70");
  EXPECT_EQ(cell("C4"), "95");
}

TEST_F(CaptureTaskTest, ARemovedSheetStopsTheWritesAndNamesEachValueNotWritten) {
  wb = automation::MemoryWorkbook::create({"Sheet1", "二班"});
  startSheet();
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  eventually([&] { return task->journal().size() == 1; });
  wb->removeSheet("Sheet1");
  ASSERT_TRUE(pushExcelWrite(*task, 3, "80"));
  ASSERT_TRUE(pushExcelWrite(*task, 4, "70"));
  stopCaptureTask(*task);
  const std::vector<std::string> errors = errorLines();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_TRUE(errors[0].starts_with("error: 工作表「Sheet1」已被删除或改名")) << errors[0];
  EXPECT_TRUE(errors[0].ends_with("，录入已停止")) << errors[0];
  EXPECT_EQ(events.named(kEventSheetGone).size(), 1u) << "the page stops the run";
  EXPECT_TRUE(errors[1].starts_with("error: 写入单元格 C3 失败: ")) << errors[1];
  EXPECT_EQ(errors[2], "error: 未写入单元格 C4 的值「70」：工作表「Sheet1」已不可用，录入已停止");
  EXPECT_EQ(wb->value("二班", "C3"), automation::Variant{automation::Empty{}});
  EXPECT_EQ(missingLogLine(task->progress()), "本次未录入：李四（第 3 行）、王五（第 4 行）、李四（第 9 行）");
}

TEST_F(CaptureTaskTest, ABusySpreadsheetKeepsTheValueWaitingAndSaysSoOnce) {
  startSheet(300ms);
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  eventually([&] { return task->journal().size() == 1; });
  wb->rejectCalls(1'000'000, automation::kRpcCallRejected);  // the teacher is typing in a cell
  ASSERT_TRUE(pushExcelWrite(*task, 3, "80"));
  ASSERT_TRUE(pushExcelWrite(*task, 4, "70"));
  const std::string busy = "warn: Excel 正忙（可能正在编辑单元格），稍后自动重试";
  eventually([&] { return std::ranges::count(events.logs(), busy) == 1; });
  std::this_thread::sleep_for(700ms);  // beyond two reply time-outs of the worker
  wb->rejectCalls(0, 0);
  eventually([&] { return task->journal().size() == 3; });
  EXPECT_EQ(cell("C3"), "80");
  EXPECT_EQ(cell("C4"), "70");
  EXPECT_EQ(std::ranges::count(events.logs(), busy), 1) << "one busy spell, told once";

  // A later spell is told again.
  wb->rejectCalls(2, automation::kVbaIgnore);
  ASSERT_TRUE(pushExcelWrite(*task, 9, "60"));
  eventually([&] { return task->journal().size() == 4; });
  EXPECT_EQ(std::ranges::count(events.logs(), busy), 2);
  EXPECT_TRUE(errorLines().empty());
}

TEST_F(CaptureTaskTest, AWriteThatLandsAfterItsTimeOutIsJournalledAndCounted) {
  startSheet(200ms);
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  eventually([&] { return task->journal().size() == 1; });
  wb->block();
  ASSERT_TRUE(pushExcelWrite(*task, 3, "80"));
  eventually([&] { return errorLines().size() == 1; });
  EXPECT_EQ(errorLines()[0], "error: 写入单元格 C3 失败: 写入 Excel 超时（200ms）");
  wb->unblock();
  eventually([&] { return task->journal().size() == 2; });
  EXPECT_EQ(cell("C3"), "80");
  EXPECT_EQ(task->journal()[1].cell, "C3");
  EXPECT_EQ(task->progress().entered, 2u);
  const auto lines = events.logs();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "success: 李四 → C3 = 80（超时后仍已写入）"), lines.end());
  // And it can be undone like any other.
  ASSERT_TRUE(task->undoLastWrite());
  EXPECT_EQ(cell("C3"), "");
}

TEST_F(CaptureTaskTest, TheTeacherHearsEachWriteUndoAndFailure) {
  startSheet();
  wb->failPut("Value2", Error("单元格受保护"), "C3");
  start({});
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  ASSERT_TRUE(pushExcelWrite(*task, 3, "80"));  // refused by the sheet
  ASSERT_TRUE(pushExcelWrite(*task, 7, "60"));  // no such roster row
  ASSERT_TRUE(pushExcelWrite(*task, 4, "70"));
  eventually([&] { return task->journal().size() == 2; });
  ASSERT_TRUE(task->undoLastWrite());
  ASSERT_TRUE(task->undoLastWrite());
  ASSERT_FALSE(task->undoLastWrite());
  EXPECT_EQ(feedback->heard(), (std::vector<std::string>{"written 张三 95", "failed", "failed", "written 王五 70",
                                                         "undone 王五", "undone 张三", "failed"}));
}

TEST_F(CaptureTaskTest, SymbolModeSaysTheNameAlone) {
  startSheet();
  start({}, EntryMode::Symbol);
  ASSERT_TRUE(pushExcelWrite(*task, 2, "✔️"));
  eventually([&] { return task->journal().size() == 1; });
  EXPECT_EQ(feedback->heard(), (std::vector<std::string>{"written 张三 "}));
}

TEST_F(CaptureTaskTest, AnUtteranceWithoutAUsableNameSoundsTheFailure) {
  startSheet();
  recogniseEach({"今天天气很好", "张三很好王五八十", "张三", ""}, EntryMode::Score);
  // No name, a name given up (王五's score is written), a name waiting for its score (no failure yet), nothing heard.
  EXPECT_EQ(feedback->heard(), (std::vector<std::string>{"failed", "failed", "written 王五 80"}));
  // Every utterance with words stops what is still being said.
  EXPECT_EQ(feedback->interruptions(), 3);
}

TEST_F(CaptureTaskTest, SayingUndoTakesBackTheLastWriteInItsTurn) {
  wb->set("", "C2", 60.0);
  startSheet();
  recognizer.script({"撤销。"});
  vad.finishAfter[1] = {std::vector<float>(100, 0.25f)};
  recognizer.gate();
  start({rampBytes(512, 0)});
  recognizer.waitStarted(1);
  ASSERT_TRUE(pushExcelWrite(*task, 2, "95"));
  recognizer.open();  // the write was asked for before the command: the command takes it back
  eventually([&] { return events.named(kEventWriteUndone).size() == 1; });
  EXPECT_EQ(cell("C2"), "60");
  EXPECT_TRUE(events.named(kEventAsrResult).empty());
  EXPECT_EQ(feedback->heard(), (std::vector<std::string>{"written 张三 95", "undone 张三"}));

  // Nothing left to take back: said in the log, with the failure's sound.
  stopCaptureTask(*task);
  task.reset();
  vad.Reset();
  recognizer.script({"撤回"});
  vad.finishAfter[1] = {std::vector<float>(100, 0.25f)};
  start({rampBytes(512, 0)});
  eventually([&] { return !errorLines().empty(); });
  EXPECT_EQ(errorLines(), (std::vector<std::string>{"error: 本次录入没有可撤销的写入"}));
  EXPECT_EQ(feedback->heard().back(), "failed");
}

// A run that is told its utterances one at a time and answered in between,
// as a teacher would: by voice, or by a click of any page (answer by id).
class RunDecisionTest : public CaptureTaskTest {
 protected:
  // "say:张三九十五" an utterance; "voice:第二个" an utterance that answers the
  // oldest question; "refused:改" one that it does not take; "click:2" a click
  // on the oldest question's second choice (0 skips); "again:1" the last
  // clicked question answered once more, as another page would; "wait:2"
  // until that many questions are open.
  void act(const std::string& step) {
    const std::size_t colon = step.find(':');
    const std::string kind = step.substr(0, colon), arg = step.substr(colon + 1);
    if (kind == "wait") {
      eventually([&] { return task->questions().size() == std::stoul(arg); });
      return;
    }
    // The question an answer is for is there first.
    if (kind != "say" && kind != "again") eventually([&] { return openQuestionsAfter(lastAnswered) > 0; });
    if (kind == "say" || kind == "voice" || kind == "refused") {
      const std::uint64_t target = kind == "voice" ? task->questions().front().id : 0;
      recognizer.add(arg);
      vad.finishAfterBlock(++said, std::vector<float>(100, 0.25f));
      source->push(rampBytes(512, 0));
      eventually([&] { return recognizer.inputs().size() == said; });
      if (target != 0) {
        eventually(
            [&] { return std::ranges::none_of(task->questions(), [&](const Question& q) { return q.id == target; }); });
        lastAnswered = target;
      }
      return;
    }
    if (kind == "click") lastClicked = task->questions().front().id;
    const Status answered = task->answer(lastClicked, std::stoi(arg));
    if (answered) lastAnswered = lastClicked;
    answers.push_back(answered ? "ok" : answered.error().message());
  }

  std::size_t openQuestionsAfter(std::uint64_t id) {
    const auto open = task->questions();
    return static_cast<std::size_t>(std::ranges::count_if(open, [&](const Question& q) { return q.id > id; }));
  }

  // The run's log without its first line, and the cells of the roster.
  std::string outcome() {
    std::vector<std::string> lines = events.logs();
    lines.erase(lines.begin());
    return fmt::format("{} | C2={} C3={} C4={} C9={}", fmt::join(lines, " / "), cell("C2"), cell("C3"), cell("C4"),
                       cell("C9"));
  }

  std::size_t said = 0;
  std::uint64_t lastAnswered = 0, lastClicked = 0;
  std::vector<std::string> answers;
  std::vector<JournalEntry> kept;
};

TEST_F(RunDecisionTest, EachRecordIsWrittenOrAskedAboutAndEachAnswerActsOnce) {
  constexpr double kFormula = -1;  // the cell holds =1+2
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, double>> cells;  // held before the run; "=" for =1+2
    std::vector<std::string> steps;
    std::string outcome;               // the log, then the cells, once stopped
    std::vector<std::string> answers;  // what each click was told
  };
  const Case cases[] = {
      {"one row, empty", {}, {"say:张三九十五"}, "success: 张三 → C2 = 95 | C2=95 C3= C4= C9=", {}},
      {"the same value again is not asked, and is no write",
       {{"C2", 95.0}},
       {"say:张三九十五"},
       "success: 张三 → C2 已是 95 | C2=95 C3= C4= C9=",
       {}},
      {"another value: asked, replaced by a click",
       {{"C2", 85.0}},
       {"say:张三九十五", "click:1"},
       "warn: 「张三」C2 已有 85，改为 95 需要确认 / info: 已改写：张三 C2 85 → 95 / success: 张三 → C2 = 95（原为 "
       "85） | "
       "C2=95 C3= C4= C9=",
       {"ok"}},
      {"a formula: asked, skipped",
       {{"C2", kFormula}},
       {"say:张三九十五", "click:0"},
       "warn: 「张三」C2 已有 公式（显示 3），改为 95 需要确认 / warn: 未改写，保留原值：张三 公式（显示 3） | C2=3 "
       "C3= C4= "
       "C9=",
       {"ok"}},
      {"two rows: the teacher picks the second",
       {},
       {"say:李四八十", "click:2"},
       "warn: 有 1 条同音/同名待确认（队列共 1 条），请选择写给谁 / info: 已确认：李四（第 9 行） 80 / success: 李四 → "
       "C9 = "
       "80 | C2= C3= C4= C9=80",
       {"ok"}},
      {"the row picked holds a value: asked again, replaced by voice",
       {{"C9", 70.0}},
       {"say:李四八十", "voice:第二个", "voice:改"},
       "warn: 有 1 条同音/同名待确认（队列共 1 条），请选择写给谁 / info: 已确认：李四（第 9 行） 80 / warn: "
       "「李四」C9 已有 "
       "70，改为 80 需要确认 / info: 已改写：李四 C9 70 → 80 / success: 李四 → C9 = 80（原为 70） | C2= C3= C4= C9=80",
       {}},
      {"answered twice, by two pages: one write",
       {},
       {"say:李四八十", "click:1", "again:2"},
       "warn: 有 1 条同音/同名待确认（队列共 1 条），请选择写给谁 / info: 已确认：李四（第 3 行） 80 / success: 李四 → "
       "C3 = "
       "80 | C2= C3=80 C4= C9=",
       {"ok", "这个问题已经回答过了"}},
      {"a choice that is not there leaves the question open; stop reports it",
       {},
       {"say:李四八十", "click:3", "refused:第三个"},
       "warn: 有 1 条同音/同名待确认（队列共 1 条），请选择写给谁 / warn: 没有第 3 个可选项 / error: "
       "未写入（同音/同名未确认）：李四 "
       "→ 80 | C2= C3= C4= C9=",
       {"没有第 3 个可选项"}},
      {"改 answers only a question about replacing; nothing asked, nothing to answer",
       {},
       {"say:第二个", "say:李四八十", "refused:改", "voice:跳过"},
       "warn: 没有待确认的问题 / warn: 有 1 条同音/同名待确认（队列共 1 条），请选择写给谁 / warn: "
       "「改」只用于改写已有的成绩 / "
       "error: 同音/同名未确认，未写入：李四 80 | C2= C3= C4= C9=",
       {}},
      {"questions keep their order; the next one waits behind",
       {{"C2", 60.0}},
       {"say:张三九十五", "say:李四八十", "wait:2", "click:0", "click:1"},
       "warn: 「张三」C2 已有 60，改为 95 需要确认 / warn: 有 1 条同音/同名待确认（队列共 2 条），请选择写给谁 / warn: "
       "未改写，保留原值："
       "张三 60 / info: 已确认：李四（第 3 行） 80 / success: 李四 → C3 = 80 | C2=60 C3=80 C4= C9=",
       {"ok", "ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    vad.Reset();
    recognizer.script({});
    said = 0;
    lastAnswered = lastClicked = 0;
    answers.clear();
    wb = automation::MemoryWorkbook::create();
    for (const auto& [addr, value] : c.cells) {
      if (value == kFormula) {
        wb->setFormula("", addr, "=1+2", 3.0);
      } else {
        wb->set("", addr, value);
      }
    }
    startSheet();
    start({});
    for (const std::string& step : c.steps) act(step);
    stopCaptureTask(*task);
    EXPECT_EQ(outcome(), c.outcome);
    EXPECT_EQ(answers, c.answers);
    task.reset();
  }
}

TEST_F(RunDecisionTest, AQuestionNamesEachRowsCellAndWhatTellsTheRowsApart) {
  wb->set("", "B3", std::string("2023001"));
  wb->set("", "C9", 70.0);
  startSheet();
  start({});
  act("say:李四八十");
  eventually([&] { return task->questions().size() == 1; });
  const json::Value q = toJson(task->questions().front());
  EXPECT_EQ(q["kind"], "choose");
  EXPECT_EQ(q["text"], "「李四」→ 80 写哪一位？");
  EXPECT_EQ(q["skip"], "跳过（不写入）");
  EXPECT_EQ(json::dump(q["choices"]), R"([{"name":"李四","label":"第 3 行","detail":"2023001 · C3 空"},)"
                                      R"({"name":"李四","label":"第 9 行","detail":"C9 已有 70"}])");
  EXPECT_EQ(feedback->heard(), (std::vector<std::string>{"waiting 李四"}));

  act("click:2");
  eventually(
      [&] { return task->questions().size() == 1 && task->questions().front().kind == QuestionKind::Overwrite; });
  const json::Value replace = toJson(task->questions().front());
  EXPECT_EQ(replace["text"], "李四 C9 已有 70，改为 80？");
  EXPECT_EQ(replace["skip"], "跳过（保留 70）");
  EXPECT_EQ(json::dump(replace["choices"]), R"([{"name":"改写","label":"第 9 行","detail":""}])");
  EXPECT_GT(replace["id"].get<std::uint64_t>(), q["id"].get<std::uint64_t>());
}

TEST_F(RunDecisionTest, QuestionsOpenAtTheStopAreReportedJournalledAndNoLongerAnswerable) {
  wb->setFormula("", "C2", "=1+2", 3.0);
  keeper = [this](const JournalEntry& e) -> Status {
    kept.push_back(e);
    return {};
  };
  startSheet();
  start({});
  act("say:张三九十五");
  act("say:李四八十");
  eventually([&] { return task->questions().size() == 2; });
  const std::uint64_t first = task->questions().front().id;
  stopCaptureTask(*task);
  const auto logs = events.logs();
  EXPECT_EQ(std::vector<std::string>(logs.end() - 2, logs.end()),
            (std::vector<std::string>{"error: 未写入（未确认改写）：张三 → 95",
                                      "error: 未写入（同音/同名未确认）：李四 → 80"}));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(journalCsvLine(kept[0]).substr(20), "张三,2,C2,公式（显示 3）,95,未写入,Book1,Sheet1\r\n");
  EXPECT_EQ(journalCsvLine(kept[1]).substr(20), "李四,0,,,80,未写入,Book1,Sheet1\r\n");
  EXPECT_TRUE(task->questions().empty());
  EXPECT_EQ(task->answer(first, 1).error().message(), "这个问题已失效：录入已停止");
  EXPECT_EQ(cell("C2"), "3");
}

TEST_F(RunDecisionTest, TheRunsModeAndSymbolMakeTheValue) {
  startSheet();
  start({}, EntryMode::Symbol);
  act("say:王五");
  act("say:张三八十八");  // a score said in a symbol run is no score
  stopCaptureTask(*task);
  EXPECT_EQ(cell("C4"), "✔️");
  EXPECT_EQ(cell("C2"), "✔️");
}

// What is said instead of a plain score: the full mark, an absence word, a
// score above the full mark (asked about, and the full mark raised for the
// rest of the run when the teacher says so).
TEST_F(RunDecisionTest, TheFullMarkAndAbsenceWordsAreWrittenAndAScoreAboveTheFullMarkIsAsked) {
  startSheet();
  start({});
  act("say:张三满分");
  act("say:李四一百二十");  // two rows: which one first, then the full mark
  act("click:1");
  act("click:0");
  act("say:王五一百二十");
  eventually([&] { return !task->questions().empty(); });
  EXPECT_EQ(task->questions().front().text, "王五 120 超过满分 100，仍然写入？");
  act("click:2");  // written, and the full mark is 120 for the rest of the run
  act("say:张三一百一十");
  act("click:1");  // not above the full mark any more: only its cell's question
  act("say:李四缺考");
  act("click:2");
  stopCaptureTask(*task);
  EXPECT_EQ(
      outcome(),
      "success: 张三 → C2 = 100 / warn: 有 1 条同音/同名待确认（队列共 1 条），请选择写给谁 / info: 已确认：李四（第 3 "
      "行） "
      "120 / warn: 「李四」120 超过满分 100，需要确认 / error: 超过满分，未写入：李四 120 / warn: 「王五」120 超过满分 "
      "100，需要确认 / info: 本次录入的满分改为 120 / info: 已确认：王五 120（超过满分） / success: 王五 → C4 = 120 / "
      "warn: "
      "「张三」C2 已有 100，改为 110 需要确认 / info: 已改写：张三 C2 100 → 110 / success: 张三 → C2 = 110（原为 100） "
      "/ "
      "warn: 有 1 条同音/同名待确认（队列共 1 条），请选择写给谁 / info: 已确认：李四（第 9 行） 缺考 / success: 李四 "
      "→ C9 = "
      "缺考 | C2=110 C3= C4=120 C9=缺考");
  EXPECT_EQ(wb->value("", "C9"), automation::Variant{std::string("缺考")});
}

TEST_F(RunDecisionTest, ASymbolChosenToStayTextIsWrittenAsTheTextItIs) {
  symbol = "+1";
  symbolAsText = true;
  startSheet();
  start({}, EntryMode::Symbol);
  act("say:王五");
  act("say:王五");  // the same text again: no question, and no write
  stopCaptureTask(*task);
  EXPECT_EQ(wb->value("", "C4"), automation::Variant{std::string("+1")});
  EXPECT_TRUE(task->questions().empty());
  EXPECT_EQ(events.logs().back(), "success: 王五 → C4 已是 +1");
}

TEST_F(RunDecisionTest, WithoutTheOverwriteQuestionTheValueReplacesAtOnce) {
  askBeforeOverwrite = false;
  wb->set("", "C2", 85.0);
  startSheet();
  start({});
  act("say:张三九十五");
  stopCaptureTask(*task);
  EXPECT_EQ(cell("C2"), "95");
  EXPECT_TRUE(task->questions().empty());
}

// Saying a mark that is in the cell already changes nothing: no undo, no
// journal line, the count stays; the teacher hears it as written. Without the
// question the cell is not read first, and the write itself finds it out.
TEST_F(RunDecisionTest, TheSameValueAgainIsNoWriteWithOrWithoutTheQuestion) {
  keeper = [this](const JournalEntry& e) -> Status {
    kept.push_back(e);
    return {};
  };
  for (const bool ask : {true, false}) {
    SCOPED_TRACE(ask ? "read first" : "found by the write");
    askBeforeOverwrite = ask;
    events.clear();
    kept.clear();
    feedback = std::make_shared<RecordingFeedback>();
    wb = automation::MemoryWorkbook::create();
    wb->set("", "C2", 95.0);
    filledAtStart = {2};
    stateChanges = 0;
    startSheet();
    start({});
    act("say:张三九十五");
    eventually([&] { return !feedback->heard().empty(); });
    stopCaptureTask(*task);
    EXPECT_TRUE(logged("success: 张三 → C2 已是 95"));
    EXPECT_EQ(feedback->heard(), std::vector<std::string>{"written 张三 95"});
    EXPECT_FALSE(task->canUndo());
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(task->progress().entered, 1u);
    EXPECT_EQ(stateChanges.load(), 0);  // nothing a page shows changed
    EXPECT_TRUE(events.named(kEventCellWritten).empty());
    task.reset();
  }
}

TEST_F(RunDecisionTest, EveryChangeAPageShowsIsTold) {
  wb->set("", "C2", 85.0);
  startSheet();
  start({});
  act("say:张三九十五");  // asked
  eventually([&] { return stateChanges.load() == 1; });
  act("click:1");  // answered, then written
  eventually([&] { return stateChanges.load() == 3 && cell("C2") == "95"; });
  ASSERT_TRUE(task->undoLastWrite());
  EXPECT_EQ(stateChanges.load(), 4);
  EXPECT_FALSE(task->canUndo());
}

TEST_F(CaptureTaskTest, AnUtteranceThatBeganDuringTheProgramsOwnSpeechIsDropped) {
  recognizer.script({"王五八十", "张三九十"});
  feedback->audibleBlocks = {true, true, false, false};
  vad.finishAfter[2] = {std::vector<float>(100, 0.25f)};  // began in block 2: the program was speaking
  vad.finishAfter[4] = {std::vector<float>(100, 0.5f)};   // began in block 4: after it
  start({rampBytes(512, 0), rampBytes(512, 0), rampBytes(512, 0), rampBytes(512, 0)});
  eventually([&] { return events.named(kEventAsrResult).size() == 1; });
  stopCaptureTask(*task);
  const auto inputs = recognizer.inputs();
  ASSERT_EQ(inputs.size(), 1u);  // the first was never recognised
  EXPECT_EQ(inputs[0].back(), 0.5f);
  EXPECT_EQ(events.named(kEventAsrResult)[0]["records"][0]["name"], "王五");  // the recogniser's first text
}

TEST_F(CaptureTaskTest, NoSourceEndsTheRecognitionAtOnce) {
  captureParams p;
  addRoster(p);
  p.vad = &vad;
  p.recognizer = &recognizer;
  p.inputMode = EntryMode::Score;
  p.events = &events;
  task = startCaptureTask(std::move(p));
  eventually([&] { return task->recognitionEnded(); });
}

}  // namespace
}  // namespace quorvel
