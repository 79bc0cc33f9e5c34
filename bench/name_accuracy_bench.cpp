// How often the name engine puts a spoken mark into the right row, asks, misses
// it, or writes it wrongly (another row or another score, without asking), on
// generated classes and generated misrecognitions of the names.
//
// Each class has the near names real classes have: common surnames, popular
// given-name characters (many of which sound like numerals: 石 十, 伍 五, 怡 一),
// names that begin with another name, the odd repeated or same-sounding name.
// The teacher's speech goes through the engine as a capture run feeds it,
// utterance after utterance; a mark's outcome is judged from what the engine
// gives while that mark's utterances are fed. Deterministic: every run sees the
// same classes and the same speech.
//
//   build/bench/name_accuracy_bench [--classes N] [--marks N] [--list-wrong]

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "feedback/voice.h"
#include "names/pinyin.h"
#include "names/processor.h"
#include "names/roster.h"
#include "utils/utf8.h"

namespace {

using namespace quorvel;
using namespace quorvel::names;

// Surnames by how common they are: earlier ones are drawn more often.
constexpr std::u32string_view kSurnames =
    U"王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔"
    U"钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤单解仇查乐章";
constexpr std::array<std::u32string_view, 6> kDoubleSurnames = {U"欧阳", U"司马", U"诸葛", U"上官", U"东方", U"慕容"};
// Popular given-name characters, with many that sound like numerals.
constexpr std::u32string_view kGiven =
    U"子梓涵轩宇浩欣怡诗雨思佳嘉一逸奕俊杰晨博文雅琪琦婷萱铭明敏民睿瑞泽航昊皓宸辰凯可心馨语彤桐晴雪悦月乐安然依伊"
    U"楠南洋阳华伟峰磊鑫丽娜静强军勇刚平红霞玲琳凌菲飞芳亮东冬建志智天石世时午武舞山珊久玖旭昕新涛莹颖英"
    U"婧靖璐露丹曦熙希晓启齐柳灵琦奇祺淇霖林彬斌帅宁凝昱煜钰玉涵瀚翰哲喆茜倩蕾磊秀艺毅义益亦";
// Numerals in given names (王一鸣, 张三): rarer than the rest.
constexpr std::u32string_view kGivenNumerals = U"一一一二三五九";
// Characters a recogniser writes, for the same-sounding substitutes.
constexpr std::u32string_view kCommon =
    U"的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小么心多天"
    U"而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知民样现分将外但身些"
    U"与高意进把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新什打便位因重被走电四第门相"
    U"次东政海口使教西再平真听世气信北少关并内加化由却代军产入先山五太水万市眼体别处总才场师书比住员九笑性通目华报立"
    U"马命张活难神数件安表原车白应路期叫死常提感金何更反合放做系计或司利受光王果亲界及今京务制解各任至清物台象记边共"
    U"风战干接它许八特觉望直服毛林题建南度统色字请交爱让认算论百吃义科怎元社术结六功指思非流每青管夫连远资队跟带花快"
    U"条院变联言权往展该领传近留红治决周保达办运武半候七必城父强步完革深区反极千装李程军况首英形华据视石影识亲基容品"
    U"刘陈杨黄赵吴周徐孙朱胡郭何罗郑梁谢宋唐韩冯邓曹彭曾肖田董袁潘蒋蔡余杜叶苏魏吕丁沈姚卢姜崔钟谭陆汪范廖贾夏韦付"
    U"方邹孟熊秦邱江尹薛段雷侯龙史陶黎贺顾郝龚邵严武戴莫孔向汤章张伟芳娜敏静丽强磊洋勇艳杰娟涛超秀霞刚桂玉萍鹏飞辉"
    U"婷宇浩欣怡轩梓涵晨琪琦诗雨佳嘉逸奕俊博雅萱铭睿瑞泽航昊皓辰凯馨语彤桐晴雪悦乐然依伊楠阳峰鑫玲琳凌菲亮冬志智旭"
    U"昕莹颖婧靖璐露丹曦熙希晓启齐柳灵奇祺淇霖彬斌帅宁凝昱煜钰瀚翰哲茜倩蕾艺毅益亦久玖舞午珊诗施史使始式士事室视市"
    U"失师湿狮食实识拾适释誓逝伍吴午舞务物误悟雾屋无五武捂侮衣医依一移宜疑姨以已乙亿义艺忆议亦异役译易益谊意毅逸奕"
    U"三散伞山闪善扇珊衫删彬宾斌冰兵饼病并林临琳霖灵玲铃凌零领令另宁凝柠泞民敏闽名明鸣铭命鸣金今斤津近进尽劲京经晶"
    U"精景静境敬镜清青轻情晴请庆亲琴勤秦心新欣辛信星兴行形型醒幸性姓沉陈晨尘臣趁衬称城成程承诚乘呈惩曾增赠争征整正"
    U"证政郑曾层蹭彭朋鹏捧碰盆喷芬分纷粉份奋愤风封峰锋丰冯凤奉恒横衡红洪虹宏鸿弘哄轰烘婚混魂浑昏魂";

// What a teacher says around the marks.
constexpr std::array<std::string_view, 12> kFillers = {"嗯",   "呃",     "那个",   "然后",   "嗯那个", "好",
                                                       "好的", "下一个", "接下来", "然后是", "这个是", "再来"};
constexpr std::array<std::string_view, 4> kAfterScore = {"分", "分吧", "好", "对"};

struct Lcg {
  std::uint64_t state;
  std::size_t next(std::size_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33) % n;
  }
  bool chance(int percent) { return static_cast<int>(next(100)) < percent; }
};

std::string text(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) utf8::append(out, c);
  return out;
}

// A surname drawn with the weight of its place in the list (the first most often).
std::u32string surname(Lcg& rng) {
  if (rng.chance(2)) return std::u32string(kDoubleSurnames[rng.next(kDoubleSurnames.size())]);
  const std::size_t n = kSurnames.size();
  const std::size_t a = rng.next(n), b = rng.next(n);
  return std::u32string(1, kSurnames[std::min(a, b)]);
}

char32_t givenChar(Lcg& rng) {
  if (rng.chance(2)) return kGivenNumerals[rng.next(kGivenNumerals.size())];
  return kGiven[rng.next(kGiven.size())];
}

// One class of `size` students, with the near names real classes have.
std::vector<std::u32string> makeClass(Lcg& rng, std::size_t size) {
  std::vector<std::u32string> names;
  while (names.size() < size) {
    const std::size_t roll = rng.next(100);
    if (roll < 3 && !names.empty()) {
      // A name that begins with another student's name (吴奕, 吴逸思).
      const std::u32string& base = names[rng.next(names.size())];
      if (base.size() == 2) {
        names.push_back(base + givenChar(rng));
        continue;
      }
    }
    if (roll < 5 && !names.empty()) {
      // A name one character away from another's (李明, 李敏).
      std::u32string near = names[rng.next(names.size())];
      near.back() = givenChar(rng);
      names.push_back(near);
      continue;
    }
    if (roll == 5 && !names.empty()) {  // the same name twice
      names.push_back(names[rng.next(names.size())]);
      continue;
    }
    std::u32string name = surname(rng) + givenChar(rng);
    if (name.size() < 3 && rng.chance(60)) name += givenChar(rng);
    names.push_back(name);
  }
  return names;
}

// Kinds of misrecognition of a name.
enum class Kind { correct, homophone, tone, accent, dropped };
constexpr std::array<std::string_view, 5> kKindNames = {"correct text", "homophone", "another tone", "accent swap",
                                                        "dropped character"};

struct Syllable {
  std::string initial, final;
  int tone = 0;
};

Syllable syllableOf(char32_t c) {
  const PinyinPart p = getPrimaryPinyin(c);
  return {p.Initial, p.Final, p.Tone};
}

// The swaps of speakers with an accent: z/zh c/ch s/sh n/l f/h, an/ang en/eng in/ing.
std::vector<Syllable> accentVariants(const Syllable& s) {
  static const std::map<std::string, std::string> initials = {{"z", "zh"}, {"zh", "z"}, {"c", "ch"}, {"ch", "c"},
                                                              {"s", "sh"}, {"sh", "s"}, {"n", "l"},  {"l", "n"},
                                                              {"f", "h"},  {"h", "f"}};
  std::vector<Syllable> out;
  if (const auto it = initials.find(s.initial); it != initials.end()) out.push_back({it->second, s.final, s.tone});
  if (s.final.ends_with("ng")) {
    out.push_back({s.initial, s.final.substr(0, s.final.size() - 1), s.tone});
  } else if (s.final.ends_with("n")) {
    out.push_back({s.initial, s.final + "g", s.tone});
  }
  return out;
}

// A common character other than `c` whose reading passes `fits`.
template <typename Fits>
std::optional<char32_t> substitute(Lcg& rng, char32_t c, Fits fits) {
  std::vector<char32_t> found;
  for (char32_t d : kCommon) {
    if (d != c && fits(syllableOf(d)) && std::ranges::find(found, d) == found.end()) found.push_back(d);
  }
  if (found.empty()) return std::nullopt;
  return found[rng.next(found.size())];
}

std::optional<char32_t> misheard(Lcg& rng, char32_t c, Kind kind) {
  const Syllable s = syllableOf(c);
  if (s.final.empty() && s.initial.empty()) return std::nullopt;
  switch (kind) {
    case Kind::homophone:
      return substitute(
          rng, c, [&](const Syllable& d) { return d.initial == s.initial && d.final == s.final && d.tone == s.tone; });
    case Kind::tone:
      return substitute(
          rng, c, [&](const Syllable& d) { return d.initial == s.initial && d.final == s.final && d.tone != s.tone; });
    case Kind::accent: {
      const std::vector<Syllable> variants = accentVariants(s);
      return substitute(rng, c, [&](const Syllable& d) {
        return std::ranges::any_of(variants, [&](const Syllable& v) {
          return d.initial == v.initial && d.final == v.final && d.tone == v.tone;
        });
      });
    }
    default: return std::nullopt;
  }
}

// The name as the recogniser writes it, or nothing when `kind` cannot apply to it.
std::optional<std::u32string> heardName(Lcg& rng, const std::u32string& name, Kind kind) {
  if (kind == Kind::correct) return name;
  if (kind == Kind::dropped) {
    std::u32string out = name;
    out.erase(rng.next(out.size()), 1);
    return out;
  }
  const std::size_t start = rng.next(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::size_t at = (start + i) % name.size();
    if (const auto c = misheard(rng, name[at], kind)) {
      std::u32string out = name;
      out[at] = *c;
      return out;
    }
  }
  return std::nullopt;
}

int drawScore(Lcg& rng) {
  const std::size_t roll = rng.next(100);
  if (roll < 70) return 60 + static_cast<int>(rng.next(41));
  if (roll < 85) return 30 + static_cast<int>(rng.next(30));
  if (roll < 90) return 100;
  if (roll < 95) return 101 + static_cast<int>(rng.next(50));
  return 1 + static_cast<int>(rng.next(29));
}

// A score as spoken (九十五, 一百零五) or as a recogniser may write it (95).
std::string scoreText(Lcg& rng, int score) {
  if (rng.chance(35)) return std::to_string(score);
  return spokenNumber(std::to_string(score));
}

// Missed marks the engine asked about without offering the meant student (or
// with another score) are counted apart: questions that only cost time.
enum class Outcome { right, asked, missed, offeredOthers, wrong };
constexpr std::size_t kOutcomes = 5;

struct Tally {
  std::array<int, kOutcomes> counts{};
  int total() const { return std::accumulate(counts.begin(), counts.end(), 0); }
  void add(Outcome o) { ++counts[static_cast<int>(o)]; }
  void add(const Tally& t) {
    for (std::size_t i = 0; i < kOutcomes; ++i) counts[i] += t.counts[i];
  }
};

struct Write {
  std::int64_t row = 0;
  double score = 0;
  bool operator<(const Write& o) const { return std::tie(row, score) < std::tie(o.row, o.score); }
  bool operator==(const Write&) const = default;
};

// What the engine gave while one mark's utterances were fed, against what was meant.
Outcome judge(const std::vector<asrRecord>& records, const std::vector<Write>& meant, bool scoreMode) {
  bool asked = false, offered = false;
  std::set<Write> written;
  for (const asrRecord& r : records) {
    if (r.Row == 0) {
      // A question helps only when the meant student, with the meant score, is
      // among its choices; otherwise the teacher skips it and the mark is missed.
      offered = true;
      asked = asked || std::ranges::any_of(r.Candidates, [&](const RosterEntry& e) {
                return std::ranges::find(meant, Write{e.Row, scoreMode ? r.Score : 0}) != meant.end();
              });
      continue;
    }
    const Write w{r.Row, scoreMode ? r.Score : 0};
    if (std::ranges::find(meant, w) == meant.end()) return Outcome::wrong;
    written.insert(w);
  }
  if (written.size() == meant.size()) return Outcome::right;
  return asked ? Outcome::asked : offered ? Outcome::offeredOthers : Outcome::missed;
}

struct Options {
  std::size_t classes = 30;
  std::size_t marks = 200;
  bool listWrong = false;
};

// A mark's speech: one or two utterances, and what should be written.
struct Mark {
  Kind kind = Kind::correct;
  std::string stream;  // "", "split" or "forgotten"
  std::vector<std::string> utterances;
  std::vector<Write> meant;
  std::string said;  // the names as the teacher said them
};

struct Student {
  std::u32string name;
  std::int64_t row = 0;
};

Mark makeMark(Lcg& rng, const std::vector<Student>& students, bool scoreMode) {
  Mark m;
  // Most names come out right; a dropped character is the rarest fault.
  const std::size_t kindRoll = rng.next(100);
  m.kind = kindRoll < 55   ? Kind::correct
           : kindRoll < 70 ? Kind::homophone
           : kindRoll < 82 ? Kind::tone
           : kindRoll < 94 ? Kind::accent
                           : Kind::dropped;
  const std::size_t count = rng.chance(15) ? 2 : 1;
  const std::size_t streamRoll = scoreMode && count == 1 ? rng.next(100) : 100;
  m.stream = streamRoll < 8 ? "split" : streamRoll < 12 ? "forgotten" : "";
  std::string utterance = rng.chance(15) ? std::string(kFillers[rng.next(kFillers.size())]) : "";
  std::set<std::int64_t> used;
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<std::u32string> heard;
    const Student* who = nullptr;
    for (int attempt = 0; attempt < 50 && !heard; ++attempt) {
      who = &students[rng.next(students.size())];
      if (used.contains(who->row)) continue;
      heard = heardName(rng, who->name, m.kind);
    }
    if (!heard) continue;
    used.insert(who->row);
    m.said += text(who->name) + " ";
    if (i > 0) utterance += rng.chance(50) ? "，" : " ";
    utterance += text(*heard);
    if (!scoreMode) {
      m.meant.push_back({who->row, 0});
      continue;
    }
    const int score = drawScore(rng);
    if (m.stream == "forgotten") continue;
    m.meant.push_back({who->row, static_cast<double>(score)});
    if (m.stream == "split") {
      m.utterances.push_back(utterance);
      utterance = rng.chance(10) ? "嗯" : "";
    }
    utterance += scoreText(rng, score);
    if (rng.chance(10)) utterance += kAfterScore[rng.next(kAfterScore.size())];
  }
  m.utterances.push_back(utterance);
  return m;
}

void printRow(std::string_view label, const Tally& t) {
  const auto pct = [&](int n) { return t.total() == 0 ? 0.0 : 100.0 * n / t.total(); };
  std::cout << fmt::format("{:<22} {:>6} {:>7.2f}% {:>7.2f}% {:>7.2f}% {:>7.2f}% {:>7.2f}%\n", label, t.total(),
                           pct(t.counts[0]), pct(t.counts[1]), pct(t.counts[2]), pct(t.counts[3]), pct(t.counts[4]));
}

void run(const Options& options, bool scoreMode) {
  Lcg rng{scoreMode ? 20261216u : 20261217u};
  std::array<Tally, 5> byKind{};
  std::map<std::string, Tally> byStream;
  for (std::size_t c = 0; c < options.classes; ++c) {
    const std::vector<std::u32string> names = makeClass(rng, 45);
    std::vector<NameCell> cells;
    std::vector<Student> students;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto row = static_cast<std::int64_t>(i + 2);
      cells.push_back({row, text(names[i])});
      students.push_back({names[i], row});
    }
    const Roster roster = buildRoster(cells);
    AsrResultProcessor processor = NewAsrResultProcessor(roster.names);
    for (std::size_t k = 0; k < options.marks; ++k) {
      const Mark mark = makeMark(rng, students, scoreMode);
      std::vector<asrRecord> records;
      for (const std::string& u : mark.utterances) {
        const std::vector<ExtractResult> results = scoreMode
                                                       ? processor.FeedSegment(u, EntryMode::Score)
                                                       : processor.ProcessStream(std::vector{u}, EntryMode::Symbol);
        for (asrRecord& r : buildAsrRecords(results, roster.rowsByName)) records.push_back(std::move(r));
      }
      const Outcome o = judge(records, mark.meant, scoreMode);
      byKind[static_cast<int>(mark.kind)].add(o);
      if (!mark.stream.empty()) byStream[mark.stream].add(o);
      if (options.listWrong && (o == Outcome::wrong || (o == Outcome::missed && mark.kind != Kind::dropped))) {
        std::string got;
        for (const asrRecord& r : records) got += fmt::format(" {}@{}={}", r.Name, r.Row, r.Score);
        std::cerr << fmt::format("{} [{}] {}: {} ->{}\n", o == Outcome::wrong ? "wrong" : "missed",
                                 kKindNames[static_cast<int>(mark.kind)], mark.said, fmt::join(mark.utterances, " | "),
                                 got);
      }
    }
  }
  std::cout << fmt::format("\n{} mode: {} classes of 45, {} marks each\n", scoreMode ? "score" : "symbol",
                           options.classes, options.marks);
  std::cout << fmt::format("{:<22} {:>6} {:>8} {:>8} {:>8} {:>8} {:>8}\n", "kind", "marks", "right", "asked", "missed",
                           "others", "wrong");
  Tally undropped, all;
  for (std::size_t i = 0; i < byKind.size(); ++i) {
    printRow(kKindNames[i], byKind[i]);
    if (static_cast<Kind>(i) != Kind::dropped) undropped.add(byKind[i]);
    all.add(byKind[i]);
  }
  for (const auto& [stream, tally] : byStream) printRow(fmt::format("({})", stream), tally);
  printRow("no character dropped", undropped);
  printRow("overall", all);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--classes" && i + 1 < argc) {
      options.classes = std::stoul(argv[++i]);
    } else if (arg == "--marks" && i + 1 < argc) {
      options.marks = std::stoul(argv[++i]);
    } else if (arg == "--list-wrong") {
      options.listWrong = true;
    } else if (!arg.starts_with("--benchmark")) {  // scripts/bench.sh hands every benchmark its options
      std::cerr << "usage: name_accuracy_bench [--classes N] [--marks N] [--list-wrong]\n";
      return 2;
    }
  }
  run(options, true);
  run(options, false);
  return 0;
}
