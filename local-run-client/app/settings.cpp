// App's settings: loading and saving them, and what a running run lets change.
#include "app/app.h"
#include "core/run_columns.h"

namespace quorvel {

FeedbackChoice App::soundsOf(const AppConfig& c) { return {.cues = c.SoundCues, .readBack = c.ReadBack}; }

AppConfig App::LoadConfig() {
  AppConfig loaded = config.LoadConfig();
  sounds.choose(soundsOf(loaded), true);
  return loaded;
}

// While a run is on, the sound settings can still be saved; the fields compared below cannot
// change.
Status App::SaveConfig(const AppConfig& c) {
  if (const std::shared_ptr<const RunColumns> run = runColumns.load()) {
    const bool symbolMode = run->entryMode == EntryMode::Symbol;
    // A mode config that fails this check counts as a change, so it is refused here and never
    // saved.
    const Result<ModeConfig> asked = checkedRunColumns(symbolMode ? c.SymbolMode : c.ScoreMode, symbolMode);
    // The full mark is compared only in score mode; in symbol mode a new one passes.
    const bool same = c.InputMode == run->entryMode && asked && asked->NameCol == run->mode.NameCol &&
                      asked->StartRow == run->mode.StartRow && asked->TargetCol == run->mode.TargetCol &&
                      asked->Symbol == run->mode.Symbol && (symbolMode || c.FullMark == run->fullMark);
    if (!same) {
      return failf("录入进行中，录入模式、姓名列、姓名开始行、{}不能修改；请先停止录入再改",
                   symbolMode ? "符号列和符号" : "成绩列和满分");
    }
  }
  // The sounds follow only a successful save; a failed one leaves their choice as it was.
  Status saved = config.SaveConfig(c);
  if (saved) sounds.choose(soundsOf(c));
  return saved;
}

}  // namespace quorvel
