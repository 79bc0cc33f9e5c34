#include "phone_mic/phone_mic.h"

namespace quorvel {

json::Value toJson(const PhoneMicInfo& info) {
  json::Value v = json::Value::object();
  v["enabled"] = info.Enabled;
  v["running"] = info.Running;
  v["connected"] = info.Connected;
  v["url"] = info.URL;
  v["device"] = info.Device;
  v["lanIPs"] = info.LANIPs.empty() ? json::Value(nullptr) : json::Value(info.LANIPs);
  v["message"] = info.Message;
  return v;
}

std::string phoneAddress(std::string_view peer) {
  // The port tells the teacher nothing; the server writes it after the last colon.
  return std::string(peer.substr(0, peer.rfind(':')));
}

}  // namespace quorvel
