// The way of a spoken score from the phone to the sheet, timed. A phone on
// loopback streams twenty times "张三九十五" in real time into the program's
// phone server; the program runs with the real voice detector, the synthetic
// recogniser and a headless Calc of its own, which the run reads before each
// write and writes into by itself (the page only shows it). For each
// utterance: from the end of speech in the phone's audio to the value being
// in its cell, and how that time splits.
// Not a Google Benchmark: one bounded run (about 70 s) that prints its figures.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "libreoffice/calc_instance.h"
#include "phone_client.h"
#include "platform/automation/libreoffice_linux.h"
#include "sheet/excel_cells.h"
#include "sheet/excel_connection.h"
#include "support/speech_fixtures.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSampleRate = 16000;
constexpr std::size_t kPhoneMessageBytes = 3200;  // 100 ms, as the phone page sends them
constexpr auto kLeadSilence = 500ms;
constexpr auto kTrailSilence = 1500ms;

// The stages of one utterance, as moments on one clock.
struct Passage {
  Clock::time_point speechEnded;  // the last spoken sample, in real time at the phone
  Clock::time_point detected, recognised, matched, writeAsked, written;
};

// Collects the moments of each utterance in the order they pass. Utterances
// are seconds apart and each is through long before the next ends.
class Stopwatch {
 public:
  void speechEnded(std::size_t i, Clock::time_point at) {
    std::lock_guard lock(mu_);
    slot(i).speechEnded = at;
  }
  void moment(UtteranceMoment m) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mu_);
    switch (m) {
      case UtteranceMoment::Detected: slot(detected_++).detected = now; break;
      case UtteranceMoment::Recognised: slot(recognised_++).recognised = now; break;
      case UtteranceMoment::Matched: slot(matched_++).matched = now; break;
      case UtteranceMoment::WriteAsked: slot(asked_++).writeAsked = now; break;
      case UtteranceMoment::Written: slot(written_++).written = now; break;
    }
  }
  std::size_t written() const {
    std::lock_guard lock(mu_);
    return written_;
  }
  std::size_t detected() const {
    std::lock_guard lock(mu_);
    return detected_;
  }
  std::vector<Passage> passages() const {
    std::lock_guard lock(mu_);
    return passages_;
  }

 private:
  Passage& slot(std::size_t i) {
    if (passages_.size() <= i) passages_.resize(i + 1);
    return passages_[i];
  }
  mutable std::mutex mu_;
  std::vector<Passage> passages_;
  std::size_t detected_ = 0, recognised_ = 0, matched_ = 0, asked_ = 0, written_ = 0;
};

// The shell's side: no page is needed for a mark; the errors the log shows are kept.
class ShellStandIn final : public shell::Context {
 public:
  void emit(std::string_view name, const json::Value& payload) override {
    if (name == kEventLog && payload["level"] == "error") {
      std::lock_guard lock(mu_);
      errors_.push_back(payload["message"].get<std::string>());
    }
  }
  void showWindow() override {}
  void unminimiseWindow() override {}
  void setAlwaysOnTop(bool) override {}
  void quit() override {}

  std::vector<std::string> errors() const {
    std::lock_guard lock(mu_);
    return errors_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> errors_;
};

std::size_t samplesIn(std::chrono::milliseconds d) { return static_cast<std::size_t>(d.count()) * kSampleRate / 1000; }

// Twenty times: silence, the spoken sentence, silence. Also where each sentence ends.
struct PhoneAudio {
  std::vector<float> samples;
  std::vector<std::size_t> speechEnds;  // one past the last spoken sample
};

PhoneAudio phoneAudio(const testing::SpeechFixtures& fx, int utterances) {
  const auto [first, last] = fx.utterances.front();  // "张三九十五"
  const std::span<const float> spoken(fx.pauses.data() + first, static_cast<std::size_t>(last - first + 1));
  PhoneAudio a;
  for (int i = 0; i < utterances; ++i) {
    a.samples.resize(a.samples.size() + samplesIn(kLeadSilence), 0.0f);
    a.samples.insert(a.samples.end(), spoken.begin(), spoken.end());
    a.speechEnds.push_back(a.samples.size());
    a.samples.resize(a.samples.size() + samplesIn(kTrailSilence), 0.0f);
  }
  return a;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
  double median = 0, worst = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return {n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.back()};
}

void report(const std::vector<Passage>& passages) {
  struct Stage {
    std::string_view name;
    Clock::time_point Passage::*from;
    Clock::time_point Passage::*to;
  };
  const Stage stages[] = {
      {"whole path: end of speech -> value in its cell", &Passage::speechEnded, &Passage::written},
      {"  detector's silence wait (incl. the phone's 100 ms messages)", &Passage::speechEnded, &Passage::detected},
      {"  recognition", &Passage::detected, &Passage::recognised},
      {"  name engine", &Passage::recognised, &Passage::matched},
      {"  run's records -> write queued", &Passage::matched, &Passage::writeAsked},
      {"  spreadsheet read and write (queue -> value in the cell)", &Passage::writeAsked, &Passage::written},
  };
  fmt::print("{} utterances; milliseconds\n{:<66}{:>10}{:>10}\n", passages.size(), "", "median", "worst");
  for (const Stage& s : stages) {
    std::vector<double> values;
    values.reserve(passages.size());
    for (const Passage& p : passages) values.push_back(ms(p.*(s.to) - p.*(s.from)));
    const Spread sp = spread(values);
    fmt::print("{:<66}{:>10.2f}{:>10.2f}\n", s.name, sp.median, sp.worst);
  }
}

// The value in `address` of the open sheet, read over a connection of our own.
std::string cellText(const std::string& profileUrl, const std::string& address) {
  auto automation = automation::newLibreOfficeAutomation({.userInstallation = profileUrl});
  auto app = AttachToRunningInstance(*automation);
  if (!app) return "(" + app.error().message() + ")";
  auto ws = getWorksheet(app->get(), {});
  if (!ws) return "(" + ws.error().message() + ")";
  auto range = getRange(ws->get(), address);
  if (!range) return "(" + range.error().message() + ")";
  const automation::Variant v = (*range)->get("Value2", {}).value_or(automation::Variant{});
  if (const double* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  return "(not a number)";
}

constexpr int kUtterances = 20;

int run() {
  const testing::SpeechFixtures& fx = testing::speechFixtures();
  if (fx.modelText != "张三九十五") {
    fmt::print(stderr, "the synthetic model says {}, expected 张三九十五\n", fx.modelText);
    return 1;
  }
  testing::TempDir dir;
  const std::vector<std::string> names = {"赵一鸣", "钱多多", "孙悦", "李雷", "周杰", "张三", "吴磊", "郑爽",
                                          "冯巩",   "陈晨",   "王芳", "褚明", "卫青", "蒋欣", "沈腾", "韩雪"};
  const int row = 7;  // 张三
  testing::CalcInstance calc(dir / "calc");
  testing::writeText(dir / "class.fods", testing::rosterSheetXml(names));
  calc.start(dir / "class.fods");

  Stopwatch watch;
  AppDeps deps = defaultAppDeps();
  deps.configPath = [&] { return dir / "config.json"; };
  deps.appDir = [&] { return dir.path(); };
  deps.modelDir = [&] { return fx.modelDir.string(); };
  deps.excel.automation = [profile = calc.profileUrl()] {
    return automation::newLibreOfficeAutomation({.userInstallation = profile});
  };
  deps.phoneMic.lanIPs = [] { return std::vector<std::string>{"127.0.0.1"}; };
  deps.phoneMic.firstPort = 0;
  deps.utteranceMoments = [&](UtteranceMoment m) { watch.moment(m); };
  App app(deps);
  ShellStandIn page;
  app.startup(page);

  AppConfig cfg = defaultAppConfig();
  cfg.InputMode = EntryMode::Score;
  cfg.AudioInput = AudioInputKind::Phone;
  cfg.ScoreMode.NameCol = "A";
  cfg.ScoreMode.StartRow = 2;
  cfg.ScoreMode.TargetCol = "B";
  cfg.Sensitivity = 50;
  if (Status st = app.SaveConfig(cfg); !st) {
    fmt::print(stderr, "settings: {}\n", st.error());
    return 1;
  }

  const PhoneMicInfo info = app.GetPhoneMicInfo();
  if (!info.Running) {
    fmt::print(stderr, "phone server: {}\n", info.Message);
    return 1;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(info.URL.substr(info.URL.rfind(':') + 1)));
  auto phone = testing::PhoneClient::connect(port, "/ws?token=" + info.URL.substr(info.URL.find("token=") + 6));
  if (!phone) {
    fmt::print(stderr, "the phone could not connect\n");
    return 1;
  }
  phone->answerPings();
  for (auto until = Clock::now() + 5s; !app.GetPhoneMicInfo().Connected && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  if (Status st = app.StartCapturing(); !st) {
    fmt::print(stderr, "start: {}\n", st.error());
    return 1;
  }

  // The phone sends each 100 ms of audio once it has been spoken.
  const PhoneAudio audio = phoneAudio(fx, kUtterances);
  const std::vector<std::uint8_t> bytes = testing::pcm16FromSamples(audio.samples);
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < audio.speechEnds.size(); ++i) {
    watch.speechEnded(i, start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(double(audio.speechEnds[i]) / kSampleRate)));
  }
  for (std::size_t at = 0; at < bytes.size(); at += kPhoneMessageBytes) {
    const std::size_t n = std::min(kPhoneMessageBytes, bytes.size() - at);
    std::this_thread::sleep_until(start + 100ms * (at / kPhoneMessageBytes + 1));
    if (!phone->sendBinary(std::span(bytes).subspan(at, n))) {
      fmt::print(stderr, "the phone's connection ended\n");
      return 1;
    }
  }
  for (auto until = Clock::now() + 10s; watch.written() < audio.speechEnds.size() && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  app.StopCapturing();

  const std::vector<std::string> errors = page.errors();
  for (const std::string& e : errors) fmt::print(stderr, "error: {}\n", e);
  const std::string cell = cellText(calc.profileUrl(), fmt::format("B{}", row));
  if (watch.detected() != audio.speechEnds.size() || watch.written() != audio.speechEnds.size() || !errors.empty() ||
      cell != "95") {
    fmt::print(stderr, "{} utterances spoken, {} detected, {} written; B{} holds {}\n", audio.speechEnds.size(),
               watch.detected(), watch.written(), row, cell);
    return 1;
  }
  report(watch.passages());
  app.shutdown(page);
  return 0;
}

}  // namespace
}  // namespace quorvel

int main() {
  // Writing to a connection the server has ended must fail, not end this program.
  std::signal(SIGPIPE, SIG_IGN);
  return quorvel::run();
}
