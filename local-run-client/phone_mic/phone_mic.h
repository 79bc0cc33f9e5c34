#pragma once
// The phone microphone: an HTTPS server on the local network that hands a phone
// its page and receives the phone's audio over a WebSocket into a PhoneMicSource.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "phone_mic/phone_mic_assets.h"
#include "phone_mic/phone_mic_lan_ips.h"
#include "phone_mic/phone_mic_source.h"
#include "utils/error.h"
#include "utils/json.h"

namespace quorvel {

inline constexpr std::uint16_t kPhoneMicFirstPort = 8463;
inline constexpr int kPhoneMicPortCount = 10;
inline constexpr std::size_t kPhoneMicMaxMessage = 65'536;
// Far below the usual limit of 1,024 descriptors, so that a flood of
// connections cannot take the program's last ones.
inline constexpr std::size_t kPhoneMicMaxConnections = 256;
inline constexpr std::string_view kNoLANIPMessage = "未找到本机局域网 IP，请确认电脑已连接 Wi-Fi 或网线";

// How the server watches a phone connection: a ping every `ping`, each write
// given `pingWrite`, and the connection dropped when no pong came for `read`.
// Before that, a connection must finish its TLS handshake (and a WebSocket its
// upgrade) within `handshake`, and each HTTP request must arrive and its answer
// leave within `request`, so that nobody holds a connection by saying nothing.
struct PhoneMicTimings {
  std::chrono::milliseconds ping{5000};
  std::chrono::milliseconds pingWrite{3000};
  std::chrono::milliseconds read{15000};
  std::chrono::milliseconds handshake{10000};
  std::chrono::milliseconds request{10000};
};

struct PhoneMicServerOptions {
  std::function<std::vector<std::string>()> lanIPs = [] { return getLANIPs(); };
  // The ports tried are firstPort and the nine after it.
  std::uint16_t firstPort = kPhoneMicFirstPort;
  PhoneMicAssets assets = embeddedPhoneMicAssets();
  PhoneMicTimings timings;
  // Connections held at once; at the cap the oldest one without the token makes room.
  std::size_t maxConnections = kPhoneMicMaxConnections;
};

// A consistent snapshot of the server's state.
struct PhoneMicServerInfo {
  bool running = false;
  bool connected = false;
  std::string url;
  std::string peer;
  std::string message;
};

// The phone microphone's status as the front end sees it.
struct PhoneMicInfo {
  bool Enabled = true;
  bool Running = false;
  bool Connected = false;
  std::string URL;
  std::string Device;
  std::vector<std::string> LANIPs;  // written as null when empty
  std::string Message;
};
json::Value toJson(const PhoneMicInfo& info);
// The phone as a teacher reads it: "10.77.0.1" of the peer "10.77.0.1:53122".
std::string phoneAddress(std::string_view peer);

class PhoneMicServer {
 public:
  using OnEvent = std::function<void(bool connected, const std::string& peer)>;

  explicit PhoneMicServer(PhoneMicServerOptions options = {});
  ~PhoneMicServer();
  PhoneMicServer(const PhoneMicServer&) = delete;
  PhoneMicServer& operator=(const PhoneMicServer&) = delete;

  // Starts serving with the certificate files in `folder`; succeeds at once
  // when already running. On failure `message` says why.
  Status Start(const std::filesystem::path& folder);
  // Stops serving and drops the phone without reporting its disconnection.
  // Never call it from `onEvent`.
  void Close();
  std::shared_ptr<PhoneMicSource> Source() const;
  // Called on the server's thread when a phone connects or disconnects.
  void SetOnEvent(OnEvent onEvent);
  PhoneMicServerInfo Info() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
};

}  // namespace quorvel
