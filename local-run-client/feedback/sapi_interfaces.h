#pragma once
// The parts of the system's speech synthesis (SAPI 5) this program calls,
// declared from their documented method order. A table is declared up to the
// last method called; the slots before it that the program never calls keep
// their place and answer E_NOTIMPL, so a stand-in need not fill them.
#include <objbase.h>
#include <windows.h>

namespace quorvel::sapi {

// {96749377-3391-11D2-9EE3-00C04F797396}
inline constexpr CLSID kVoiceClass = {0x96749377, 0x3391, 0x11D2, {0x9E, 0xE3, 0x00, 0xC0, 0x4F, 0x79, 0x73, 0x96}};
// {6C44DF74-72B9-4992-A1EC-EF996E0422D4}
inline constexpr IID kVoiceInterface = {0x6C44DF74, 0x72B9, 0x4992, {0xA1, 0xEC, 0xEF, 0x99, 0x6E, 0x04, 0x22, 0xD4}};
// {A910187F-0C7A-45AC-92CC-59EDAFB77B53}
inline constexpr CLSID kTokenCategoryClass = {
    0xA910187F, 0x0C7A, 0x45AC, {0x92, 0xCC, 0x59, 0xED, 0xAF, 0xB7, 0x7B, 0x53}};
// {2D3D3845-39AF-4850-BBF9-40B49780011D}
inline constexpr IID kTokenCategoryInterface = {
    0x2D3D3845, 0x39AF, 0x4850, {0xBB, 0xF9, 0x40, 0xB4, 0x97, 0x80, 0x01, 0x1D}};

// Where the installed voices are listed.
inline constexpr const wchar_t* kVoicesCategory = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices";

// Speak's flags.
inline constexpr DWORD kSpeakAsync = 1;        // returns at once; the voice speaks on its own thread
inline constexpr DWORD kPurgeBeforeSpeak = 2;  // drops what is still being said or waits to be
inline constexpr DWORD kIsNotXml = 0x10;       // the text is said as it stands, "<" and all

// What every object answers first. Objects are released, never deleted.
struct Unknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~Unknown() = default;
};

// A voice installed on the system; the program only hands it on.
struct ObjectToken : Unknown {
 protected:
  ~ObjectToken() = default;
};

// A list of tokens.
struct TokenEnum : Unknown {
  // S_FALSE when fewer than `count` were left.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, ObjectToken** tokens, ULONG* fetched) = 0;

 protected:
  ~TokenEnum() = default;
};

// The tokens of one kind (voices, recognisers ...); a data key first, then its own methods.
struct TokenCategory : Unknown {
  virtual HRESULT STDMETHODCALLTYPE SetData(LPCWSTR, ULONG, const BYTE*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetData(LPCWSTR, ULONG*, BYTE*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetStringValue(LPCWSTR, LPCWSTR) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetStringValue(LPCWSTR, LPWSTR*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetDWORD(LPCWSTR, DWORD) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetDWORD(LPCWSTR, DWORD*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE OpenKey(LPCWSTR, void**) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE CreateKey(LPCWSTR, void**) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE DeleteKey(LPCWSTR) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE DeleteValue(LPCWSTR) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE EnumKeys(ULONG, LPWSTR*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE EnumValues(ULONG, LPWSTR*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetId(LPCWSTR category, BOOL createIfMissing) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetDataKey(int, void**) { return E_NOTIMPL; }
  // The tokens that have every attribute of `required` ("Language=804"), best matches of `optional` first.
  virtual HRESULT STDMETHODCALLTYPE EnumTokens(LPCWSTR required, LPCWSTR optional, TokenEnum** tokens) = 0;

 protected:
  ~TokenCategory() = default;
};

// The voice: its events first (notify source, event source), then its own methods.
struct Voice : Unknown {
  virtual HRESULT STDMETHODCALLTYPE SetNotifySink(void*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetNotifyWindowMessage(HWND, UINT, WPARAM, LPARAM) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetNotifyCallbackFunction(void*, WPARAM, LPARAM) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetNotifyCallbackInterface(void*, WPARAM, LPARAM) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetNotifyWin32Event() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE WaitForNotifyEvent(DWORD) { return E_NOTIMPL; }
  virtual HANDLE STDMETHODCALLTYPE GetNotifyEventHandle() { return nullptr; }
  virtual HRESULT STDMETHODCALLTYPE SetInterest(ULONGLONG, ULONGLONG) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetEvents(ULONG, void*, ULONG*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetInfo(void*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetOutput(IUnknown*, BOOL) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetOutputObjectToken(void**) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetOutputStream(void**) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE Pause() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE Resume() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetVoice(ObjectToken* voice) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVoice(ObjectToken**) { return E_NOTIMPL; }
  // With kPurgeBeforeSpeak and no text: only stops what is being said.
  virtual HRESULT STDMETHODCALLTYPE Speak(LPCWSTR text, DWORD flags, ULONG* streamNumber) = 0;
  virtual HRESULT STDMETHODCALLTYPE SpeakStream(IUnknown*, DWORD, ULONG*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetStatus(void*, LPWSTR*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE Skip(LPCWSTR, long, ULONG*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetPriority(int) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetPriority(int*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetAlertBoundary(int) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetAlertBoundary(int*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetRate(long) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetRate(long*) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE SetVolume(USHORT) { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE GetVolume(USHORT*) { return E_NOTIMPL; }
  // S_OK once everything queued was said, S_FALSE while still speaking after `ms`.
  virtual HRESULT STDMETHODCALLTYPE WaitUntilDone(ULONG ms) = 0;

 protected:
  ~Voice() = default;
};

}  // namespace quorvel::sapi
