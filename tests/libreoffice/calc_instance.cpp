/*
 * Runs a private headless LibreOffice for tests and writes the flat XML spreadsheets it opens. The
 * constructor prepares a profile under the root folder and lets LibreOffice run once on it;
 * start() then launches the instance under test on a copy of the document and polls until a
 * spreadsheet is open. pid_ names the running process for pause(), resume() and kill(), and is -1
 * again once that process has been reaped. The profile and the pipe name stay the same from one
 * start to the next, while each start gets its own document folder.
 */
#include "libreoffice/calc_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

#include <fmt/format.h>

#include "platform/automation/libreoffice_uno.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quorvel::testing {

namespace {

using namespace std::chrono_literals;
namespace css = com::sun::star;

constexpr const char* kProgramDir = "/usr/lib/libreoffice/program";

// `args` is taken by value because argv points into its strings, which must stay in place until
// the process is started. The program is given by its full path, as posix_spawn does not search
// PATH.
pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the child off the test's own streams; calc_host, for one, answers its caller on standard
  // output, where foreign text would spoil the replies.
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(fmt::format("cannot start {}", args[0]));
  return pid;
}

// The unix sockets a process listens on, found through its open descriptors.
std::vector<std::string> listeningSockets(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // The link reads like "socket:[12345]": 8 characters before the number and one after it, so 14
    // - 9 = 5 characters are taken.
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> paths;
  std::istringstream table(readText("/proc/net/unix"));
  std::string line;
  // The first line holds the column titles.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, proto, flags, type, state, inode, path;
    fields >> num >> refs >> proto >> flags >> type >> state >> inode >> path;
    // Sockets without a name have no path, and abstract ones do not start with a slash; neither
    // has a file to remove.
    if (!path.empty() && path.front() == '/' && inodes.contains(inode)) paths.push_back(path);
  }
  return paths;
}

// Writes the settings that spare every start the first-run work.
void seedProfile(const std::filesystem::path& profile) {
  std::filesystem::create_directories(profile / "user");
  writeText(profile / "user" / "registrymodifications.xcu", R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse"><value>7.4</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)");
}

// A connection can be made before the document is loaded, so start() waits for this too. The query
// gives an empty reference for a component that is not a spreadsheet.
bool hasSpreadsheet(const css::uno::Reference<css::frame::XDesktop2>& desktop) {
  css::uno::Reference<css::container::XEnumeration> all = desktop->getComponents()->createEnumeration();
  while (all->hasMoreElements()) {
    css::uno::Reference<css::sheet::XSpreadsheetDocument> doc(all->nextElement(), css::uno::UNO_QUERY);
    if (doc.is()) return true;
  }
  return false;
}

// `content` goes in as XML without escaping, which lets callers pass text:s elements; plain text
// must therefore be free of markup characters.
std::string textCell(std::string_view content) {
  return fmt::format(R"(<table:table-cell office:value-type="string"><text:p>{}</text:p></table:table-cell>)", content);
}

std::string row(std::string cells) { return "<table:table-row>" + cells + "</table:table-row>\n"; }

// A flat XML spreadsheet with the given sheets (name, rows); the first is active.
std::string spreadsheetXml(const std::vector<std::pair<std::string, std::string>>& sheets) {
  std::string tables;
  for (const auto& [name, rows] : sheets)
    tables += fmt::format("<table:table table:name=\"{}\">\n{}</table:table>\n", name, rows);
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
{}</office:spreadsheet></office:body></office:document>
)",
                     tables);
}

}  // namespace

// Builds a class list with the kinds of cell a reader has to cope with; the numbers at the line
// ends are sheet rows. The extra names follow from row 11, so 3 of them fill rows 11 to 13 with
// "学生1" to "学生3". A second sheet holds another class.
std::string classSheetXml(int extraNames) {
  std::string first;
  first += row(textCell("姓名") + textCell("成绩"));
  first += row(textCell("张三"));                                                             // 2
  first += row("<table:table-cell/>");                                                        // 3 blank
  // Runs of plain spaces collapse when such a document is read, so the three spaces are written as
  // a text:s element.
  first += row(textCell("<text:s text:c=\"3\"/>\u3000"));                                     // 4 spaces only
  first += row(textCell("李四"));                                                             // 5
  first += row(R"x(<table:table-cell office:value-type="float" office:value="2000000"/>)x");  // 6
  first += row(
      R"x(<table:table-cell table:formula="of:=&quot;王&quot;&amp;&quot;五&quot;" office:value-type="string" office:string-value="王五"/>)x");  // 7
  first +=
      row(R"x(<table:table-cell table:formula="of:=NA()" office:value-type="float" office:value="0"/>)x");  // 8 #N/A
  first += row(
      R"x(<table:table-cell table:formula="of:=TRUE()" office:value-type="boolean" office:boolean-value="true"/>)x");  // 9
  first += row(textCell("<text:s/>赵六<text:s/>"));  // 10
  for (int i = 0; i < extraNames; ++i) first += row(textCell(fmt::format("学生{}", i + 1)));
  return spreadsheetXml({{"一班", first}, {"二班", row(textCell("姓名")) + row(textCell("孙七"))}});
}

std::string rosterSheetXml(std::span<const std::string> names) {
  std::string rows = row(textCell("姓名"));
  for (const auto& name : names) rows += row(textCell(name));
  return spreadsheetXml({{"一班", rows}});
}

// The process id in the pipe name keeps test programs that run at the same time apart.
CalcInstance::CalcInstance(std::filesystem::path root)
    : root_(std::move(root)), pipe_(fmt::format("quorvel_test_{}", ::getpid())) {
  seedProfile(root_ / "profile");
  // A new profile is set up once before the instance under test starts.
  pid_t warm = spawn({std::string(kProgramDir) + "/soffice", "-env:UserInstallation=" + profileUrl(), "--headless",
                      "--terminate_after_init"});
  // The first run has to be over before start() uses the profile, since LibreOffice allows one
  // running instance per profile.
  int status = 0;
  ::waitpid(warm, &status, 0);
}

CalcInstance::~CalcInstance() { kill(); }

std::string CalcInstance::profileUrl() const { return "file://" + (root_ / "profile").string(); }

// Returns once the spreadsheet is open and throws if LibreOffice ends early or takes longer than
// 60 seconds. pid_ holds one process, so a running instance has to be ended with kill() before the
// next start.
void CalcInstance::start(const std::filesystem::path& document) {
  // A killed instance leaves a lock file beside its document: use a fresh copy.
  const std::filesystem::path folder = root_ / fmt::format("run{}", ++starts_);
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / document.filename();
  std::filesystem::copy_file(document, copy);
  // Starts soffice.bin itself and not the soffice launcher, so that pid_ is the very process that
  // the signals and waitpid() are meant for.
  pid_ = spawn({std::string(kProgramDir) + "/soffice.bin", "-env:UserInstallation=" + profileUrl(), "--headless",
                "--norestore", fmt::format("--accept=pipe,name={};urp;", pipe_), copy.string()});

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns at once while the process runs. If it has ended, this call has reaped it,
    // and pid_ is cleared so that kill() does not signal a number the system may give to another
    // process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("LibreOffice ended while starting");
    }
    if (auto c = automation::uno::connect(pipe_)) {
      try {
        // An instance that is not ready may answer with a UNO exception; it is swallowed and the
        // next round tries again with a new connection.
        if (hasSpreadsheet((*c)->desktop)) return;
      } catch (const css::uno::Exception&) {
        // Still starting.
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  // Ends the slow instance before reporting, so that it does not hold on to the profile and the
  // pipe.
  kill();
  throw std::runtime_error("LibreOffice did not open the class sheet within 60 s");
}

// The stopped process keeps its sockets open but answers nothing until resume(), as a hung program
// would. Needs a running instance, since pid_ names one only between start() and kill().
void CalcInstance::pause() { ::kill(pid_, SIGSTOP); }

void CalcInstance::resume() { ::kill(pid_, SIGCONT); }

// Does nothing when no instance runs, so the destructor may follow an explicit call. It also ends
// a paused instance, as SIGKILL works on a stopped process.
void CalcInstance::kill() {
  if (pid_ <= 0) return;
  // Must be read before the signal: the list of open descriptors under /proc goes away with the
  // process.
  const std::vector<std::string> pipes = listeningSockets(pid_);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A process ended by SIGKILL cannot remove its own socket files. Removing a path that is already
  // gone only returns false, so a path listed twice does no harm.
  for (const std::string& p : pipes) std::filesystem::remove(p);
}

}  // namespace quorvel::testing
