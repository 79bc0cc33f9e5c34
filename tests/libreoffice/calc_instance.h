#pragma once
// A headless LibreOffice Calc of the test's own: a private profile (and so its
// own single-instance pipe; a developer's LibreOffice is never reached), its
// temporary files in the test's folder, one class sheet open, ended by its
// process id.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace quorvel::testing {

class CalcInstance {
 public:
  // Prepares the profile under `root`, which must outlive the instance.
  explicit CalcInstance(std::filesystem::path root);
  ~CalcInstance();
  CalcInstance(const CalcInstance&) = delete;
  CalcInstance& operator=(const CalcInstance&) = delete;

  // Starts Calc showing a fresh copy of `document` and waits until the
  // document is open. Throws when it does not come up.
  void start(const std::filesystem::path& document);
  // Kills the instance by its process id and removes the pipes it left.
  void kill();
  // Stops and continues the process, as a hung Calc that later recovers.
  void pause();
  void resume();

  // The profile as LibreOffice's -env:UserInstallation takes it.
  std::string profileUrl() const;
  // The pipe on which this instance accepts the fixture's own connections.
  const std::string& fixturePipe() const { return pipe_; }

 private:
  std::filesystem::path root_;
  std::string pipe_;
  pid_t pid_ = -1;
  int starts_ = 0;
};

// A class sheet as flat XML: sheet "一班" (active) with names in column A from
// row 2 (and a blank, a spaces-only cell, a number, formulas, a truth value),
// and sheet "二班"; `extraNames` more names follow in "一班" when asked.
std::string classSheetXml(int extraNames = 0);

// A class sheet "一班" with "姓名" in A1 and `names` from row 2.
std::string rosterSheetXml(std::span<const std::string> names);

}  // namespace quorvel::testing
