// Windows: the system's speech synthesis (SAPI 5), asynchronous, with a
// voice that can say Chinese.
#include "feedback/sapi_voice.h"

#include <condition_variable>
#include <optional>
#include <thread>
#include <vector>

#include "feedback/sapi_interfaces.h"
#include "platform/os/windows_support.h"

namespace quorvel {
namespace {

template <class T>
struct Releaser {
  void operator()(T* object) const { object->Release(); }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser<T>>;

template <class T>
HRESULT create(const CLSID& cls, const IID& iid, Owned<T>& made) {
  T* object = nullptr;
  const HRESULT hr = ::CoCreateInstance(cls, nullptr, CLSCTX_ALL, iid, reinterpret_cast<void**>(&object));
  made.reset(SUCCEEDED(hr) ? object : nullptr);
  return hr;
}

std::string codeText(HRESULT hr) { return fmt::format("0x{:08X}", static_cast<unsigned>(hr)); }

constexpr std::uint16_t kChineseInChina = 0x0804;

// The languages whose voice may say the read-back, the one wanted first.
std::vector<std::uint16_t> readBackLanguages(std::uint16_t systemLanguage) {
  constexpr std::uint16_t kPrimaryMask = 0x03FF;
  constexpr std::uint16_t kChinese = 0x04;
  if ((systemLanguage & kPrimaryMask) == kChinese && systemLanguage != kChineseInChina) {
    return {systemLanguage, kChineseInChina};
  }
  return {kChineseInChina};
}

// The installed voice of the first of `languages` the system has one for.
Result<Owned<sapi::ObjectToken>> findVoice(const std::vector<std::uint16_t>& languages) {
  Owned<sapi::TokenCategory> voices;
  HRESULT hr = create(sapi::kTokenCategoryClass, sapi::kTokenCategoryInterface, voices);
  if (SUCCEEDED(hr)) hr = voices->SetId(sapi::kVoicesCategory, FALSE);
  for (auto language = languages.begin(); SUCCEEDED(hr) && language != languages.end(); ++language) {
    const std::wstring required = os::widen(fmt::format("Language={:X}", *language));
    sapi::TokenEnum* listed = nullptr;
    hr = voices->EnumTokens(required.c_str(), nullptr, &listed);
    const Owned<sapi::TokenEnum> tokens(listed);
    sapi::ObjectToken* token = nullptr;
    ULONG fetched = 0;
    if (SUCCEEDED(hr) && tokens && tokens->Next(1, &token, &fetched) == S_OK && fetched == 1 && token != nullptr) {
      return Owned<sapi::ObjectToken>(token);
    }
  }
  if (FAILED(hr)) return failf("无法列出系统的语音（SAPI，{}）", codeText(hr));
  return fail("系统没有中文语音，可在 Windows 设置的“语音”中添加");
}

Result<Owned<sapi::Voice>> openVoice(std::uint16_t systemLanguage) {
  Owned<sapi::Voice> voice;
  if (const HRESULT hr = create(sapi::kVoiceClass, sapi::kVoiceInterface, voice); FAILED(hr)) {
    return failf("系统没有可用的语音合成（SAPI，{}）", codeText(hr));
  }
  Result<Owned<sapi::ObjectToken>> token = findVoice(readBackLanguages(systemLanguage));
  if (!token) return propagate(token);
  if (const HRESULT hr = voice->SetVoice(token->get()); FAILED(hr)) {
    return failf("无法选用系统的中文语音（SAPI，{}）", codeText(hr));
  }
  return voice;
}

constexpr auto kPoll = std::chrono::milliseconds(50);

// The voice lives on a thread of its own (COM, multithreaded), which says
// the newest text asked for and notes whether the voice still speaks. A voice
// that fails is told once and says nothing more.
class SapiVoice final : public Voice {
 public:
  static Result<std::unique_ptr<Voice>> open(std::uint16_t systemLanguage, VoiceFailed onFailed) {
    std::unique_ptr<SapiVoice> v(new SapiVoice(systemLanguage, std::move(onFailed)));
    std::optional<Status> opened;
    {
      std::unique_lock lock(v->mu_);
      v->ready_.wait(lock, [&] { return v->opened_.has_value(); });
      opened = v->opened_;
    }
    if (opened && !*opened) return propagate(*opened);
    return std::unique_ptr<Voice>(std::move(v));
  }

  ~SapiVoice() override {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  void say(std::string text) override { post(std::move(text)); }
  // Only the purge, which stops what is being said.
  void stop() override { post(std::string()); }
  bool speaking() const override {
    std::lock_guard lock(mu_);
    return next_.has_value() || speaking_ || std::chrono::steady_clock::now() < echoEnd_;
  }

 private:
  SapiVoice(std::uint16_t systemLanguage, VoiceFailed onFailed)
      : onFailed_(std::move(onFailed)), worker_([this, systemLanguage] { run(systemLanguage); }) {}

  void post(std::string text) {
    {
      std::lock_guard lock(mu_);
      if (broken_) return;
      next_ = std::move(text);
    }
    wake_.notify_all();
  }

  void run(std::uint16_t systemLanguage) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      Result<Owned<sapi::Voice>> voice =
          FAILED(com) ? failf("系统没有可用的语音合成（COM，{}）", codeText(com)) : openVoice(systemLanguage);
      {
        std::lock_guard lock(mu_);
        opened_ = voice ? Status{} : Status(propagate(voice));
      }
      ready_.notify_all();
      if (voice) speakUntilClosed(**voice);
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
  }

  void speakUntilClosed(sapi::Voice& voice) {
    HRESULT said = S_OK;
    std::unique_lock lock(mu_);
    while (!closing_ && SUCCEEDED(said)) {
      wake_.wait_for(lock, kPoll, [this] { return next_.has_value() || closing_; });
      std::optional<std::string> text = std::exchange(next_, std::nullopt);
      lock.unlock();
      if (text) said = hand(voice, *text);
      const bool still = SUCCEEDED(said) && voice.WaitUntilDone(0) == S_FALSE;
      lock.lock();
      if (text && text->empty()) {
        echoEnd_ = {};  // cut off for the teacher, who speaks now
      } else if ((speaking_ || text) && !still && SUCCEEDED(said)) {
        echoEnd_ = std::chrono::steady_clock::now() + kEchoTail;
      }
      speaking_ = still;
      broken_ = FAILED(said);
      if (broken_) next_.reset();
    }
    lock.unlock();
    if (FAILED(said)) {
      if (onFailed_) onFailed_(Error(fmt::format("系统语音合成出错（SAPI，{}）", codeText(said))));
    } else {
      hand(voice, std::string());
    }
  }

  // Cuts off what is being said and says `text` (empty: only the cut).
  static HRESULT hand(sapi::Voice& voice, const std::string& text) {
    constexpr DWORD kCut = sapi::kSpeakAsync | sapi::kPurgeBeforeSpeak;
    if (text.empty()) return voice.Speak(nullptr, kCut, nullptr);
    return voice.Speak(os::widen(text).c_str(), kCut | sapi::kIsNotXml, nullptr);
  }

  const VoiceFailed onFailed_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable ready_;
  std::optional<Status> opened_;                     // guarded by mu_: set once the voice was made, or failed
  std::optional<std::string> next_;                  // guarded by mu_
  bool speaking_ = false;                            // guarded by mu_
  std::chrono::steady_clock::time_point echoEnd_{};  // guarded by mu_
  bool broken_ = false;                              // guarded by mu_: the voice failed and is gone
  bool closing_ = false;                             // guarded by mu_
  // Last: started once the rest is there. Not stopped through a stop token:
  // with MinGW's, a stop asked for while the thread wakes up can hang both.
  std::thread worker_;
};

}  // namespace

Result<std::unique_ptr<Voice>> openSapiVoice(std::uint16_t systemLanguage, VoiceFailed onFailed) {
  return SapiVoice::open(systemLanguage, std::move(onFailed));
}

Result<std::unique_ptr<Voice>> openSystemVoice(SoundOutput&, VoiceFailed onFailed) {
  return openSapiVoice(::GetUserDefaultUILanguage(), std::move(onFailed));
}

}  // namespace quorvel
