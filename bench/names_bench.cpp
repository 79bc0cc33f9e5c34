// The name engine per utterance (fresh and warm processor), the roster build
// and its analysis, and a plain matcher without caches or length index, timed
// in the same run so that the speed-up can be read off; and a long stream of
// utterances that give no record, whose time per utterance must stay flat.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "names/pinyin.h"
#include "names/pinyin_table.h"
#include "names/processor.h"
#include "names/roster.h"
#include "utils/utf8.h"

namespace {

using namespace quorvel::names;

// Same-sounding surnames sit side by side (张/章, 李/黎, 王/汪 ...).
const std::vector<std::string> kSurnames = {"张", "章", "李", "黎", "王", "汪", "刘", "陈", "杨",   "赵",   "黄",
                                            "周", "吴", "徐", "孙", "胡", "朱", "高", "林", "何",   "郭",   "马",
                                            "罗", "梁", "宋", "郑", "谢", "韩", "唐", "冯", "欧阳", "司马", "诸葛"};
const std::vector<std::string> kGiven = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋",
                                         "勇", "艳", "杰", "娟", "涛", "明", "超", "秀", "霞", "平",
                                         "刚", "桂", "英", "华", "玉", "萍", "红", "鹏", "飞", "辉",
                                         "婷", "宇", "浩", "欣", "怡", "子", "轩", "梓", "涵", "晨"};

// A small deterministic generator, so every run sees the same rosters.
struct Lcg {
  std::uint64_t state;
  std::size_t next(std::size_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33) % n;
  }
};

std::vector<std::string> makeRoster(std::size_t count) {
  Lcg rng{count};
  std::vector<std::string> names;
  while (names.size() < count) {
    if (names.size() % 37 == 36) {  // a repeated name now and then
      names.push_back(names[rng.next(names.size())]);
      continue;
    }
    std::string name = kSurnames[rng.next(kSurnames.size())] + kGiven[rng.next(kGiven.size())];
    if (rng.next(3) != 0) name += kGiven[rng.next(kGiven.size())];
    names.push_back(name);
  }
  return names;
}

// Utterances as a recogniser writes them: names (one written with a
// same-sounding character), numerals and filler.
std::string makeUtterance(const std::vector<std::string>& roster, std::size_t chars) {
  const std::string& a = roster[roster.size() / 3];
  const std::string& b = roster[roster.size() / 2];
  if (chars <= 5) return a + "九十五";
  std::string misheard = b;
  misheard.replace(0, kSurnames.front().size(), "章");
  return "嗯那个" + a + "九十五分然后" + misheard + "八十七好的呀";
}

std::u32string codePoints(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out += quorvel::utf8::next(text, pos);
  return out;
}

// The same matching done plainly: every window against every roster name,
// lengths checked one by one, each syllable pair computed afresh.
class PlainMatcher {
 public:
  explicit PlainMatcher(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      std::vector<std::vector<PinyinPart>> chars;
      for (char32_t c : codePoints(name)) chars.push_back(getPinyinVariants(c));
      names_.push_back({name, std::move(chars)});
    }
  }

  std::vector<std::pair<std::string, int>> find(std::u32string_view text) const {
    std::vector<std::pair<std::string, int>> found;
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) {
      for (int k = 2; k <= 5 && i + k <= n; ++k) {
        std::vector<PinyinPart> window;
        bool allHan = true;
        for (int j = i; j < i + k; ++j) {
          allHan = allHan && isHan(text[j]);
          window.push_back(getPrimaryPinyin(text[j]));
        }
        if (!allHan) break;
        double best = 0;
        const std::string* bestName = nullptr;
        for (const auto& [name, chars] : names_) {
          if (chars.size() != window.size()) continue;
          double sum = 0;
          for (std::size_t p = 0; p < chars.size(); ++p) {
            double b = 0;
            for (const auto& r : chars[p]) b = std::max(b, similarity(window[p], r));
            sum += b;
          }
          if (sum / k > best) best = sum / k, bestName = &name;
        }
        if (bestName != nullptr && best >= getThresholdByLen(k)) found.emplace_back(*bestName, i);
      }
    }
    return found;
  }

 private:
  std::vector<std::pair<std::string, std::vector<std::vector<PinyinPart>>>> names_;
};

void BM_WarmUtterance(benchmark::State& state) {
  const auto roster = makeRoster(state.range(0));
  const std::vector<std::string> texts = {makeUtterance(roster, state.range(1))};
  AsrResultProcessor p = NewAsrResultProcessor(roster);
  p.ProcessStream(texts, quorvel::EntryMode::Score);
  for (auto _ : state) benchmark::DoNotOptimize(p.ProcessStream(texts, quorvel::EntryMode::Score));
}

// A name with its middle character lost before a clear score: no name is
// found, and every student is weighed as the one perhaps meant.
void BM_WarmUnclearName(benchmark::State& state) {
  const auto roster = makeRoster(state.range(0));
  std::u32string name = codePoints(roster[roster.size() / 3]);
  name.erase(name.size() / 2, 1);
  std::string text = "嗯";
  for (char32_t c : name) quorvel::utf8::append(text, c);
  const std::vector<std::string> texts = {text + "九十五"};
  AsrResultProcessor p = NewAsrResultProcessor(roster);
  if (p.ProcessStream(texts, quorvel::EntryMode::Score).empty()) state.SkipWithError("nothing offered");
  for (auto _ : state) benchmark::DoNotOptimize(p.ProcessStream(texts, quorvel::EntryMode::Score));
}

void BM_FreshUtterance(benchmark::State& state) {
  const auto roster = makeRoster(state.range(0));
  const std::vector<std::string> texts = {makeUtterance(roster, state.range(1))};
  for (auto _ : state) {
    AsrResultProcessor p = NewAsrResultProcessor(roster);
    benchmark::DoNotOptimize(p.ProcessStream(texts, quorvel::EntryMode::Score));
  }
}

void BM_WarmExtraction(benchmark::State& state) {
  const auto roster = makeRoster(state.range(0));
  const auto text = codePoints(makeUtterance(roster, state.range(1)));
  AsrResultProcessor p = NewAsrResultProcessor(roster);
  const auto entities = p.extractNameEntities(text);
  std::vector<std::pair<std::string, int>> names;
  names.reserve(entities.size());
  for (const auto& e : entities) names.emplace_back(e.StandardName, e.StartIdx);
  if (names != PlainMatcher(roster).find(text)) state.SkipWithError("the plain matcher finds other names");
  for (auto _ : state) benchmark::DoNotOptimize(p.extractNameEntities(text));
}

void BM_PlainExtraction(benchmark::State& state) {
  const auto roster = makeRoster(state.range(0));
  const auto text = codePoints(makeUtterance(roster, state.range(1)));
  const PlainMatcher plain(roster);
  for (auto _ : state) benchmark::DoNotOptimize(plain.find(text));
}

// Speech that gives no record: a name without a score, or talk without a
// name. None of it sounds like a numeral, so no name ever gets a score.
std::vector<std::string> makeUnmatchedUtterances(const std::vector<std::string>& roster, std::size_t count) {
  const std::vector<std::string> filler = {"嗯那个", "好的呀", "很好", "对对对", "那个谁", "别说话"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& talk = filler[i % filler.size()];
    out.push_back(i % 3 == 0 ? talk : roster[(i * 7) % roster.size()] + talk);
  }
  return out;
}

// A lesson of unmatched speech fed utterance by utterance into one processor:
// the time per utterance over the first and the last tenth of the stream
// shows whether every utterance still re-reads all that came before.
void BM_UnmatchedStream(benchmark::State& state) {
  const auto roster = makeRoster(50);
  const auto utterances = makeUnmatchedUtterances(roster, static_cast<std::size_t>(state.range(0)));
  const std::size_t tenth = std::max<std::size_t>(1, utterances.size() / 10);
  double firstSeconds = 0, lastSeconds = 0;
  for (auto _ : state) {
    AsrResultProcessor p = NewAsrResultProcessor(roster);
    for (std::size_t i = 0; i < utterances.size(); ++i) {
      const auto began = std::chrono::steady_clock::now();
      const auto records = p.FeedSegment(utterances[i], quorvel::EntryMode::Score);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
      if (!records.empty()) {
        state.SkipWithError("an unmatched utterance gave a record");
        return;
      }
      if (i < tenth) firstSeconds += took.count();
      if (i >= utterances.size() - tenth) lastSeconds += took.count();
    }
  }
  const double runs = static_cast<double>(state.iterations()) * static_cast<double>(tenth);
  state.counters["first_tenth_us"] = firstSeconds / runs * 1e6;
  state.counters["last_tenth_us"] = lastSeconds / runs * 1e6;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(utterances.size()));
}

std::vector<NameCell> cellsOf(const std::vector<std::string>& names) {
  std::vector<NameCell> cells;
  for (std::size_t i = 0; i < names.size(); ++i) cells.push_back({static_cast<std::int64_t>(i + 2), names[i]});
  return cells;
}

void BM_RosterBuild(benchmark::State& state) {
  const auto cells = cellsOf(makeRoster(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(buildRoster(cells));
}

void BM_NewProcessor(benchmark::State& state) {
  const auto roster = makeRoster(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(NewAsrResultProcessor(roster));
}

void BM_BuildRosterInfo(benchmark::State& state) {
  const Roster roster = buildRoster(cellsOf(makeRoster(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(buildRosterInfo(roster.entries, roster.rowsByName));
}

// What a capture run does with the roster before it listens.
void BM_StartOfRun(benchmark::State& state) {
  const auto cells = cellsOf(makeRoster(state.range(0)));
  for (auto _ : state) {
    const Roster roster = buildRoster(cells);
    benchmark::DoNotOptimize(NewAsrResultProcessor(roster.names));
    benchmark::DoNotOptimize(buildRosterInfo(roster.entries, roster.rowsByName));
  }
}

// The worst a run can be given: a class with a cell of 3,400 characters in
// its name column, and an utterance of the argument's length in characters,
// all Chinese and names among them; the engine is made afresh each time.
void BM_LongestUtterance(benchmark::State& state) {
  std::vector<std::string> names = makeRoster(50);
  std::string longCell;
  for (std::size_t i = 0; i < 3400; ++i) longCell += kGiven[i % kGiven.size()];
  names.push_back(longCell);
  const Roster roster = buildRoster(cellsOf(names));
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) text += kGiven[(i * 7) % kGiven.size()];
  for (auto _ : state) {
    AsrResultProcessor processor = NewAsrResultProcessor(roster.names);
    benchmark::DoNotOptimize(processor.FeedSegment(text, quorvel::EntryMode::Score));
  }
}

const std::vector<std::vector<std::int64_t>> kRosterAndUtterance = {{50, 500}, {5, 20}};
BENCHMARK(BM_WarmUtterance)->ArgsProduct(kRosterAndUtterance)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmUnclearName)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshUtterance)->ArgsProduct(kRosterAndUtterance)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmExtraction)->ArgsProduct(kRosterAndUtterance)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainExtraction)->ArgsProduct(kRosterAndUtterance)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RosterBuild)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewProcessor)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildRosterInfo)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartOfRun)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongestUtterance)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnmatchedStream)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Keeps the processor time per iteration of every run, to print the ratios at
// the end; processor time, because wall time on a busy machine says little.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
        seconds_[r.benchmark_name()] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
        const auto first = r.counters.find("first_tenth_us");
        const auto last = r.counters.find("last_tenth_us");
        if (first != r.counters.end() && last != r.counters.end() && first->second.value > 0) {
          flatness_[r.benchmark_name()] = last->second.value / first->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const {
    for (const char* size : {"50/5", "50/20", "500/5", "500/20"}) {
      const auto plain = seconds_.find(fmt::format("BM_PlainExtraction/{}", size));
      const auto warm = seconds_.find(fmt::format("BM_WarmExtraction/{}", size));
      if (plain == seconds_.end() || warm == seconds_.end()) continue;
      std::cout << fmt::format("plain / warm extraction (CPU), {} names/characters: {:.1f}x\n", size,
                               plain->second / warm->second);
    }
    for (const auto& [name, ratio] : flatness_) {
      std::cout << fmt::format("{}: time per utterance, last tenth / first tenth: {:.2f}x\n", name, ratio);
    }
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, double> flatness_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
