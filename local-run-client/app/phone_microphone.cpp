// App's phone microphone: its server, started on the first call, and its status.
#include <fmt/format.h>

#include "app/app.h"

namespace quorvel {

PhoneMicInfo App::GetPhoneMicInfo() {
  // Held through creation and start, so two calls at once cannot each start a server.
  std::lock_guard lock(phoneMicMu);
  if (!phoneMic) {
    auto server = std::make_unique<PhoneMicServer>(deps.phoneMic);
    server->SetOnEvent([this](bool connected, const std::string& peer) {
      if (connected) {
        emitLog(fmt::format("手机已连接（{}）", phoneAddress(peer)), "success");
      } else {
        emitLog(fmt::format("手机连接已断开（{}）", phoneAddress(peer)), "error");
      }
    });
    if (Status st = server->Start(deps.appDir()); !st) {
      // Not kept: the next call tries again.
      server->SetOnEvent(nullptr);
      PhoneMicInfo failed;
      failed.Message = st.error().message();
      return failed;
    }
    // Kept only once Start has succeeded, so the Info call below never asks a server that failed
    // to start.
    phoneMic = std::move(server);
  }
  const PhoneMicServerInfo s = phoneMic->Info();
  PhoneMicInfo info;
  info.Running = s.running;
  info.Connected = s.connected;
  info.URL = s.url;
  info.Device = phoneAddress(s.peer);
  info.LANIPs = deps.phoneMic.lanIPs();
  info.Message = s.message;
  return info;
}

// Does nothing when no server is kept; after the reset, GetPhoneMicInfo starts a new one.
void App::stopPhoneMic() {
  std::lock_guard lock(phoneMicMu);
  if (!phoneMic) return;
  // Removed before Close, so a disconnect that the closing causes is not logged.
  phoneMic->SetOnEvent(nullptr);
  phoneMic->Close();
  phoneMic.reset();
}

}  // namespace quorvel
