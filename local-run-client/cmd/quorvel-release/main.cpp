// quorvel-release: the maintainers' tool for publishing updates.
//
//   quorvel-release keygen DIR
//   quorvel-release publish --version V --from BUILD-FOLDER --to SERVER-FOLDER --base-url URL --key KEY
//                           [--notes TEXT] [--force] [--platform windows|linux] [--expires-in DAYS]
//                           [--min-supported VERSION]
//   quorvel-release resign --to SERVER-FOLDER --key KEY [--expires-in DAYS]
//   quorvel-release verify --to SERVER-FOLDER --public-key KEY

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cmd/quorvel-release/release.h"
#include "platform/os/process.h"
#include "utils/utf8.h"

namespace {

using namespace quorvel;

// Failure of the work itself, including any problem that verify finds, ends with 1, while a
// wrongly written command line ends with 2, so a script can tell the two apart.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The 28 days in this text are written out, while expiryOf takes kDefaultExpiryDays; whoever
// changes that constant must change the text too. It must also stay a string literal, because
// usage() hands its data to a C function that reads up to the terminating zero.
constexpr std::string_view kUsage =
    "用法: quorvel-release keygen 目录\n"
    "      quorvel-release publish --version 版本 --from 构建目录 --to 服务器目录 --base-url 基础地址 --key 私钥\n"
    "                              [--notes 说明] [--force] [--platform windows|linux] [--expires-in 天数]\n"
    "                              [--min-supported 最低支持版本]\n"
    "      quorvel-release resign --to 服务器目录 --key 私钥 [--expires-in 天数]\n"
    "      quorvel-release verify --to 服务器目录 --public-key 公钥\n"
    "清单的有效期默认 28 天；过期前用 resign 重新签名，否则程序不再接受它。\n";

// "--name value" pairs and bare switches; an unknown option or a missing value fails.
std::optional<std::map<std::string, std::string>> parseFlags(const std::vector<std::string_view>& args,
                                                             std::initializer_list<std::string_view> valued,
                                                             std::initializer_list<std::string_view> switches) {
  // A repeated option overwrites the earlier one, so the last value wins.
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    if (std::find(switches.begin(), switches.end(), flag) != switches.end()) {
      // Callers ask only whether a switch is present; the "1" is a filler that nobody reads.
      out[std::string(flag)] = "1";
    } else if (std::find(valued.begin(), valued.end(), flag) != valued.end() && i + 1 < args.size()) {
      // The next argument is taken whatever it looks like: "--notes --force" stores "--force" as
      // the notes and does not set the switch. The increment keeps the loop from reading the value
      // as an option.
      out[std::string(flag)] = args[++i];
    } else {
      std::fprintf(stderr, "无法识别的参数或缺少取值: %s\n", std::string(flag).c_str());
      return std::nullopt;
    }
  }
  return out;
}

int usage() {
  std::fputs(kUsage.data(), stderr);
  return kExitUsage;
}

int failed(const Error& e) {
  std::fprintf(stderr, "%s\n", e.message().c_str());
  return kExitFailure;
}

// When a manifest signed now expires: "--expires-in" days, or the default.
Result<UtcTime> expiryOf(const std::map<std::string, std::string>& flags) {
  // The default goes through the same text parsing as a given value, so the range check in
  // expiryAfter applies to both.
  const std::string days =
      flags.contains("--expires-in") ? flags.at("--expires-in") : std::to_string(kDefaultExpiryDays);
  return release::expiryAfter(days, std::chrono::system_clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  os::useUtf8Console();
  const std::vector<std::string> given = os::commandLineArguments(argc, argv);
  // The first argument is the program's own name and is skipped, and an empty list is left alone.
  // The views point into the strings of `given`, which therefore has to live and stay unchanged
  // until main returns.
  std::vector<std::string_view> args(given.begin() + (given.empty() ? 0 : 1), given.end());
  if (args.empty()) return usage();
  const std::string_view command = args[0];
  // `command` stays valid after this, because it is a copy of the view and its text belongs to
  // `given`.
  args.erase(args.begin());

  if (command == "keygen") {
    if (args.size() != 1) return usage();
    const std::filesystem::path dir = utf8::path(args[0]);
    if (auto st = release::keygen(dir); !st) return failed(st.error());
    const std::string privateKey = utf8::text(dir / release::kPrivateKeyFile);
    const std::string publicKey = utf8::text(dir / release::kPublicKeyFile);
    // Only the two paths go to standard output, never the key text; the advice below goes to
    // standard error, so redirected output holds just the paths.
    std::printf("私钥：%s\n公钥：%s\n", privateKey.c_str(), publicKey.c_str());
    std::fprintf(stderr,
                 "请把私钥离线保存（只在发布时拿出来），不要放进代码仓库、构建机或更新服务器：\n"
                 "谁拿到它，谁就能向所有用户推送程序。\n"
                 "构建时用 -DQUORVEL_UPDATE_PUBLIC_KEY=%s 把公钥编进程序。\n",
                 publicKey.c_str());
    return 0;
  }
  if (command == "publish") {
    // parseFlags has already named the offending argument when it returns nothing, so the usage
    // text follows that message.
    auto flags = parseFlags(args,
                            {"--version", "--from", "--to", "--base-url", "--key", "--notes", "--platform",
                             "--expires-in", "--min-supported"},
                            {"--force"});
    if (!flags) return usage();
    // This checks presence only. An empty value such as `--version ""` gets past here, and
    // release::publish has to refuse it.
    for (const char* required : {"--version", "--from", "--to", "--base-url", "--key"}) {
      if (!flags->contains(required)) return usage();
    }
    release::PublishOptions o;
    o.version = flags->at("--version");
    o.from = utf8::path(flags->at("--from"));
    o.to = utf8::path(flags->at("--to"));
    o.baseURL = flags->at("--base-url");
    o.key = utf8::path(flags->at("--key"));
    // An absent option becomes an empty string, which publish understands: an empty platform
    // selects kUpdatePlatform, and an empty minimum version skips the check of its form.
    o.notes = flags->contains("--notes") ? flags->at("--notes") : "";
    o.force = flags->contains("--force");
    o.platform = flags->contains("--platform") ? flags->at("--platform") : "";
    o.minSupported = flags->contains("--min-supported") ? flags->at("--min-supported") : "";
    // A bad number of days ends the command here, before publish has copied or signed anything.
    auto expires = expiryOf(*flags);
    if (!expires) return failed(expires.error());
    o.expires = *expires;
    auto names = release::publish(o);
    if (!names) return failed(names.error());
    std::printf("已发布版本 %s：%zu 个文件，清单 %s，有效期到 %s\n", o.version.c_str(), names->size(),
                utf8::text(o.to / "update" / "manifest.json").c_str(), formatUtcTime(o.expires).c_str());
    return 0;
  }
  if (command == "resign") {
    auto flags = parseFlags(args, {"--to", "--key", "--expires-in"}, {});
    if (!flags || !flags->contains("--to") || !flags->contains("--key")) return usage();
    auto expires = expiryOf(*flags);
    if (!expires) return failed(expires.error());
    // The expiry is computed once and used both for signing and for the message below, so the
    // printed time is the one in the manifest.
    auto version = release::resign(utf8::path(flags->at("--to")), utf8::path(flags->at("--key")), *expires);
    if (!version) return failed(version.error());
    std::printf("已重新签名版本 %s 的清单，有效期到 %s\n", version->c_str(), formatUtcTime(*expires).c_str());
    return 0;
  }
  if (command == "verify") {
    auto flags = parseFlags(args, {"--to", "--public-key"}, {});
    if (!flags || !flags->contains("--to") || !flags->contains("--public-key")) return usage();
    const auto problems = release::verify(utf8::path(flags->at("--to")), utf8::path(flags->at("--public-key")));
    // verify gathers its findings instead of stopping at the first, so one run can report several
    // damaged files; a single one is enough for the failing exit code.
    for (const auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    if (!problems.empty()) return kExitFailure;
    std::printf("签名、哈希和大小都正确\n");
    return 0;
  }
  return usage();
}
