// quorvel's entry: one copy at a time, the window with the page, and the
// hooks that start and end the program's parts. kUsage lists the options.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/frontend_files.h"
#include "app/frontend_interface.h"
#include "app/listen_ports.h"
#include "app/page_address.h"
#include "app/single_instance.h"
#include "audio/sound_system_messages.h"
#include "core/app_dir.h"
#include "platform/os/message_box.h"
#include "platform/os/process.h"
#include "platform/os/program_log.h"
#include "update/apply/apply.h"
#include "update/apply/folders.h"
#include "utils/log.h"

namespace quorvel {
namespace {

constexpr std::string_view kFailureTitle = "青禾册 - 启动失败";

std::string logPathSuffix(const std::string& dir) {
  return fmt::format("\n\n详细信息见日志：{}", updateapply::LogPath(dir).string());
}

constexpr std::string_view kUsage =
    "用法：quorvel [选项]\n"
    "  （不带选项）          打开程序窗口\n"
    "  --ui=browser          不开窗口，在本机浏览器中使用同一页面（会打印地址）；没有图形显示时也可用\n"
    "  --no-open             浏览器模式下不自动打开浏览器\n"
    "  --apply-update PLAN   只应用已下载的更新，然后退出\n"
    "  --help                显示本说明\n"
    "浏览器模式下按 Ctrl-C 退出；窗口模式下关闭窗口即退出。\n";

struct CommandLine {
  bool browser = false;
  bool openBrowser = true;
  bool help = false;
  std::vector<std::string> unknown;
};

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--ui=browser") {
      cl.browser = true;
    } else if (a == "--no-open") {
      cl.openBrowser = false;
    } else if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a != updateapply::kApplyUpdateOption) {  // without a plan it only starts the program
      cl.unknown.push_back(a);
    }
  }
  return cl;
}

// `beforeShutdown` runs first in the shut-down hook, while the shell is still whole.
shell::Options windowOptions(App& app, std::function<void()> beforeShutdown) {
  shell::Options o;
  o.title = "青禾册";
  o.width = 960;
  o.height = 600;
  o.resizable = false;
  o.background = {27, 38, 54, 1};
  o.assets = frontendFiles();
  o.bindings = bindApp(app);
  o.startup = [&app](shell::Context& c) { app.startup(c); };
  o.shutdown = [&app, beforeShutdown = std::move(beforeShutdown)](shell::Context& c) {
    beforeShutdown();
    app.shutdown(c);
  };
  return o;
}

int run(const std::vector<std::string>& args) {
  // Update mode: nothing else runs, not even the single-instance check.
  if (auto plan = updateapply::applyUpdatePlanArgument(args)) {
    updateapply::Run(*plan);
    return 0;
  }
  const CommandLine cl = parseCommandLine(args);
  if (cl.help) {
    fmt::print("{}", kUsage);
    return 0;
  }
  if (!cl.unknown.empty()) {
    fmt::print(stderr, "未知选项：{}\n{}", fmt::join(cl.unknown, " "), kUsage);
    return 2;
  }
  const std::string dir = getAppDir().string();
  log::setSink(os::programLogSink(getAppDir()));
  sendSoundSystemMessagesToLog();
  App app;

  const std::uint16_t port = portFromEnvironment(kTestInstancePortVariable, kSingleInstancePort);
  auto listener = acquireSingleInstance(port);
  if (!listener) {
    if (listener.error().code() == kAlreadyRunning) {
      // The running copy was woken (its window comes to the front, or its page opens again);
      // a page with --no-open, or in a browser elsewhere, is found by its address.
      if (const std::optional<std::string> address = notedPageAddress()) {
        fmt::print("青禾册 已在运行，页面地址：{}\n", *address);
      } else {
        fmt::print("青禾册 已在运行\n");
      }
      std::fflush(stdout);
      return 0;
    }
    log::failure("启动失败：{}", listener.error());
    os::ShowError(std::string(kFailureTitle),
                  fmt::format("程序无法启动：{}\n\n请关闭占用 {} 端口的程序后重试，或重启电脑。{}", listener.error(),
                              port, logPathSuffix(dir)));
    return 1;
  }
  (*listener)->startWakeUpTask([&app] {
    shell::Context* c = app.context();
    if (c == nullptr) return;  // too early: the window is not there yet
    c->showWindow();
    c->unminimiseWindow();
    // On top and at once not: in front, but not pinned there.
    c->setAlwaysOnTop(true);
    c->setAlwaysOnTop(false);
  });

  // A wake-up reaches the shell from the listener's thread: that thread ends
  // before the shell goes, or it could call into a shell being torn down.
  const shell::Options options = windowOptions(app, [&listener] { (*listener)->close(); });
  Status ran;
  if (cl.browser) {
    shell::BrowserOptions browser;
    browser.openBrowser = cl.openBrowser;
    browser.onListening = [](const std::string& url) {
      fmt::print("青禾册 已在浏览器模式运行，请打开：{}\n按 Ctrl-C 结束程序\n", url);
      std::fflush(stdout);
      if (Status noted = notePageAddress(url); !noted) {
        log::warn("无法记下页面地址（再次启动时将不能告诉你地址）：{}", noted.error());
      }
    };
    ran = shell::runBrowser(options, browser);
  } else {
    forgetPageAddress();  // one left by a browser-mode copy that crashed
    ran = shell::runWindow(options);
  }
  forgetPageAddress();
  (*listener)->close();
  if (!ran) {
    log::failure("界面初始化失败：{}", ran.error());
    const std::string_view hint = cl.browser ? "" : "\n\n没有图形显示时，可用 --ui=browser 在浏览器中使用本程序。";
    os::ShowError(std::string(kFailureTitle),
                  fmt::format("程序界面初始化失败：{}{}{}", ran.error(), hint, logPathSuffix(dir)));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  quorvel::os::useParentConsole();
  // The TLS library reads no configuration file: on Windows its folder is one
  // that any user could create and fill.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  quorvel::os::ignoreBrokenPipes();  // every socket of ours handles a closed peer as an error
  return quorvel::run(quorvel::os::commandLineArguments(argc, argv));  // with the program's path
}
