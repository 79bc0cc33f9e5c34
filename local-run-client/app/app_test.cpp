// App's capture control with the real speech engines (the Silero detector and
// a synthetic recogniser), the in-memory spreadsheet behind the real worker,
// scripted local microphones and the real phone server.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "app/app.h"
#include "app/frontend_interface.h"
#include "platform/automation/automation.h"
#include "platform/automation/memory.h"
#include "platform/os/program_log.h"
#include "sheet/bound_sheet.h"
#include "support/recording_events.h"
#include "support/recording_voice.h"
#include "support/scoped_env.h"
#include "support/speech_fixtures.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RecordingEvents;
using testing::RecordingVoice;
using testing::TempDir;

// Serves the bytes of a PCM file from Start on, as fast as they are read.
class FileAudioSource : public AudioSource {
 public:
  explicit FileAudioSource(std::filesystem::path file, std::optional<Error> startError = std::nullopt)
      : file_(std::move(file)), startError_(std::move(startError)) {}

  std::vector<std::uint8_t> Read(std::size_t maxBytes) override {
    std::lock_guard lock(mu_);
    const std::size_t n = std::min(maxBytes, bytes_.size() - at_);
    std::vector<std::uint8_t> out(bytes_.begin() + at_, bytes_.begin() + at_ + n);
    at_ += n;
    return out;
  }
  Status Start() override {
    calls.push_back("Start");
    if (startError_) return std::unexpected(*startError_);
    std::ifstream in(file_, std::ios::binary);
    std::lock_guard lock(mu_);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    return {};
  }
  void Stop() override { calls.push_back("Stop"); }
  void Release() override { calls.push_back("Release"); }

  std::vector<std::string> calls;  // by the capture control's thread only

 private:
  std::mutex mu_;
  std::filesystem::path file_;
  std::optional<Error> startError_;
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

class CaptureControlTest : public ::testing::Test {
 public:
  void SetUp() override {
    fill({"张三", "李四", "王五", "", "李四"});  // rows 2 to 6
    makeApp();
  }

  void TearDown() override {
    wb->unblock();
    app.reset();
    EXPECT_EQ(wb->liveObjects(), 0) << "a spreadsheet connection was left behind";
  }

  // The name column A from row 2 on.
  void fill(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) wb->set("", fmt::format("A{}", i + 2), names[i]);
  }

  AppDeps deps() {
    AppDeps d;
    d.configPath = [this] { return dir / "config.json"; };
    d.appDir = [this] { return dir.path(); };
    d.modelDir = [this] { return modelDir; };
    d.journalDir = [this] { return journalDir; };
    d.openFolder = [this](const std::filesystem::path& folder) -> Status {
      shownFolders.push_back(folder);
      return folderShown;
    };
    d.excel = ExcelWorkerOptions{.automation =
                                     [wb = wb] {
                                       return std::make_unique<automation::MemoryAutomation>(
                                           std::vector<automation::MemoryProgram>{{"Excel", wb, {}}});
                                     },
                                 .replyTimeout = 2s,
                                 .closeTimeout = 2s};
    d.listMicrophones = [this]() -> Result<std::vector<std::string>> { return microphones; };
    d.openMicrophone = [this]() -> Result<std::shared_ptr<AudioSource>> {
      if (!openMic) return std::unexpected(openMic.error());
      return std::shared_ptr<AudioSource>(*openMic);
    };
    d.phoneMic.lanIPs = [this] { return lanIPs; };
    d.phoneMic.firstPort = 0;  // the system picks a free port
    // The runs are silent unless a test gives them an output.
    if (noSoundOutput) {
      d.openSoundOutput = [this]() -> Result<std::unique_ptr<SoundOutput>> {
        ++soundOutputsOpened;
        return fail("没有音频输出设备");
      };
    }
    if (speaker) {
      d.openSoundOutput = [] { return SoundOutput::open(); };
      d.openVoice = [this](SoundOutput&, const VoiceFailed&) -> Result<std::unique_ptr<Voice>> {
        auto opened = std::make_unique<RecordingVoice>();
        voice = opened.get();
        return opened;
      };
    }
    return d;
  }

  void makeApp(const std::function<void(AppConfig&)>& adjust = {}) {
    app = std::make_unique<App>(deps());
    app->startup(page);
    AppConfig c = defaultAppConfig();
    c.InputMode = EntryMode::Score;
    c.AudioInput = AudioInputKind::Mic;
    c.ScoreMode.NameCol = "A";
    c.ScoreMode.StartRow = 2;
    c.ScoreMode.TargetCol = "C";
    c.Sensitivity = 50;
    if (adjust) adjust(c);
    ASSERT_TRUE(app->SaveConfig(c));
  }

  std::string cell(std::string_view addr) {
    automation::Variant v = wb->value("", addr);
    if (auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
  }

  // An operation as the page calls it: by name, with a JSON list of arguments;
  // its JSON result, or "error: " and the message.
  std::string call(std::string_view name, std::string_view args = "[]") {
    for (const shell::Binding& b : bindApp(*app)) {
      if (b.name == name) {
        Result<json::Value> r = b.op(json::parse(args).value());
        return r ? json::dump(*r) : "error: " + r.error().message();
      }
    }
    return "unbound";
  }

  std::vector<std::string> logs() const { return page.logs(); }
  bool logged(std::string_view line) const {
    const auto all = logs();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  const testing::SpeechFixtures& fx = testing::speechFixtures();
  TempDir dir;
  log::ScopedSink programLog{os::programLogSink(dir.path())};
  std::string modelDir = fx.modelDir.string();
  std::filesystem::path journalDir = dir / "journal";
  std::vector<std::filesystem::path> shownFolders;  // what the file manager was asked to show
  Status folderShown;
  std::shared_ptr<automation::MemoryWorkbook> wb = automation::MemoryWorkbook::create();
  RecordingEvents page;
  Result<std::vector<std::string>> microphones = std::vector<std::string>{"默认麦克风"};
  std::shared_ptr<FileAudioSource> mic = std::make_shared<FileAudioSource>(fx.modelDir.parent_path() / "pauses.pcm");
  Result<std::shared_ptr<FileAudioSource>> openMic = mic;
  std::vector<std::string> lanIPs = {"127.0.0.1"};
  bool noSoundOutput = false;  // the device is asked for, and is missing
  int soundOutputsOpened = 0;
  // A speaker (SDL's disk driver, whose file is set by the test) and a voice that keeps what it says.
  bool speaker = false;
  RecordingVoice* voice = nullptr;  // opened by the app, while it lives
  std::unique_ptr<App> app;
};

TEST_F(CaptureControlTest, StartReportsEachStepAndStopEndsTheRun) {
  ASSERT_TRUE(app->StartCapturing());
  EXPECT_TRUE(app->IsCapturing());
  EXPECT_EQ(wb->liveObjects(), 1) << "the run holds its connection";
  EXPECT_EQ(app->StartCapturing().error().message(), "录音已在进行中");
  EXPECT_TRUE(app->IsCapturing());

  // The last line comes from the recognition thread once it runs (before any
  // line about what it heard).
  eventually([&] { return logs().size() >= 11; });
  const auto all = logs();
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 11),
            (std::vector<std::string>{
                "success: 检测到电子表格",
                "info: 录入到：Book1 › Sheet1",
                "info: 读取到4个姓名",
                "warn: 提醒：名单里有重复姓名 李四。录入到这些姓名时会弹出选择，需要你指定具体行号",
                "system: 正在初始化VAD…",
                "success: 已初始化VAD",
                "system: 正在初始化ASR…",
                "success: 已初始化ASR",
                "success: 检测到麦克风",
                "info: 开始录音（录入成绩模式·本地麦克风）",
                "info: 本地语音识别已启动",
            }));
  const auto whitelist = page.named(kEventWhitelist);
  ASSERT_EQ(whitelist.size(), 1u);
  EXPECT_EQ(whitelist[0]["entries"].size(), 4u);

  page.clear();
  app->StopCapturing();
  EXPECT_FALSE(app->IsCapturing());
  EXPECT_EQ(wb->liveObjects(), 0) << "the stop ends the run's connection";
  EXPECT_EQ(mic->calls, (std::vector<std::string>{"Start", "Stop", "Release"}));
  EXPECT_EQ(logs().back(), "info: 停止录音");

  // A second run with the same sensitivity reuses both engines.
  page.clear();
  ASSERT_TRUE(app->StartCapturing());
  EXPECT_TRUE(logged("success: 已初始化VAD"));
  for (const auto& line : logs()) {
    EXPECT_EQ(line.find("正在初始化VAD"), std::string::npos) << line;
    EXPECT_EQ(line.find("ASR"), std::string::npos) << line;
  }
  app->StopCapturing();

  // Stopping when nothing runs says nothing.
  page.clear();
  app->StopCapturing();
  EXPECT_TRUE(page.all().empty());
}

TEST_F(CaptureControlTest, AFailedStartSaysWhyAndLeavesNoSpreadsheetConnection) {
  struct Case {
    std::string name;
    std::function<void(CaptureControlTest&, const TempDir& scratch)> arrange;
    std::string message;
    bool whitelistSent;
  };
  const Case cases[] = {
      {"empty name column", [](auto& t, auto&) { t.wb = automation::MemoryWorkbook::create(); },
       "工作表「Sheet1」的姓名列 A 从第 2 行起是空的，未读取到任何姓名", false},
      {"only white space",
       [](auto& t, auto&) {
         t.wb = automation::MemoryWorkbook::create();
         t.fill({" ", "\u3000"});
       },
       "工作表「Sheet1」的姓名列 A 从第 2 行起是空的，未读取到任何姓名", false},
      {"protected sheet", [](auto& t, auto&) { t.wb->protect(""); }, "工作表受保护，无法写入成绩（Book1 › Sheet1）",
       false},
      {"a busy spreadsheet during the roster read",
       [](auto& t, auto&) { t.wb->failGet("Value2", Error("调用被拒绝", automation::kRpcCallRejected), "A3"); },
       "读取 A3 失败: 调用被拒绝", false},
      {"501 names",
       [](auto& t, auto&) {
         std::vector<std::string> names;
         names.reserve(501);
         for (int i = 0; i < 501; ++i) names.push_back(fmt::format("学生{}", i));
         t.fill(names);
       },
       "当前名单有 501 个姓名，超出单次录入上限 500 个，已中断录入；建议按班级拆分表格后再录入", false},
      // Model causes name the missing files and the folder they belong in ({scratch}).
      {"no detector model", [](auto& t, auto& scratch) { t.modelDir = scratch.path().string(); },
       "无法初始化VAD: 缺少模型文件 silero_vad.onnx，应放在文件夹 {scratch}", true},
      {"no recogniser model",
       [](auto& t, auto& scratch) {
         std::filesystem::copy_file(t.fx.modelDir / "silero_vad.onnx", scratch / "silero_vad.onnx");
         t.modelDir = scratch.path().string();
       },
       "无法初始化ASR: 缺少模型文件 model.int8.onnx、tokens.txt，应放在文件夹 {scratch}", true},
      {"no tokens",
       [](auto& t, auto& scratch) {
         for (const char* f : {"silero_vad.onnx", "model.int8.onnx"}) {
           std::filesystem::copy_file(t.fx.modelDir / f, scratch / f);
         }
         t.modelDir = scratch.path().string();
       },
       "无法初始化ASR: 缺少模型文件 tokens.txt，应放在文件夹 {scratch}", true},
      {"damaged recogniser model",
       [](auto& t, auto& scratch) {
         for (const char* f : {"silero_vad.onnx", "tokens.txt"})
           std::filesystem::copy_file(t.fx.modelDir / f, scratch / f);
         testing::writeText(scratch / "model.int8.onnx", "not a model");
         t.modelDir = scratch.path().string();
       },
       "无法初始化ASR: 模型文件已损坏或不是 ONNX 模型: {scratch}/model.int8.onnx", true},
      {"audio system", [](auto& t, auto&) { t.microphones = std::unexpected(Error("无法初始化音频上下文: 无驱动")); },
       "无法访问音频系统: 无法初始化音频上下文: 无驱动", true},
      {"no microphone", [](auto& t, auto&) { t.microphones = std::vector<std::string>{}; }, "未检测到麦克风", true},
      {"device", [](auto& t, auto&) { t.openMic = std::unexpected(Error("设备忙")); }, "初始化录音失败: 设备忙", true},
      {"start",
       [](auto& t, auto&) {
         t.mic = std::make_shared<FileAudioSource>("", Error("设备已拔出"));
         t.openMic = t.mic;
       },
       "启动录音失败: 设备已拔出", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.reset();
    TempDir scratch;
    modelDir = fx.modelDir.string();
    wb = automation::MemoryWorkbook::create();
    fill({"张三", "李四"});
    microphones = std::vector<std::string>{"默认麦克风"};
    mic = std::make_shared<FileAudioSource>(fx.modelDir.parent_path() / "pauses.pcm");
    openMic = mic;
    c.arrange(*this, scratch);
    makeApp();
    page.clear();

    Status st = app->StartCapturing();
    ASSERT_FALSE(st);
    std::string message = c.message;
    if (const auto at = message.find("{scratch}"); at != std::string::npos) {
      message.replace(at, std::string_view("{scratch}").size(), scratch.path().string());
    }
    EXPECT_EQ(st.error().message(), message);
    EXPECT_FALSE(app->IsCapturing());
    EXPECT_EQ(wb->liveObjects(), 0) << "a failed start ends its connection";
    EXPECT_EQ(page.named(kEventWhitelist).size(), c.whitelistSent ? 1u : 0u);
    if (c.name == "start") {
      EXPECT_EQ(mic->calls, (std::vector<std::string>{"Start", "Release"}));
    }
  }
}

TEST_F(CaptureControlTest, ColumnMistakesStopTheStartBeforeTheSheetIsOpened) {
  struct Case {
    ModeConfig score;
    std::string message;
  };
  const Case cases[] = {
      {{"A", 2, "成绩", ""}, "成绩列只能是列字母，例如 B（现在是「成绩」）"},
      {{"", 2, "C", ""}, "姓名列未填写，请填列字母，例如 A"},
      {{"A", 0, "C", ""}, "姓名开始行至少是 1（现在是 0）"},
      {{"a", 2, " A", ""}, "成绩列不能和姓名列相同（都是 A）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    makeApp([&](AppConfig& cfg) { cfg.ScoreMode = c.score; });
    page.clear();
    EXPECT_EQ(app->StartCapturing().error().message(), c.message);
    EXPECT_EQ(wb->liveObjects(), 0);
    EXPECT_TRUE(page.named(kEventWhitelist).empty());
    // Nothing runs: the columns may be put right.
    EXPECT_TRUE(app->SaveConfig(*app->getConfig()));
  }
}

TEST_F(CaptureControlTest, TypedColumnsAreTrimmedAndCapitalisedAndStayFixedDuringTheRun) {
  makeApp([](AppConfig& c) { c.ScoreMode = {" a ", 2, "c\u3000", ""}; });
  mic = std::make_shared<FileAudioSource>(dir / "missing.pcm");
  openMic = mic;
  ASSERT_TRUE(app->StartCapturing());
  EXPECT_TRUE(logged("info: 读取到4个姓名"));
  ASSERT_TRUE(app->WriteExcelCellAt(2, "95"));
  eventually([&] { return cell("C2") == "95"; });

  // The same columns typed another way, or the other mode's, may be saved.
  AppConfig same = *app->getConfig();
  same.ScoreMode = {"A", 2, "C", ""};
  same.SymbolMode.TargetCol = "D";
  same.Sensitivity = 70;
  EXPECT_TRUE(app->SaveConfig(same));
  const std::string refused = "录入进行中，录入模式、姓名列、姓名开始行、成绩列和满分不能修改；请先停止录入再改";
  for (const ModeConfig& changed : {ModeConfig{"A", 2, "D", ""}, ModeConfig{"A", 3, "C", ""},
                                    ModeConfig{"B", 2, "C", ""}, ModeConfig{"A", 2, "成绩", ""}}) {
    AppConfig c = same;
    c.ScoreMode = changed;
    EXPECT_EQ(app->SaveConfig(c).error().message(), refused);
  }
  EXPECT_EQ(app->getConfig()->ScoreMode, (ModeConfig{"A", 2, "C", ""}));
  EXPECT_EQ(app->getConfig()->Sensitivity, 70);

  app->StopCapturing();
  same.ScoreMode.TargetCol = "D";
  EXPECT_TRUE(app->SaveConfig(same));
}

// As in the sample sheet: the roster read from row 1 starts with the column's header.
TEST_F(CaptureControlTest, AHeaderAtTheTopOfTheNameColumnIsNoStudent) {
  wb->set("", "A1", std::string("姓名"));
  wb->set("", "C1", std::string("成绩"));
  makeApp([](AppConfig& c) { c.ScoreMode.StartRow = 1; });
  mic = std::make_shared<FileAudioSource>(dir / "missing.pcm");
  openMic = mic;
  ASSERT_TRUE(app->StartCapturing());
  EXPECT_TRUE(logged("info: 读取到4个姓名"));
  EXPECT_TRUE(logged("warn: 第 1 行「姓名」是表头，已跳过；可把姓名开始行设为 2"));
  const auto whitelist = page.named(kEventWhitelist);
  ASSERT_EQ(whitelist.size(), 1u);
  EXPECT_EQ(whitelist[0]["entries"][0]["row"], 2);
  EXPECT_EQ(app->WriteExcelCellAt(1, "95").error().message(), "行号 1 不在本次名单中");
  EXPECT_EQ(app->WriteExcelCell("姓名", "95").error().message(), "名单里没有「姓名」");
  EXPECT_EQ(json::parse(call("GetRunState")).value()["progress"]["total"], 4);
  app->StopCapturing();
  EXPECT_EQ(cell("C1"), "成绩");
}

TEST_F(CaptureControlTest, WithoutASoundOutputTheSwitchesShowWhyAndTheRunsGoOnSilently) {
  noSoundOutput = true;
  makeApp();  // saving the settings asks for the device the cues need
  EXPECT_EQ(soundOutputsOpened, 1);
  const json::Value off = json::parse(call("GetRunState")).value()["soundsOff"];
  EXPECT_EQ(json::dump(off), R"({"cues":"没有音频输出设备","readBack":"没有音频输出设备"})");
  EXPECT_EQ(page.named(kEventRunState).back()["soundsOff"], off);
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(app->StartCapturing());
    app->StopCapturing();
  }
  const auto lines = logs();
  EXPECT_EQ(
      std::ranges::count(lines, std::string("warn: 没有可用的音频输出设备，提示音和语音播报已关闭：没有音频输出设备")),
      1);
  EXPECT_EQ(soundOutputsOpened, 3);  // a device plugged in later is found at the next start

  // With both sounds off no device is asked for.
  makeApp([](AppConfig& c) {
    c.SoundCues = false;
    c.ReadBack = false;
  });
  soundOutputsOpened = 0;
  ASSERT_TRUE(app->StartCapturing());
  app->StopCapturing();
  EXPECT_EQ(soundOutputsOpened, 0);
}

// The teacher notices that the class hears the marks and switches 语音播报
// off: what is being said stops now, and the run says nothing more.
TEST_F(CaptureControlTest, TheSoundSwitchesActOnTheRunningRunAtOnce) {
  testing::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  testing::ScopedEnv played("SDL_DISKAUDIOFILE", (dir / "played.raw").string());
  speaker = true;
  makeApp([](AppConfig& c) { c.ReadBack = true; });
  openMic = std::make_shared<FileAudioSource>(dir / "missing.pcm");  // only these writes
  ASSERT_TRUE(app->StartCapturing());
  ASSERT_NE(voice, nullptr);
  ASSERT_TRUE(app->WriteExcelCellAt(2, "95"));
  eventually([&] { return voice->said().size() == 1; });

  AppConfig quiet = *app->getConfig();
  quiet.ReadBack = false;
  ASSERT_TRUE(app->SaveConfig(quiet));
  EXPECT_EQ(voice->stops(), 1);
  ASSERT_TRUE(app->WriteExcelCellAt(4, "70"));
  eventually([&] { return logged("success: 王五 → C4 = 70"); });  // logged after it was sounded

  quiet.ReadBack = true;
  ASSERT_TRUE(app->SaveConfig(quiet));
  ASSERT_TRUE(app->WriteExcelCellAt(2, "96"));
  eventually([&] { return voice->said().size() == 2; });
  EXPECT_EQ(voice->said(), (std::vector<std::string>{"张三，九十五", "张三，九十六"}));
  app->StopCapturing();
}

TEST_F(CaptureControlTest, FiveHundredNamesStart) {
  std::vector<std::string> names;
  names.reserve(500);
  for (int i = 0; i < 500; ++i) names.push_back(fmt::format("学生{}", i));
  fill(names);
  ASSERT_TRUE(app->StartCapturing());
  EXPECT_TRUE(logged("info: 读取到500个姓名"));
}

TEST_F(CaptureControlTest, NoConfigurationNoStart) {
  app = std::make_unique<App>(deps());  // nothing loaded or saved
  EXPECT_EQ(app->StartCapturing().error().message(), "配置未加载");
}

TEST_F(CaptureControlTest, PhoneInputNeedsAConnectedPhoneAndKeepsTheServerUp) {
  makeApp([](AppConfig& c) { c.AudioInput = AudioInputKind::Phone; });
  lanIPs = {};
  EXPECT_EQ(app->StartCapturing().error().message(), fmt::format("手机麦克风服务不可用: {}", kNoLANIPMessage));
  EXPECT_EQ(
      json::dump(toJson(app->GetPhoneMicInfo())),
      fmt::format(
          R"({{"enabled":true,"running":false,"connected":false,"url":"","device":"","lanIPs":null,"message":"{}"}})",
          kNoLANIPMessage));

  lanIPs = {"127.0.0.1"};  // the next call starts it
  EXPECT_EQ(app->StartCapturing().error().message(), "手机未连接：请先扫码打开页面并点击“开始拾音”");
  EXPECT_EQ(wb->liveObjects(), 0);
  const PhoneMicInfo info = app->GetPhoneMicInfo();
  EXPECT_TRUE(info.Running);
  EXPECT_FALSE(info.Connected);
  EXPECT_EQ(info.LANIPs, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(app->IsPhoneMicEnabled());
}

TEST_F(CaptureControlTest, WritesNeedARunAndARosterRow) {
  EXPECT_EQ(app->WriteExcelCellAt(2, "95").error().message(), "录音任务未启动");
  mic = std::make_shared<FileAudioSource>(dir / "missing.pcm");  // no audio: no records of its own
  openMic = mic;
  ASSERT_TRUE(app->StartCapturing());

  EXPECT_EQ(app->WriteExcelCellAt(5, "95").error().message(), "行号 5 不在本次名单中");  // the empty cell
  EXPECT_EQ(app->WriteExcelCell("赵六", "95").error().message(), "名单里没有「赵六」");
  EXPECT_EQ(app->WriteExcelCell("李 四", "95").error().message(),
            "名单里有 2 个「李 四」（第 3 行、第 6 行），请指定行号后再写入");
  ASSERT_TRUE(app->WriteExcelCell(" 王\u3000五 ", "70"));
  ASSERT_TRUE(app->WriteExcelCellAt(6, "81"));
  // Stop right after: what was queued is still written.
  app->StopCapturing();
  EXPECT_EQ(cell("C4"), "70");
  EXPECT_EQ(cell("C6"), "81");
  EXPECT_EQ(app->WriteExcelCellAt(2, "95").error().message(), "录音任务未启动");
}

// Rows 2 to 6 hold 张三, 李四, 王五, an empty cell and 李四 again.
TEST_F(CaptureControlTest, AReviewedRunUndoesCountsAndKeepsItsJournalOnDisk) {
  wb->set("", "C3", 85.0);
  mic = std::make_shared<FileAudioSource>(dir / "missing.pcm");  // no audio: only the page's writes
  openMic = mic;
  EXPECT_EQ(call("UndoLastWrite"), "error: 录音任务未启动");
  EXPECT_EQ(call("GetRunState"),
            R"({"version":0,"questions":[],"capturing":false,"canUndo":false,"soundsOff":{"cues":"","readBack":""}})");
  ASSERT_TRUE(app->StartCapturing());
  ASSERT_TRUE(app->WriteExcelCellAt(3, "70"));
  ASSERT_TRUE(app->WriteExcelCellAt(2, "95"));
  eventually([&] { return page.named(kEventCellWritten).size() == 2; });
  EXPECT_TRUE(logged("success: 李四 → C3 = 70（原为 85）"));
  json::Value state = json::parse(call("GetRunState")).value();
  EXPECT_EQ(
      json::dump(state["progress"]),
      R"({"entered":2,"total":4,"missing":[{"name":"王五","row":4,"label":"第 4 行"},{"name":"李四","row":6,"label":"第 6 行"}],"missingText":"王五（第 4 行）、李四（第 6 行）"})");
  EXPECT_EQ(state["target"], "Book1 › Sheet1");
  EXPECT_EQ(state["mode"], "score");
  EXPECT_EQ(state["canUndo"], true);

  const json::Value undone = json::parse(call("UndoLastWrite")).value();
  EXPECT_EQ(undone["cell"], "C2");
  EXPECT_EQ(cell("C2"), "");
  wb->set("", "C3", 72.0);  // changed in the sheet after our write
  EXPECT_EQ(call("UndoLastWrite"), "error: 单元格 C3 已被修改，未撤销");
  EXPECT_EQ(cell("C3"), "72");

  // The run's own start line comes from its thread, maybe only now.
  eventually([&] { return logged("info: 本地语音识别已启动"); });
  page.clear();
  app->StopCapturing();
  EXPECT_EQ(logs(), (std::vector<std::string>{"warn: 本次未录入：张三（第 2 行）、王五（第 4 行）、李四（第 6 行）",
                                              "info: 停止录音"}));

  // The day's file holds both writes and the undo, whatever became of the sheet.
  std::vector<std::filesystem::path> files;
  for (const auto& f : std::filesystem::directory_iterator(dir / "journal")) files.push_back(f.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string text = testing::readText(files[0]);
  ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF" + std::string(kJournalCsvHeader))) << text;
  std::vector<std::string> lines;
  for (std::size_t at = 3 + kJournalCsvHeader.size(); at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at + 20, end - at - 20));  // without the time
    at = end + 2;
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"李四,3,C3,85,70,写入,Book1,Sheet1", "张三,2,C2,,95,写入,Book1,Sheet1",
                                             "张三,2,C2,95,,撤销,Book1,Sheet1"}));
}

// Rows 2 to 6 hold 张三, 李四, 王五, an empty cell and 李四 again. The lesson
// was paused: some marks are in the sheet already.
TEST_F(CaptureControlTest, TheCountStartsFromWhatTheSheetHoldsAndUndoOutlivesTheStop) {
  wb->set("", "C2", 85.0);
  wb->set("", "C4", std::string("缺考"));
  wb->set("", "C5", 60.0);                   // beside the empty name cell: no student's
  wb->set("", "C6", std::string("\u3000"));  // looks empty
  mic = std::make_shared<FileAudioSource>(dir / "missing.pcm");
  openMic = mic;
  ASSERT_TRUE(app->StartCapturing());
  EXPECT_TRUE(logged("info: 已录入 2 / 4：成绩列 C 里已有的值也算在内"));
  EXPECT_EQ(json::dump(json::parse(call("GetRunState")).value()["progress"]["missing"]),
            R"([{"name":"李四","row":3,"label":"第 3 行"},{"name":"李四","row":6,"label":"第 6 行"}])");
  ASSERT_TRUE(app->WriteExcelCellAt(3, "90"));
  ASSERT_TRUE(app->WriteExcelCellAt(2, "95"));
  eventually([&] { return page.named(kEventCellWritten).size() == 2; });
  EXPECT_EQ(json::parse(call("GetRunState")).value()["progress"]["entered"], 3);
  eventually([&] { return logged("info: 本地语音识别已启动"); });
  page.clear();
  app->StopCapturing();
  EXPECT_EQ(logs(), (std::vector<std::string>{"warn: 本次未录入：李四（第 6 行）", "info: 停止录音"}));
  EXPECT_EQ(wb->liveObjects(), 0);

  // After the stop the undo still reaches the run's sheet, over a connection
  // of its own that it ends again, and still checks the row.
  EXPECT_EQ(json::parse(call("UndoLastWrite")).value()["cell"], "C2");
  EXPECT_EQ(cell("C2"), "85");
  EXPECT_TRUE(logged("success: 已撤销：张三 → C2 恢复为 85"));
  EXPECT_EQ(wb->liveObjects(), 0);
  wb->set("", "A3", std::string("赵六"));
  EXPECT_EQ(call("UndoLastWrite"), "error: 第 3 行已不是「李四」（行已移动），单元格 C3 未撤销");
  EXPECT_EQ(cell("C3"), "90");
  EXPECT_EQ(call("UndoLastWrite"), "error: 本次录入没有可撤销的写入");
  EXPECT_EQ(json::parse(call("GetRunState")).value()["canUndo"], false);
  EXPECT_EQ(wb->liveObjects(), 0);
}

TEST_F(CaptureControlTest, TheNextStartEndsTheUndoOfTheLastRun) {
  mic = std::make_shared<FileAudioSource>(dir / "missing.pcm");
  openMic = mic;
  ASSERT_TRUE(app->StartCapturing());
  ASSERT_TRUE(app->WriteExcelCellAt(2, "95"));
  app->StopCapturing();
  ASSERT_TRUE(app->StartCapturing());
  EXPECT_EQ(call("UndoLastWrite"), "error: 本次录入没有可撤销的写入");
  app->StopCapturing();

  ASSERT_TRUE(app->StartCapturing());
  ASSERT_TRUE(app->WriteExcelCellAt(2, "80"));
  app->StopCapturing();
  // Even a start that fails ends it.
  AppConfig wrong = *app->getConfig();
  wrong.ScoreMode.TargetCol = "成绩";
  ASSERT_TRUE(app->SaveConfig(wrong));
  ASSERT_FALSE(app->StartCapturing());
  EXPECT_EQ(call("UndoLastWrite"), "error: 录音任务未启动");
  EXPECT_EQ(cell("C2"), "80");
}

// The teacher clicks another class's tab during the run; that class's score
// column is formatted as text.
TEST_F(CaptureControlTest, TheRunWritesIntoTheSheetItsRosterCameFromAndWarnsOfATextColumn) {
  wb = automation::MemoryWorkbook::create({"一班", "二班"});
  wb->setName("成绩.xlsx");
  fill({"张三", "李四"});
  wb->set("二班", "A2", std::string("孙七"));
  wb->setColumnFormat("一班", "C", "@");
  mic = std::make_shared<FileAudioSource>(dir / "missing.pcm");
  openMic = mic;
  makeApp();
  ASSERT_TRUE(app->StartCapturing());
  EXPECT_TRUE(logged("info: 录入到：成绩.xlsx › 一班"));
  EXPECT_TRUE(
      logged("warn: 成绩列 C "
             "设置为“文本”格式：本程序写入的成绩是数值，但在该列手动输入的成绩会成为文本（不能求和）；建议把该列改为“常"
             "规”或“数值”格式"));

  wb->setActiveSheet("二班");
  ASSERT_TRUE(app->WriteExcelCellAt(2, "95"));
  eventually([&] { return page.named(kEventCellWritten).size() == 1; });
  EXPECT_EQ(wb->value("一班", "C2"), automation::Variant{95.0});
  EXPECT_EQ(wb->value("二班", "C2"), automation::Variant{automation::Empty{}});
  EXPECT_EQ(page.named(kEventCellWritten)[0]["sheet"], "一班");
  ASSERT_TRUE(app->UndoLastWrite());
  EXPECT_EQ(wb->value("一班", "C2"), automation::Variant{automation::Empty{}});
  app->StopCapturing();
}

// The spreadsheet takes a value as typed: a symbol "+1" becomes the number 1.
// The log, the journal and the page say what the cell holds.
TEST_F(CaptureControlTest, TheLogSaysWhatTheCellHoldsOnceWritten) {
  openMic = std::make_shared<FileAudioSource>(dir / "missing.pcm");
  ASSERT_TRUE(app->StartCapturing());
  struct Case {
    std::int64_t row;
    std::string name, typed, held;
  };
  const Case cases[] = {{2, "张三", "+1", "1"}, {3, "李四", "✔️", "✔️"}, {4, "王五", "95", "95"}};
  for (const Case& c : cases) ASSERT_TRUE(app->WriteExcelCellAt(c.row, c.typed));
  eventually([&] { return page.named(kEventCellWritten).size() == std::size(cases); });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.typed);
    const std::string address = fmt::format("C{}", c.row);
    EXPECT_EQ(cell(address), c.held);
    EXPECT_EQ(page.named(kEventCellWritten)[i]["value"], c.held);
    EXPECT_TRUE(logged(fmt::format("success: {} → {} = {}", c.name, address, c.held)));
  }
  app->StopCapturing();
}

// What the run reads of a row before it writes: the target cell, whether a
// formula makes it (the overwrite question says that a write replaces it),
// the cell beside the name (the same-name chooser shows it), and whether the
// value is there already as the sheet compares them.
TEST_F(CaptureControlTest, TheRowTheRunReadsTellsAFormulaTheCellBesideTheNameAndTheSameValue) {
  wb->set("", "C3", 85.0);
  wb->setFormula("", "C4", "=SUM(1,2)", 3.0);
  wb->set("", "B3", std::string("S03"));
  wb->set("", "B4", 1004.0);
  Result<std::shared_ptr<ExcelWorker>> worker = StartExcelWorker(deps().excel);
  ASSERT_TRUE(worker);
  const RosterByRow roster = {{2, {"张三", 2, "第 2 行"}}, {3, {"李四", 3, "第 3 行"}}, {4, {"王五", 4, "第 4 行"}}};
  BoundSheet sheet(*worker, SheetTarget{"Book1", "Sheet1"}, BoundSheetColumns{"A", "C", 2}, roster);
  struct Case {
    std::int64_t row;
    std::string value;
    CellText expected;
  };
  const Case cases[] = {
      {4, "3", {.cell = "C4", .text = "3", .formula = true, .beside = "1004", .sameValue = true}},
      {3, "90", {.cell = "C3", .text = "85", .formula = false, .beside = "S03", .sameValue = false}},
      {3, "85.0", {.cell = "C3", .text = "85", .formula = false, .beside = "S03", .sameValue = true}},
      {2, "90", {.cell = "C2", .text = "", .formula = false, .beside = "", .sameValue = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(sheet.read(roster.at(c.row), c.value).value(), c.expected);
  }
  sheet.close();
}

TEST(ColumnBesideName, TheOneBeforeTheNamesOrAfterThemWhenTheValuesDoNotGoThere) {
  struct Case {
    std::string name, target;
    std::optional<std::string> beside;
  };
  const Case cases[] = {
      {"B", "C", "A"},          {"AA", "B", "Z"},
      {"AB", "C", "AA"},        {"BA", "C", "AZ"},
      {"A", "C", "B"},          {"A", "B", std::nullopt},
      {"a", "C", std::nullopt}, {"", "C", std::nullopt},
      {"1", "C", std::nullopt}, {"ABCD", "C", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(columnBesideName(c.name, c.target), c.beside) << c.name << " " << c.target;
}

// The page's "打开录入记录文件夹": the folder is made when no run has made it
// yet and shown as it is; a failure of either step reaches the page.
TEST_F(CaptureControlTest, TheJournalFolderIsMadeThenShown) {
  ASSERT_FALSE(std::filesystem::exists(journalDir));
  EXPECT_EQ(call("OpenJournalFolder"), "null");
  EXPECT_TRUE(std::filesystem::is_directory(journalDir));
  EXPECT_EQ(shownFolders, std::vector<std::filesystem::path>{journalDir});

  // Without a file manager the page says so and where the folder is.
  folderShown = fail("xdg-open 没能打开它（退出状态 3），系统里可能没有能打开它的程序");
  EXPECT_EQ(call("OpenJournalFolder"),
            "error: 无法打开录入记录文件夹：xdg-open 没能打开它（退出状态 3），"
            "系统里可能没有能打开它的程序。文件夹在：" +
                journalDir.string());
  EXPECT_EQ(shownFolders.size(), 2u);

  testing::writeText(dir / "plain-file", "");
  journalDir = dir / "plain-file" / "journal";
  EXPECT_EQ(call("OpenJournalFolder").rfind("error: 无法创建录入记录文件夹 " + journalDir.string() + ": ", 0), 0u);
  EXPECT_EQ(shownFolders.size(), 2u);
}

TEST_F(CaptureControlTest, EnginesCannotBeSwappedUnderARun) {
  ASSERT_TRUE(app->StartCapturing());
  EXPECT_EQ(app->InitVAD(modelDir).error().message(), "录音进行中，请先停止录音");
  EXPECT_EQ(app->ReleaseEngines().error().message(), "录音进行中，请先停止录音");
  app->StopCapturing();
  EXPECT_TRUE(app->InitVAD(modelDir));
  EXPECT_TRUE(app->ReleaseEngines());
  EXPECT_EQ(app->EnsureVAD(dir.path().string()).error().message(), "创建 VoiceActivityDetector 失败");
}

TEST_F(CaptureControlTest, ThePageCallsTheOperationsByNameWithJsonArguments) {
  openMic = std::make_shared<FileAudioSource>(dir / "missing.pcm");
  EXPECT_EQ(call("IsPhoneMicEnabled", "[]"), "true");
  EXPECT_EQ(call("WriteExcelCellAt", "[2, \"95\"]"), "error: 录音任务未启动");
  EXPECT_EQ(call("StartCapturing", "[]"), "null");
  EXPECT_EQ(json::parse(call("GetRunState")).value()["capturing"], true);
  EXPECT_EQ(call("WriteExcelCellAt", "[2, \"95\"]"), "null");
  EXPECT_EQ(call("WriteExcelCellAt", "[\"2\", \"95\"]").rfind("error: WriteExcelCellAt 的第 1 个参数无效", 0), 0u);
  EXPECT_EQ(call("WriteExcelCellAt", "[2]"), "error: WriteExcelCellAt 需要 2 个参数，收到 1 个");
  EXPECT_EQ(call("AnswerQuestion", "[999999, 1]"), "error: 没有这个问题");
  EXPECT_EQ(call("StartCapturing", "[]"), "error: 录音已在进行中");
  EXPECT_EQ(call("StopCapturing", "[]"), "null");
  EXPECT_EQ(call("AnswerQuestion", "[999999, 1]"), "error: 这个问题已失效：录入已停止");
  EXPECT_EQ(cell("C2"), "95");
  EXPECT_EQ(call("EnsureVAD", ("[" + json::dump(json::Value(modelDir)) + "]").c_str()), "null");
  EXPECT_EQ(call("InitVAD", "[]"), "error: InitVAD 需要 1 个参数，收到 0 个");
  EXPECT_EQ(call("ReleaseEngines", "[]"), "null");
  EXPECT_EQ(json::parse(call("GetPhoneMicInfo", "[]")).value()["running"], true);
  // The page no longer decides: what it used for that is gone.
  for (const char* gone : {"ReadExcelCellAt", "AskingTeacher", "SetQuestionWaiting", "GetEntryProgress"}) {
    EXPECT_EQ(call(gone), "unbound") << gone;
  }
}

// The page asks while the teacher types; the answer names every field's
// problem, or gives the settings as the run will use them.
TEST_F(CaptureControlTest, ThePageAsksTheProgramToCheckTheSettingsAsTheyAreTyped) {
  json::Value typed = toJson(*app->getConfig());
  typed["scoreMode"]["nameCol"] = " b";
  typed["scoreMode"]["targetCol"] = "ｃ";
  const json::Value fine = json::parse(call("CheckSettings", json::dump(json::Value::array({typed})))).value();
  EXPECT_EQ(json::dump(fine["problems"]), "{}");
  EXPECT_EQ(fine["settings"]["scoreMode"]["nameCol"], "B");
  EXPECT_EQ(fine["settings"]["scoreMode"]["targetCol"], "C");

  typed["scoreMode"]["startRow"] = nullptr;
  typed["scoreMode"]["targetCol"] = "成绩";
  EXPECT_EQ(
      call("CheckSettings", json::dump(json::Value::array({typed}))),
      R"({"problems":{"startRow":"姓名开始行未填写","targetCol":"成绩列只能是列字母，例如 B（现在是「成绩」）"}})");
}

// A question lives in the program: every page gets it from the run's state,
// and the first answer, from whichever page, is the one that counts.
TEST_F(CaptureControlTest, AQuestionOfTheRunIsAnsweredOnceFromAnyPage) {
  wb->set("", "C2", 85.0);
  ASSERT_TRUE(app->StartCapturing());  // the recogniser hears "张三九十五"
  eventually([&] { return !json::parse(call("GetRunState")).value()["questions"].empty(); });
  const json::Value state = json::parse(call("GetRunState")).value();
  const json::Value& question = state["questions"][0];
  EXPECT_EQ(question["text"], "张三 C2 已有 85，改为 95？");
  const std::string id = json::dump(question["id"]);
  EXPECT_EQ(call("AnswerQuestion", "[" + id + ", 2]"), "error: 没有第 2 个可选项");
  EXPECT_EQ(call("AnswerQuestion", "[" + id + ", 1]"), "null");
  EXPECT_EQ(call("AnswerQuestion", "[" + id + ", 1]"), "error: 这个问题已经回答过了");
  eventually([&] { return cell("C2") == "95"; });
  app->StopCapturing();

  // Each change was sent whole, with a version of its own. States told from
  // two threads may arrive out of order; a page keeps the newest, which is
  // the stopped run's.
  const auto sent = page.named(kEventRunState);
  ASSERT_GE(sent.size(), 3u);
  std::set<std::uint64_t> versions;
  std::size_t newest = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_TRUE(versions.insert(sent[i]["version"].get<std::uint64_t>()).second) << "version sent twice";
    if (sent[i]["version"].get<std::uint64_t>() > sent[newest]["version"].get<std::uint64_t>()) newest = i;
  }
  EXPECT_EQ(sent[newest]["capturing"], false);
  EXPECT_EQ(json::parse(call("GetRunState")).value()["version"], sent[newest]["version"]);
}

// The run's values come from the settings it started with: a change of the
// entry mode or the symbol would only seem to take, so it is refused.
TEST_F(CaptureControlTest, TheEntryModeAndSymbolStayFixedDuringTheRun) {
  openMic = std::make_shared<FileAudioSource>(dir / "missing.pcm");
  ASSERT_TRUE(app->StartCapturing());
  AppConfig changed = *app->getConfig();
  changed.InputMode = EntryMode::Symbol;
  EXPECT_EQ(app->SaveConfig(changed).error().message(),
            "录入进行中，录入模式、姓名列、姓名开始行、成绩列和满分不能修改；请先停止录入再改");
  changed = *app->getConfig();
  changed.SoundCues = false;  // the rest stays free
  EXPECT_TRUE(app->SaveConfig(changed));
  app->StopCapturing();
  changed.InputMode = EntryMode::Symbol;
  EXPECT_TRUE(app->SaveConfig(changed));
}

// The run's workbook is closed: the run stops by itself, page or no page.
TEST_F(CaptureControlTest, AGoneSheetStopsTheRunWithoutAPage) {
  openMic = std::make_shared<FileAudioSource>(dir / "missing.pcm");
  ASSERT_TRUE(app->StartCapturing());
  wb->close();
  ASSERT_TRUE(app->WriteExcelCellAt(2, "95"));
  eventually([&] { return logged("info: 停止录音"); });
  EXPECT_FALSE(app->IsCapturing());
  eventually([&] { return page.named(kEventRunState).back()["capturing"] == false; });
}

TEST_F(CaptureControlTest, ShutDownStopsEverythingQuietlyAndLogsEachStep) {
  ASSERT_TRUE(app->StartCapturing());
  ASSERT_TRUE(app->GetPhoneMicInfo().Running);
  page.clear();
  app->shutdown(page);
  EXPECT_FALSE(app->IsCapturing());
  EXPECT_EQ(wb->liveObjects(), 0);
  EXPECT_EQ(mic->calls, (std::vector<std::string>{"Start", "Stop", "Release"}));
  EXPECT_FALSE(logged("info: 停止录音"));
  EXPECT_EQ(app->context(), nullptr);

  const std::string log = testing::readText(os::programLogPath(dir.path()));
  std::size_t at = 0;
  const std::string released = fmt::format("已释放 {} 资源", automation::platformSpreadsheetName());
  for (const std::string& step :
       {std::string("开始退出清理"), std::string("已停止音频采集"), released, std::string("退出清理完成")}) {
    const std::size_t found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << step;
    at = found;
  }
  // The engines are gone: a new run builds them again.
  app->startup(page);
  page.clear();
  ASSERT_TRUE(app->StartCapturing());
  EXPECT_TRUE(logged("system: 正在初始化ASR…"));
}

// The whole road with the real engines: espeak-ng speech from a file, the
// Silero detector, the synthetic recogniser (it hears "张三九十五"), and the
// run writing each record by itself: no page takes part.
TEST_F(CaptureControlTest, TheSpokenNamesCellHoldsItsScore) {
  ASSERT_TRUE(app->StartCapturing());
  eventually([&] { return cell("C2") == "95"; });
  app->StopCapturing();
  EXPECT_EQ(cell("C2"), "95");
  EXPECT_EQ(cell("C3"), "");
  const auto records = page.named(kEventAsrResult);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(json::dump(records[0]), R"({"records":[{"name":"张三","score":95,"row":2,"label":"第 2 行"}]})");
}

}  // namespace
}  // namespace quorvel
