/*
 * Pins down how settings are loaded, repaired, refused and saved, mostly through a real
 * ConfigStore on a file in a temporary folder. A load passes through two stages that the tests
 * keep apart: decoding, which can fail the whole file or pass over one setting, and then the
 * silent repair of decoded values. Saving does no repair, so a saved record can differ from the
 * one loaded back. The warnings gathered by the fixture tell the outcomes apart: none for a
 * repair, one for a setting passed over or a file that cannot be used.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include "support/temp_dir.h"

namespace quorvel {
namespace {
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Members are built in the order declared: `file` needs `dir`, and the callbacks of `store` reach
// `file` and `warnings` through `this`, so `store` comes last. Nothing is loaded here; a test that
// wants a current record must load or save first.
class ConfigStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir / "config.json";
  std::vector<std::string> warnings;
  ConfigStore store{[this] { return file; }, [this](std::string_view m) { warnings.emplace_back(m); }};

  // Replaces whatever the file holds and loads it with the same store. Warnings add up over
  // several calls, so a test that counts them per load clears the list in between.
  AppConfig loadFrom(std::string_view text) {
    writeText(file, text);
    return store.LoadConfig();
  }
};

// With no file at all the audio input stays NotChosen, whereas any file that decodes has it
// repaired to the microphone. The load still publishes its result, so getConfig turns from null
// into the defaults.
TEST_F(ConfigStoreTest, NoFileGivesDefaultsWithEmptyInputAndWritesNothing) {
  EXPECT_EQ(store.getConfig(), nullptr);
  const AppConfig c = store.LoadConfig();
  EXPECT_EQ(c.InputMode, EntryMode::Score);
  EXPECT_EQ(c.AudioInput, AudioInputKind::NotChosen);
  EXPECT_EQ(c.ScoreMode, (ModeConfig{"A", 1, "B", ""}));
  EXPECT_EQ(c.SymbolMode, (ModeConfig{"A", 1, "C", "\u2714\uFE0F"}));
  // Each of the two code points takes three bytes in UTF-8; 3 instead of 6 would mean the emoji
  // variation selector was lost.
  EXPECT_EQ(c.SymbolMode.Symbol.size(), 6u);
  EXPECT_EQ(c.Sensitivity, 50);
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_NE(store.getConfig(), nullptr);
  EXPECT_EQ(*store.getConfig(), c);
}

// The microphone is the one difference from having no file: an empty object decodes, so the repair
// rules run on it.
TEST_F(ConfigStoreTest, EmptyObjectGivesDefaultsWithMic) {
  AppConfig expected = defaultAppConfig();
  expected.AudioInput = AudioInputKind::Mic;
  EXPECT_EQ(loadFrom("{}"), expected);
}

TEST_F(ConfigStoreTest, UnusableFileFallsBackToDefaultsAndIsKeptAsideWithAWarning) {
  // Nesting this deep would exhaust the stack of a parser or message writer that recursed without
  // a limit; it has to end as an ordinary unusable file.
  const std::string deep = R"({"scoreMode":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // Wrong types at the top and inside a mode, text that is not JSON, and an object cut off after a
  // comma: one failure anywhere gives up the whole file.
  const std::vector<std::string> texts = {R"({"scoreMode":{"startRow":"3"}})",
                                          R"({"sensitivity":50.5})",
                                          R"({"inputMode":1})",
                                          R"({"scoreMode":"A"})",
                                          "not json",
                                          R"({"audioInput":"phone",)",
                                          deep};
  // Each load moves the file away, so the next text starts from a free path. The message is cut to
  // 40 bytes because the last text is over 200,000 long.
  for (const std::string& text : texts) EXPECT_EQ(loadFrom(text), defaultAppConfig()) << text.substr(0, 40);

  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_EQ(warnings.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The first copy is config.json.bad and later ones are numbered from 1, so the seven texts end
    // at config.json.bad.6 and none replaces an earlier one.
    const std::string aside = file.string() + (i == 0 ? ".bad" : ".bad." + std::to_string(i));
    EXPECT_EQ(readText(aside), texts[i]) << aside;
    EXPECT_NE(warnings[i].find("配置文件 " + file.string() + " 无法解析"), std::string::npos) << warnings[i];
    EXPECT_NE(warnings[i].find("已另存为 " + aside + "，本次使用默认设置"), std::string::npos) << warnings[i];
  }
  EXPECT_EQ(warnings.back().find("[["), std::string::npos) << "the deep value is not spelled out";

  // The next save writes a fresh file beside the kept one.
  AppConfig saved = defaultAppConfig();
  // 70 differs from the default 50, so the load below proves that the new file was read and not
  // the defaults used again.
  saved.Sensitivity = 70;
  ASSERT_TRUE(store.SaveConfig(saved));
  EXPECT_EQ(readText(file.string() + ".bad"), texts[0]);
  EXPECT_EQ(store.LoadConfig().Sensitivity, 70);
  // Loading the fresh file adds no warning.
  EXPECT_EQ(warnings.size(), texts.size());
}

// A file far larger than any settings is not read into memory at all.
TEST_F(ConfigStoreTest, AnOversizedFileIsNotReadAndDefaultsAreUsed) {
  // Two mebibytes of filler in a document that is otherwise valid. Had it been parsed, the
  // sensitivity would be 70, so getting the defaults shows that size alone ruled it out.
  const std::string huge = R"({"sensitivity":70,"notes":")" + std::string(2 << 20, 'x') + "\"}";
  EXPECT_EQ(loadFrom(huge), defaultAppConfig());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("无法读取配置文件 " + file.string()), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("字节，不读取"), std::string::npos) << warnings[0];
}

TEST_F(ConfigStoreTest, LoadRepairsEachFieldByItsRule) {
  struct Case {
    const char* text;
    std::function<void(const AppConfig&)> check;
  };
  // Blank is judged by Unicode white space, so U+3000 and U+00A0 count, but a column that is not
  // blank keeps its outer spaces. The symbol is stricter: only an empty one is replaced, and two
  // spaces stay. Sensitivity has a lower bound only, hence 250 passes while 0 and -3 become 50.
  const Case cases[] = {
      {R"({"inputMode":"symbol"})", [](const AppConfig& c) { EXPECT_EQ(c.InputMode, EntryMode::Symbol); }},
      {R"({"audioInput":"phone"})", [](const AppConfig& c) { EXPECT_EQ(c.AudioInput, AudioInputKind::Phone); }},
      {R"({"audioInput":""})", [](const AppConfig& c) { EXPECT_EQ(c.AudioInput, AudioInputKind::Mic); }},
      {R"({"scoreMode":{"nameCol":" C "}})", [](const AppConfig& c) { EXPECT_EQ(c.ScoreMode.NameCol, " C "); }},
      {R"({"scoreMode":{"nameCol":"  "}})", [](const AppConfig& c) { EXPECT_EQ(c.ScoreMode.NameCol, "A"); }},
      {"{\"symbolMode\":{\"targetCol\":\"\u3000\u00A0\"}}",
       [](const AppConfig& c) { EXPECT_EQ(c.SymbolMode.TargetCol, "C"); }},
      {R"({"scoreMode":{"startRow":0}})", [](const AppConfig& c) { EXPECT_EQ(c.ScoreMode.StartRow, 1); }},
      {R"({"scoreMode":{"startRow":-4}})", [](const AppConfig& c) { EXPECT_EQ(c.ScoreMode.StartRow, 1); }},
      {R"({"symbolMode":{"startRow":7}})", [](const AppConfig& c) { EXPECT_EQ(c.SymbolMode.StartRow, 7); }},
      {R"({"symbolMode":{"symbol":""}})", [](const AppConfig& c) { EXPECT_EQ(c.SymbolMode.Symbol, kDefaultSymbol); }},
      {R"({"symbolMode":{"symbol":"  "}})", [](const AppConfig& c) { EXPECT_EQ(c.SymbolMode.Symbol, "  "); }},
      {R"({"scoreMode":{"symbol":"√"}})", [](const AppConfig& c) { EXPECT_EQ(c.ScoreMode.Symbol, "√"); }},
      {R"({"sensitivity":250})", [](const AppConfig& c) { EXPECT_EQ(c.Sensitivity, 250); }},
      {R"({"sensitivity":0})", [](const AppConfig& c) { EXPECT_EQ(c.Sensitivity, 50); }},
      {R"({"sensitivity":-3})", [](const AppConfig& c) { EXPECT_EQ(c.Sensitivity, 50); }},
      {R"({"SENSITIVITY":20,"scoremode":{"NAMECOL":"D"}})",
       [](const AppConfig& c) {
         // Member names match in any letter case; the values of a mode or audio input do not, as
         // the tests with "Phone" and "Symbol" show.
         EXPECT_EQ(c.Sensitivity, 20);
         EXPECT_EQ(c.ScoreMode.NameCol, "D");
       }},
      // An older file without the member keeps the question on; only false turns it off.
      {R"({"sensitivity":40})", [](const AppConfig& c) { EXPECT_TRUE(c.AskBeforeOverwrite); }},
      {R"({"askBeforeOverwrite":false})", [](const AppConfig& c) { EXPECT_FALSE(c.AskBeforeOverwrite); }},
      {R"({"askBeforeOverwrite":null})", [](const AppConfig& c) { EXPECT_TRUE(c.AskBeforeOverwrite); }},
      // Likewise the cues stay on and the read-back off in a file from before them.
      {R"({"sensitivity":40})",
       [](const AppConfig& c) {
         EXPECT_TRUE(c.SoundCues);
         EXPECT_FALSE(c.ReadBack);
       }},
      {R"({"soundCues":false,"readBack":true})",
       [](const AppConfig& c) {
         EXPECT_FALSE(c.SoundCues);
         EXPECT_TRUE(c.ReadBack);
       }},
      // A file from before the full mark, the absence words and the symbol as text.
      {R"({"sensitivity":40})",
       [](const AppConfig& c) {
         EXPECT_EQ(c.FullMark, 100);
         EXPECT_EQ(c.AbsenceWords, (std::vector<std::string>{"缺考", "缺席", "请假", "免考"}));
         EXPECT_FALSE(c.SymbolAsText);
       }},
      {R"({"fullMark":150,"absenceWords":["病假"," 缺考 "],"symbolAsText":true})",
       [](const AppConfig& c) {
         EXPECT_EQ(c.FullMark, 150);
         // Words are kept exactly as given, outer spaces included.
         EXPECT_EQ(c.AbsenceWords, (std::vector<std::string>{"病假", " 缺考 "}));
         EXPECT_TRUE(c.SymbolAsText);
       }},
      {R"({"absenceWords":[]})", [](const AppConfig& c) { EXPECT_TRUE(c.AbsenceWords.empty()); }},
      {R"({"fullMark":999})", [](const AppConfig& c) { EXPECT_EQ(c.FullMark, 999); }},
      {R"({"scoreMode":null,"inputMode":null})",
       [](const AppConfig& c) {
         // A null counts as a member left out, not as a wrong type, so the mode gets its defaults.
         EXPECT_EQ(c.ScoreMode, defaultAppConfig().ScoreMode);
         EXPECT_EQ(c.InputMode, EntryMode::Score);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    c.check(loadFrom(c.text));
  }
  // All cases share one store, so this covers every load above: repairs are made without telling
  // the user.
  EXPECT_EQ(warnings, std::vector<std::string>{});
}

// A newer version may know more modes; its file still starts this one, with
// the default in place of what it does not know and every other setting kept.
TEST_F(ConfigStoreTest, AModeThisVersionDoesNotKnowKeepsTheDefaultAndIsNamedOnce) {
  const AppConfig c = loadFrom(R"({"inputMode":"attendance","audioInput":"Phone","sensitivity":70,
                                   "scoreMode":{"nameCol":"C"}})");
  EXPECT_EQ(c.InputMode, EntryMode::Score);
  // "Phone" is passed over because of its capital letter, which leaves NotChosen, and the repair
  // then makes that the microphone.
  EXPECT_EQ(c.AudioInput, AudioInputKind::Mic);
  EXPECT_EQ(c.Sensitivity, 70);
  EXPECT_EQ(c.ScoreMode.NameCol, "C");
  ASSERT_EQ(warnings.size(), 1u);
  // Both settings passed over share one warning, each with its own list of usable values.
  EXPECT_EQ(warnings[0], "配置文件 " + file.string() +
                             " 中有本版本不认识的设置，已使用默认值：inputMode: JSON 值 \"attendance\" 不是可用的取值"
                             "（可用：\"score\"、\"symbol\"）；audioInput: JSON 值 \"Phone\" 不是可用的取值（可用："
                             "\"\"、\"mic\"、\"phone\"）");
  EXPECT_TRUE(std::filesystem::exists(file)) << "the file is kept as it is";

  // The text is bounded, and a mode of the wrong type still fails the whole file.
  warnings.clear();
  // The unknown name is 5000 characters long, yet the warning quoting it must stay below 400
  // bytes.
  EXPECT_EQ(loadFrom(R"({"inputMode":")" + std::string(5000, 'x') + "\"}").InputMode, EntryMode::Score);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_LT(warnings[0].size(), 400u) << warnings[0];
  // An array is a wrong type and not an unknown name, so the valid sensitivity of 70 is lost along
  // with it.
  EXPECT_EQ(loadFrom(R"({"inputMode":["symbol"],"sensitivity":70})"), defaultAppConfig());
}

// What the page sends is checked as it arrives: a mode it names wrongly is refused, naming it.
TEST(AppConfig, DecodingTheRecordOfThePageRefusesAnUnknownModeNamingIt) {
  // No PassedOver is handed in, which is what turns an unknown value into an error instead of a
  // default.
  AppConfig c;
  const Status st = decodeInto(json::Value::parse(R"({"inputMode":"Symbol"})"), c);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "inputMode: JSON 值 \"Symbol\" 不是可用的取值（可用：\"score\"、\"symbol\"）");
  EXPECT_EQ(c.InputMode, EntryMode::Score);
}

// A full mark or absence words out of bounds: the page's record is refused,
// naming the setting; a file keeps its other settings and the default of that one.
TEST_F(ConfigStoreTest, AFullMarkOrAbsenceWordsOutOfBoundsAreRefusedOrTakeTheirDefault) {
  // Seventeen valid words, one more than kMaxAbsenceWords, so only the count can be at fault.
  const std::string tooMany = [] {
    std::string list;
    for (int i = 0; i < 17; ++i) list += std::string(i > 0 ? "," : "") + "\"缺考\"";
    return "[" + list + "]";
  }();
  struct Case {
    std::string member, message;
  };
  // 0 and 1000 lie just outside the range of 1 to 999. A word of spaces counts as empty, and the
  // long word has ten characters against the eight allowed.
  const Case cases[] = {
      {R"("fullMark":0)", "fullMark: 满分需要在 1 到 999 之间，收到 0"},
      {R"("fullMark":-100)", "fullMark: 满分需要在 1 到 999 之间，收到 -100"},
      {R"("fullMark":1000)", "fullMark: 满分需要在 1 到 999 之间，收到 1000"},
      {R"("absenceWords":["缺考",""])", "absenceWords: 缺考等用语最多 16 个，每个 1 到 8 个字"},
      {R"("absenceWords":["  "])", "absenceWords: 缺考等用语最多 16 个，每个 1 到 8 个字"},
      {R"("absenceWords":["因病请假未能参加考试"])", "absenceWords: 缺考等用语最多 16 个，每个 1 到 8 个字"},
      {"\"absenceWords\":" + tooMany, "absenceWords: 缺考等用语最多 16 个，每个 1 到 8 个字"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // The same document goes through both ways in; the sensitivity of 70 shows whether the rest of
    // the record survived.
    const std::string document = "{\"sensitivity\":70," + c.member + "}";
    AppConfig fromPage;
    const Status st = decodeInto(json::Value::parse(document), fromPage);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.message);

    // The store lives through the whole loop, so the count of one below needs an empty list.
    warnings.clear();
    const AppConfig fromFile = loadFrom(document);
    EXPECT_EQ(fromFile.Sensitivity, 70);
    EXPECT_EQ(fromFile.FullMark, 100);
    EXPECT_EQ(fromFile.AbsenceWords, AppConfig().AbsenceWords);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(c.message), std::string::npos) << warnings[0];
  }
  // The wrong type still fails the whole file, as any other setting's does.
  EXPECT_EQ(loadFrom(R"({"fullMark":"100","sensitivity":70})"), defaultAppConfig());
  // 99.5 lies within the bounds but is no integer, so it fails by type and takes the sensitivity
  // down with it.
  EXPECT_EQ(loadFrom(R"({"fullMark":99.5,"sensitivity":70})"), defaultAppConfig());
}

// Fixes the bytes on disk: member order, two-space indent and no line break at the end. The score
// mode has no symbol member because its symbol is empty.
TEST_F(ConfigStoreTest, DefaultSettingsFileIsExactlyTheseLines) {
  AppConfig c = defaultAppConfig();
  // The defaults leave the input not chosen, which is spelled as an empty string.
  c.AudioInput = AudioInputKind::Mic;
  ASSERT_TRUE(store.SaveConfig(c));
  const std::string expected =
      "{\n"
      "  \"inputMode\": \"score\",\n"
      "  \"audioInput\": \"mic\",\n"
      "  \"scoreMode\": {\n"
      "    \"nameCol\": \"A\",\n"
      "    \"startRow\": 1,\n"
      "    \"targetCol\": \"B\"\n"
      "  },\n"
      "  \"symbolMode\": {\n"
      "    \"nameCol\": \"A\",\n"
      "    \"startRow\": 1,\n"
      "    \"targetCol\": \"C\",\n"
      "    \"symbol\": \"\u2714\uFE0F\"\n"
      "  },\n"
      "  \"sensitivity\": 50,\n"
      "  \"askBeforeOverwrite\": true,\n"
      "  \"soundCues\": true,\n"
      "  \"readBack\": false,\n"
      "  \"fullMark\": 100,\n"
      "  \"absenceWords\": [\n"
      "    \"缺考\",\n"
      "    \"缺席\",\n"
      "    \"请假\",\n"
      "    \"免考\"\n"
      "  ],\n"
      "  \"symbolAsText\": false\n"
      "}";
  EXPECT_EQ(readText(file), expected);
#ifndef _WIN32  // Windows keeps no such permission bits
  // The owner may read and write, everyone else only read.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0644));
#endif
}

TEST_F(ConfigStoreTest, SaveWritesWhatItIsGivenAndLoadRepairsIt) {
  // Unlike defaultAppConfig(), a plain AppConfig has blank columns, start row 0 and sensitivity 0,
  // all of which the save must let through.
  AppConfig c;  // as a page that sent nothing would
  c.ScoreMode.NameCol = "<A&B>";
  ASSERT_TRUE(store.SaveConfig(c));
  EXPECT_EQ(*store.getConfig(), c);
  const std::string text = readText(file);
  EXPECT_NE(text.find(R"("nameCol": "\u003cA\u0026B\u003e")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("startRow": 0)"), std::string::npos) << text;
  // The closing quote in the search text keeps symbolMode and symbolAsText from matching.
  EXPECT_EQ(text.find("symbol\":"), std::string::npos) << text;

  const AppConfig loaded = store.LoadConfig();
  EXPECT_EQ(loaded.ScoreMode.NameCol, "<A&B>");
  EXPECT_EQ(loaded.ScoreMode.StartRow, 1);
  EXPECT_EQ(loaded.InputMode, EntryMode::Score);
  EXPECT_EQ(loaded.AudioInput, AudioInputKind::Mic);
}

// The record becomes current before the file is written, so a failed save still leaves 80 in
// force.
TEST_F(ConfigStoreTest, FailedWriteKeepsNewSettingsAndReportsFileSystemError) {
  std::filesystem::create_directory(file);  // a folder where the file should be
  AppConfig c = defaultAppConfig();
  c.Sensitivity = 80;
  const Status saved = store.SaveConfig(c);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message().find(file.string()), std::string::npos) << saved.error().message();
#ifdef _WIN32
  const std::string reason = "(错误 5)";  // access denied
#else
  const std::string reason = "Is a directory";
#endif
  EXPECT_NE(saved.error().message().find(reason), std::string::npos) << saved.error().message();
  ASSERT_NE(store.getConfig(), nullptr);
  EXPECT_EQ(store.getConfig()->Sensitivity, 80);
}

#ifndef _WIN32
TEST_F(ConfigStoreTest, ASaveThatRunsOutOfSpaceLeavesTheOldFileWhole) {
  AppConfig old = defaultAppConfig();
  old.Sensitivity = 30;
  ASSERT_TRUE(store.SaveConfig(old));
  const std::string before = readText(file);

  // A file size limit fails the write part-way, as a full disk does.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process; ignored, it lets the
  // write return an error instead.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // The settings take several hundred bytes, so 100 stops the write midway. Only the soft limit is
  // lowered, since an unprivileged process may raise that again up to the hard one.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  AppConfig next = defaultAppConfig();
  next.Sensitivity = 80;
  const Status st = store.SaveConfig(next);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  // Asserted only after the limit and handler are back, because a failed ASSERT leaves the test at
  // once and would pass the limit on to later tests.
  ASSERT_FALSE(st);
  EXPECT_EQ(readText(file), before);
  EXPECT_EQ(store.getConfig()->Sensitivity, 80);  // in force for this run all the same
  // Nothing but config.json may remain, so a partly written temporary file has to be removed on
  // failure.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path(), file) << "left behind: " << entry.path();
  }
}
#endif

TEST_F(ConfigStoreTest, PublishedRecordStaysUnchangedForItsReaders) {
  store.LoadConfig();
  // The shared pointer keeps the old record alive after the save publishes another, so a reader
  // sees one consistent set of settings for as long as it holds it.
  const auto taken = store.getConfig();
  AppConfig next = defaultAppConfig();
  next.InputMode = EntryMode::Symbol;
  ASSERT_TRUE(store.SaveConfig(next));
  EXPECT_EQ(taken->InputMode, EntryMode::Score);
  EXPECT_EQ(store.getConfig()->InputMode, EntryMode::Symbol);
}

// Only the symbol mode is changed to "D", so the score mode's default "B" tells which of the two
// was returned.
TEST(AppConfig, ActiveModeIsTheSettingsOfTheEntryMode) {
  AppConfig c = defaultAppConfig();
  c.SymbolMode.TargetCol = "D";
  c.InputMode = EntryMode::Symbol;
  EXPECT_EQ(c.ActiveMode().TargetCol, "D");
  c.InputMode = EntryMode::Score;
  EXPECT_EQ(c.ActiveMode().TargetCol, "B");
}

}  // namespace
}  // namespace quorvel
