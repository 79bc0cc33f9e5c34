// The read-back's SAPI path against a stand-in for the system's speech
// synthesis. The stand-in's classes are registered with COM for this process
// only (never in the registry, so the system's own speech object is left as it
// is for everyone else) and are found before the system's.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "feedback/sapi_interfaces.h"
#include "feedback/sapi_voice.h"
#include "feedback/sound_feedback.h"
#include "platform/os/windows_support.h"
#include "support/recording_events.h"

namespace quorvel {
namespace {

constexpr DWORD kCutAndSay = sapi::kSpeakAsync | sapi::kPurgeBeforeSpeak | sapi::kIsNotXml;
constexpr DWORD kOnlyCut = sapi::kSpeakAsync | sapi::kPurgeBeforeSpeak;

struct Spoken {
  std::string text;  // empty when none was given
  DWORD flags;
  bool operator==(const Spoken&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Spoken& s) { return out << '"' << s.text << "\" flags " << s.flags; }

// What the stand-in has installed, how it answers, and what was asked of it.
struct FakeSpeech {
  std::mutex mu;
  std::vector<std::uint16_t> languages;  // one installed voice each
  HRESULT makeVoice = S_OK;
  HRESULT listVoices = S_OK;  // the voices' category
  HRESULT chooseVoice = S_OK;
  HRESULT speak = S_OK;
  bool lasting = false;  // a text is said until it is cut off or finish() is called
  bool busy = false;     // still speaking what it was given

  void finish() {
    std::lock_guard lock(mu);
    busy = false;
  }

  std::vector<std::string> asked;  // EnumTokens' required attributes
  std::optional<std::uint16_t> chosen;
  std::vector<Spoken> spoken;
  std::atomic<int> alive{0};  // objects not yet released

  std::vector<Spoken> said() {
    std::lock_guard lock(mu);
    return spoken;
  }
};

// A COM object of one interface that deletes itself with its last reference.
template <class Interface>
class Counted : public Interface {
 public:
  explicit Counted(FakeSpeech& speech) : speech_(speech) { ++speech_.alive; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != __uuidof(IUnknown) && iid != interfaceId()) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() { --speech_.alive; }
  virtual const IID& interfaceId() const { return __uuidof(IUnknown); }
  FakeSpeech& speech_;

 private:
  std::atomic<ULONG> refs_{1};
};

class FakeToken final : public Counted<sapi::ObjectToken> {
 public:
  FakeToken(FakeSpeech& speech, std::uint16_t of) : Counted(speech), language(of) {}
  const std::uint16_t language;
};

class FakeTokens final : public Counted<sapi::TokenEnum> {
 public:
  FakeTokens(FakeSpeech& speech, std::vector<std::uint16_t> languages) : Counted(speech), left_(std::move(languages)) {}
  HRESULT STDMETHODCALLTYPE Next(ULONG count, sapi::ObjectToken** tokens, ULONG* fetched) override {
    ULONG given = 0;
    for (; given < count && !left_.empty(); ++given) {
      tokens[given] = new FakeToken(speech_, left_.front());
      left_.erase(left_.begin());
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }

 private:
  std::vector<std::uint16_t> left_;
};

class FakeCategory final : public Counted<sapi::TokenCategory> {
 public:
  using Counted::Counted;
  HRESULT STDMETHODCALLTYPE SetId(LPCWSTR category, BOOL createIfMissing) override {
    std::lock_guard lock(speech_.mu);
    if (std::wstring_view(category) != sapi::kVoicesCategory || createIfMissing) return E_INVALIDARG;
    return speech_.listVoices;
  }
  HRESULT STDMETHODCALLTYPE EnumTokens(LPCWSTR required, LPCWSTR, sapi::TokenEnum** tokens) override {
    std::lock_guard lock(speech_.mu);
    const std::string attributes = os::narrow(required);
    speech_.asked.push_back(attributes);
    std::vector<std::uint16_t> matching;
    for (const std::uint16_t language : speech_.languages) {
      if (attributes == fmt::format("Language={:X}", language)) matching.push_back(language);
    }
    *tokens = new FakeTokens(speech_, std::move(matching));
    return S_OK;
  }

 protected:
  const IID& interfaceId() const override { return sapi::kTokenCategoryInterface; }
};

class FakeVoice final : public Counted<sapi::Voice> {
 public:
  using Counted::Counted;
  HRESULT STDMETHODCALLTYPE SetVoice(sapi::ObjectToken* token) override {
    std::lock_guard lock(speech_.mu);
    if (FAILED(speech_.chooseVoice)) return speech_.chooseVoice;
    speech_.chosen = static_cast<FakeToken*>(token)->language;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Speak(LPCWSTR text, DWORD flags, ULONG*) override {
    std::lock_guard lock(speech_.mu);
    speech_.spoken.push_back({text == nullptr ? std::string() : os::narrow(text), flags});
    if (FAILED(speech_.speak)) return speech_.speak;
    if ((flags & sapi::kPurgeBeforeSpeak) != 0) speech_.busy = false;
    if (text != nullptr && *text != L'\0') speech_.busy = speech_.lasting;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WaitUntilDone(ULONG) override {
    std::lock_guard lock(speech_.mu);
    return speech_.busy ? S_FALSE : S_OK;
  }

 protected:
  const IID& interfaceId() const override { return sapi::kVoiceInterface; }
};

// Makes `Made` objects for COM, or fails as the stand-in is told to.
template <class Made>
class Factory final : public IClassFactory {
 public:
  Factory(FakeSpeech& speech, HRESULT FakeSpeech::*failure) : speech_(speech), failure_(failure) {}
  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;
  virtual ~Factory() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != __uuidof(IUnknown) && iid != __uuidof(IClassFactory)) return E_NOINTERFACE;
    *out = this;
    return S_OK;
  }
  // Lives on the test's stack: COM's references need no counting.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (failure_ != nullptr) {
      std::lock_guard lock(speech_.mu);
      if (FAILED(speech_.*failure_)) return speech_.*failure_;
    }
    auto* made = new Made(speech_);
    const HRESULT hr = made->QueryInterface(iid, out);
    made->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  FakeSpeech& speech_;
  HRESULT FakeSpeech::*failure_;
};

// `factory` answers for `cls` in this process until the end of the scope.
class Registration {
 public:
  Registration(const CLSID& cls, IClassFactory& factory) {
    const HRESULT hr = ::CoRegisterClassObject(cls, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { ::CoRevokeClassObject(cookie_); }

 private:
  DWORD cookie_ = 0;
};

// The test's thread in the process's multithreaded apartment, which the voice's thread joins.
class Apartment {
 public:
  Apartment() { ::CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() { ::CoUninitialize(); }
};

class SapiVoiceTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(speech.alive, 0) << "the voice left COM objects behind"; }

  Result<std::unique_ptr<Voice>> open(std::uint16_t systemLanguage) {
    return openSapiVoice(systemLanguage, [this](const Error& e) {
      std::lock_guard lock(speech.mu);
      failures.push_back(e.message());
    });
  }

  void expectSaid(const std::vector<Spoken>& expected) {
    testing::eventually([&] { return speech.said().size() >= expected.size(); });
    EXPECT_EQ(speech.said(), expected);
  }

  std::vector<std::string> failuresTold() {
    std::lock_guard lock(speech.mu);
    return failures;
  }

  Apartment apartment_;  // first: it outlives the registrations
  FakeSpeech speech;
  std::vector<std::string> failures;  // guarded by speech.mu

 private:
  Factory<FakeVoice> voices_{speech, &FakeSpeech::makeVoice};
  Factory<FakeCategory> categories_{speech, nullptr};
  Registration voiceClass_{sapi::kVoiceClass, voices_};
  Registration categoryClass_{sapi::kTokenCategoryClass, categories_};
};

TEST_F(SapiVoiceTest, SaysEachTextWithoutWaitingAndCutsOffWhatIsStillSaid) {
  speech.languages = {0x0409, 0x0804};
  speech.lasting = true;
  {
    Result<std::unique_ptr<Voice>> voice = open(0x0804);
    ASSERT_TRUE(voice) << voice.error().message();
    SoundFeedback feedback({.cues = false, .readBack = true}, nullptr, voice->get());

    feedback.written("张三", "95");
    expectSaid({{"张三，九十五", kCutAndSay}});
    testing::eventually([&] { return feedback.audible(); });  // the microphone's sound is not taken for speech
    // A question cuts off the read-back of the write before.
    feedback.waiting("张三");
    expectSaid({{"张三，九十五", kCutAndSay}, {"张三，请选择", kCutAndSay}});
    feedback.interrupt();  // the teacher's next utterance was recognised
    expectSaid({{"张三，九十五", kCutAndSay}, {"张三，请选择", kCutAndSay}, {"", kOnlyCut}});
    testing::eventually([&] { return !feedback.audible(); });
    feedback.written("李四", "");  // symbol mode: the name alone
    expectSaid({{"张三，九十五", kCutAndSay}, {"张三，请选择", kCutAndSay}, {"", kOnlyCut}, {"李四", kCutAndSay}});
  }
  // Closing the voice cuts off what it still says.
  EXPECT_EQ(speech.said().back(), (Spoken{"", kOnlyCut}));
  std::lock_guard lock(speech.mu);
  EXPECT_EQ(speech.asked, std::vector<std::string>{"Language=804"});
  EXPECT_EQ(speech.chosen, 0x0804);
  EXPECT_TRUE(failures.empty());
}

TEST_F(SapiVoiceTest, CountsAsSpeakingUntilTheEchoOfItsLastWordsHasDied) {
  speech.languages = {0x0804};
  speech.lasting = true;
  Result<std::unique_ptr<Voice>> voice = open(0x0804);
  ASSERT_TRUE(voice) << voice.error().message();
  (*voice)->say("张三，九十五");
  testing::eventually([&] { return (*voice)->speaking() && !speech.said().empty(); });
  const auto finished = std::chrono::steady_clock::now();
  speech.finish();
  testing::eventually([&] { return !(*voice)->speaking(); });
  EXPECT_GE(std::chrono::steady_clock::now() - finished, kEchoTail);
}

TEST_F(SapiVoiceTest, TakesTheVoiceOfTheSystemsChineseElseOneOfChinaForAnyOtherLanguage) {
  const struct {
    const char* system;
    std::uint16_t language;
    std::vector<std::uint16_t> installed;
    std::vector<std::string> asked;
    std::uint16_t chosen;
  } cases[] = {
      {"Chinese (China)", 0x0804, {0x0409, 0x0804, 0x0404}, {"Language=804"}, 0x0804},
      {"Chinese (Taiwan)", 0x0404, {0x0804, 0x0404}, {"Language=404"}, 0x0404},
      {"Chinese (Hong Kong)", 0x0C04, {0x0804, 0x0C04}, {"Language=C04"}, 0x0C04},
      {"Chinese (Taiwan) without its voice", 0x0404, {0x0409, 0x0804}, {"Language=404", "Language=804"}, 0x0804},
      {"English", 0x0409, {0x0409, 0x0804}, {"Language=804"}, 0x0804},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    {
      std::lock_guard lock(speech.mu);
      speech.languages = c.installed;
      speech.asked.clear();
      speech.chosen.reset();
    }
    Result<std::unique_ptr<Voice>> voice = open(c.language);
    ASSERT_TRUE(voice) << voice.error().message();
    std::lock_guard lock(speech.mu);
    EXPECT_EQ(speech.asked, c.asked);
    EXPECT_EQ(speech.chosen, c.chosen);
  }
}

TEST_F(SapiVoiceTest, AVoiceThatCannotBeHadSaysWhy) {
  const struct {
    const char* what;
    std::vector<std::uint16_t> installed;
    HRESULT FakeSpeech::*failing;
    HRESULT answer;
    std::string message;
  } cases[] = {
      {"no speech synthesis",
       {0x0804},
       &FakeSpeech::makeVoice,
       REGDB_E_CLASSNOTREG,
       "系统没有可用的语音合成（SAPI，0x80040154）"},
      {"no voices at all",
       {},
       &FakeSpeech::listVoices,
       static_cast<HRESULT>(0x8004503A),
       "无法列出系统的语音（SAPI，0x8004503A）"},
      {"no Chinese voice", {0x0409, 0x0411}, nullptr, S_OK, "系统没有中文语音，可在 Windows 设置的“语音”中添加"},
      {"a voice refused",
       {0x0804},
       &FakeSpeech::chooseVoice,
       E_ACCESSDENIED,
       "无法选用系统的中文语音（SAPI，0x80070005）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(speech.mu);
      speech.makeVoice = speech.listVoices = speech.chooseVoice = S_OK;
      speech.languages = c.installed;
      if (c.failing != nullptr) speech.*c.failing = c.answer;
    }
    const Result<std::unique_ptr<Voice>> voice = open(0x0804);
    ASSERT_FALSE(voice);
    EXPECT_EQ(voice.error().message(), c.message);
  }
  EXPECT_TRUE(failuresTold().empty());  // said by the opening, not told again
}

TEST_F(SapiVoiceTest, AVoiceThatFailsToSpeakIsToldOnceAndSaysNothingMore) {
  speech.languages = {0x0804};
  Result<std::unique_ptr<Voice>> voice = open(0x0804);
  ASSERT_TRUE(voice) << voice.error().message();
  {
    std::lock_guard lock(speech.mu);
    speech.speak = E_FAIL;
    speech.busy = true;
  }
  (*voice)->say("张三，九十五");
  testing::eventually([&] { return !failuresTold().empty(); });
  (*voice)->say("李四，八十一");
  (*voice)->stop();
  EXPECT_FALSE((*voice)->speaking());  // the microphone is not ignored for a voice that is gone
  voice->reset();
  EXPECT_EQ(speech.said(), (std::vector<Spoken>{{"张三，九十五", kCutAndSay}}));
  EXPECT_EQ(failuresTold(), std::vector<std::string>{"系统语音合成出错（SAPI，0x80004005）"});
}

bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The system's own speech synthesis, through the same declarations. Wine 8
// makes its objects and lists a voice but refuses to select it (and crashes
// when its voice speaks): there, this checks that the program's class ids and
// tables are those of a real implementation and that the refusal is said.
TEST(SystemSapiVoice, SpeaksWithoutHoldingTheCallerAndStops) {
  Apartment apartment;
  Result<std::unique_ptr<Voice>> voice = openSapiVoice(::GetUserDefaultUILanguage(), {});
  if (underWine()) {
    ASSERT_FALSE(voice) << "Wine's voice can be selected now: let this test speak with it";
    EXPECT_EQ(voice.error().message().rfind("无法选用系统的中文语音（SAPI，", 0), 0) << voice.error().message();
    GTEST_SKIP() << "Wine's speech synthesis cannot speak: " << voice.error().message();
  }
  if (!voice && voice.error().message().starts_with("系统没有中文语音")) GTEST_SKIP() << voice.error().message();
  ASSERT_TRUE(voice) << voice.error().message();
  const auto before = std::chrono::steady_clock::now();
  (*voice)->say("张三，九十五");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
  testing::eventually([&] { return !(*voice)->speaking(); });
  (*voice)->say("张三，九十五。李四，八十一。王五，七十。");
  (*voice)->stop();
  testing::eventually([&] { return !(*voice)->speaking(); }, std::chrono::seconds(2));
}

}  // namespace
}  // namespace quorvel
