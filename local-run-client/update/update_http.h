#pragma once
// HTTP for the update: one GET of a JSON document, and file downloads through
// one client kept for the whole process. Only HTTPS, redirects included; the
// tests may allow plain HTTP to loopback addresses.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace quorvel {

struct HttpSettings {
  // A PEM bundle of certificate authorities to trust instead of the system's;
  // empty for the system's.
  std::string caFile;
  // Plain HTTP to loopback addresses, for tests only: the product never sets it,
  // so that no server can send the program to whatever listens on this machine.
  bool allowLoopbackHttp = false;
  // A download whose server sends nothing for this long is abandoned.
  std::chrono::milliseconds stallLimit{30000};
  // So is one that brings less than minRate bytes a second on average over
  // rateWindow: a server that drips a byte now and then never stalls.
  std::int64_t minRate = 1024;
  std::chrono::milliseconds rateWindow{60000};
};

inline constexpr std::size_t kManifestMaxBytes = 1048576;
inline constexpr std::size_t kSnapshotMaxBytes = 8388608;

// One GET of a JSON document with a cache breaker, "Cache-Control: no-cache",
// 15 s for the whole exchange, at most 10 redirects and gzip. Reads at most
// `maxBytes` of the body; the rest is not read, so an oversized document fails
// to parse.
Result<std::string> fetchUpdateJSON(const HttpSettings& settings, std::string_view url, std::size_t maxBytes);

// The client for file downloads: 15 s to connect and to finish the TLS
// handshake, 30 s for the response headers, then the settings' stall limit
// between body bytes and their least rate; idle connections closed after 60 s,
// at most 10 redirects. The caller bounds the size and the time of the whole
// transfer.
class DownloadClient {
 public:
  struct Handlers {
    // Called once with the final status before any body byte (or after an empty body).
    std::function<Status(long status)> onStart;
    std::function<Status(std::string_view block)> onData;
  };

  explicit DownloadClient(HttpSettings settings);
  ~DownloadClient();
  DownloadClient(const DownloadClient&) = delete;
  DownloadClient& operator=(const DownloadClient&) = delete;
  const HttpSettings& settings() const { return settings_; }

  // GETs `url`, from byte `rangeFrom` on when it is above 0 (then without
  // content coding; otherwise gzip is offered and decoded). A handler's error
  // ends the transfer and is returned as is; other failures carry the
  // transport's reason. A stop request, or `deadline` passing, ends the
  // transfer too.
  Status get(std::string_view url, std::int64_t rangeFrom, const Handlers& handlers, std::stop_token stop,
             std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

 private:
  HttpSettings settings_;
  std::mutex mu_;  // one transfer at a time on the kept handle
  void* handle_ = nullptr;
};

// "90 秒", "60 分钟": a limit as a teacher reads it.
std::string describeDuration(std::chrono::milliseconds d);

// Refuses addresses that are not HTTPS, except plain HTTP to a loopback host
// when the settings allow it.
Status checkUpdateURL(const HttpSettings& settings, std::string_view url);

}  // namespace quorvel
