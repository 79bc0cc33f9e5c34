// Windows: the system's speech synthesis (SAPI 5), asynchronous, with the
// voice the system is set to. Its COM interface is declared here from its
// documented method order; only the calls used are given their parameters.
#include <objbase.h>
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>

#include "feedback/voice.h"
#include "platform/os/windows_support.h"

namespace quorvel {
namespace {

// {96749377-3391-11D2-9EE3-00C04F797396}
constexpr CLSID kSpVoiceClass = {0x96749377, 0x3391, 0x11D2, {0x9E, 0xE3, 0x00, 0xC0, 0x4F, 0x79, 0x73, 0x96}};
// {6C44DF74-72B9-4992-A1EC-EF996E0422D4}
constexpr IID kSpVoiceInterface = {0x6C44DF74, 0x72B9, 0x4992, {0xA1, 0xEC, 0xEF, 0x99, 0x6E, 0x04, 0x22, 0xD4}};

constexpr DWORD kSpeakAsync = 1;
constexpr DWORD kPurgeBeforeSpeak = 2;
constexpr DWORD kIsNotXml = 0x10;

// The voice's table of methods: IUnknown (3), notify source (7), event source (3), then the voice's own.
struct SpVoice {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotifySink(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotifyWindowMessage(HWND, UINT, WPARAM, LPARAM) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotifyCallbackFunction(void*, WPARAM, LPARAM) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotifyCallbackInterface(void*, WPARAM, LPARAM) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotifyWin32Event() = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForNotifyEvent(DWORD) = 0;
  virtual HANDLE STDMETHODCALLTYPE GetNotifyEventHandle() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInterest(ULONGLONG, ULONGLONG) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEvents(ULONG, void*, ULONG*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInfo(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutput(IUnknown*, BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputObjectToken(void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStream(void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVoice(void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVoice(void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE Speak(LPCWSTR text, DWORD flags, ULONG* streamNumber) = 0;
  virtual HRESULT STDMETHODCALLTYPE SpeakStream(IUnknown*, DWORD, ULONG*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(void*, LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(LPCWSTR, long, ULONG*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPriority(int) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPriority(int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAlertBoundary(int) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAlertBoundary(int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRate(long) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRate(long*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVolume(USHORT) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVolume(USHORT*) = 0;
  // S_OK once everything queued was said, S_FALSE while still speaking after `ms`.
  virtual HRESULT STDMETHODCALLTYPE WaitUntilDone(ULONG ms) = 0;

 protected:
  ~SpVoice() = default;  // released, never deleted
};

constexpr auto kPoll = std::chrono::milliseconds(50);

// The voice lives on a thread of its own (COM, multithreaded), which says
// the newest text asked for and notes whether the voice still speaks.
class SapiVoice final : public Voice {
 public:
  static Result<std::unique_ptr<Voice>> open() {
    std::unique_ptr<SapiVoice> v(new SapiVoice);
    std::unique_lock lock(v->mu_);
    v->ready_.wait(lock, [&] { return v->opened_.has_value(); });
    if (!*v->opened_) return std::unexpected(v->opened_->error());
    lock.unlock();
    return std::unique_ptr<Voice>(std::move(v));
  }

  ~SapiVoice() override {
    worker_.request_stop();
    wake_.notify_all();
  }

  void say(std::string text) override { post(std::move(text)); }
  void stop() override { post(std::string()); }
  bool speaking() const override {
    std::lock_guard lock(mu_);
    return next_.has_value() || speaking_;
  }

 private:
  SapiVoice() : worker_([this](std::stop_token s) { run(s); }) {}

  void post(std::string text) {
    {
      std::lock_guard lock(mu_);
      next_ = std::move(text);
    }
    wake_.notify_all();
  }

  void run(std::stop_token stop) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SpVoice* voice = nullptr;
    HRESULT made = FAILED(com) ? com
                               : ::CoCreateInstance(kSpVoiceClass, nullptr, CLSCTX_ALL, kSpVoiceInterface,
                                                    reinterpret_cast<void**>(&voice));
    {
      std::lock_guard lock(mu_);
      if (FAILED(made)) {
        opened_ = failf("系统没有可用的语音合成（SAPI，0x{:08X}）", static_cast<unsigned>(made));
      } else {
        opened_ = Status{};
      }
    }
    ready_.notify_all();
    if (voice != nullptr) {
      std::unique_lock lock(mu_);
      while (!stop.stop_requested()) {
        wake_.wait_for(lock, stop, kPoll, [this] { return next_.has_value(); });
        std::optional<std::string> text = std::exchange(next_, std::nullopt);
        lock.unlock();
        if (text) {
          // Empty: only the purge, which stops what is being said.
          const std::wstring wide = os::widen(*text);
          voice->Speak(wide.c_str(), kSpeakAsync | kPurgeBeforeSpeak | kIsNotXml, nullptr);
        }
        const bool still = voice->WaitUntilDone(0) == S_FALSE;
        lock.lock();
        speaking_ = still;
      }
      lock.unlock();
      voice->Speak(L"", kSpeakAsync | kPurgeBeforeSpeak, nullptr);
      voice->Release();
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
  }

  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::condition_variable ready_;
  std::optional<Status> opened_;     // guarded by mu_: set once the voice was made, or failed
  std::optional<std::string> next_;  // guarded by mu_
  bool speaking_ = false;            // guarded by mu_
  std::jthread worker_;              // last: started once the rest is there
};

}  // namespace

Result<std::unique_ptr<Voice>> openSystemVoice(SoundOutput&) { return SapiVoice::open(); }

}  // namespace quorvel
