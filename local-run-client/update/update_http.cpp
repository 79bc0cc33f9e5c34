/*
 * Runs the update's HTTP transfers on libcurl, with one TransferState on the stack for each
 * transfer, reached by curl's callbacks through raw pointers. checkPeer judges the connection
 * before each request, onHeaderLine marks the end of the headers, and onProgress applies the time
 * and rate limits; a callback that ends the transfer leaves its reason in the state, where
 * transportError finds it. fetchUpdateJSON uses a fresh handle and checks the address first, while
 * DownloadClient::get keeps one handle under a mutex and leaves the address to curl's protocol
 * list and checkPeer.
 */
#include "update/update_http.h"

#include <curl/curl.h>

#include <chrono>
#include <ctime>
#include <optional>

#include "update/http_failure.h"
#include "utils/log.h"
#include "utils/white_space.h"

namespace quorvel {
namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long kMaxRedirects = 10;

// Both ways into this code, fetchUpdateJSON and the DownloadClient constructor, pass through here
// before they create a handle; the flag keeps concurrent first calls from initializing curl twice.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Judges the host as the URL spells it, before any name lookup; checkPeer later judges the address
// really connected to. An IPv6 host may come with its brackets.
bool isLoopbackHost(std::string_view host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

// Takes the numeric address of the connection; "::ffff:127." is an IPv4 loopback address mapped
// into IPv6.
bool isLoopbackIP(std::string_view ip) {
  return ip == "::1" || ip.starts_with("127.") || ip.starts_with("::ffff:127.");
}

// What one transfer learns while it runs, shared with curl's callbacks.
struct TransferState {
  CURL* curl = nullptr;
  std::optional<Error> refusal;       // why a callback ended the transfer
  Clock::time_point requestSentAt{};  // of the latest request, redirects included
  bool headersDone = false;
  // Unset limits are not checked. fetchUpdateJSON leaves this one, stallLimit and minRate unset
  // and relies on curl's total timeout.
  std::optional<Clock::duration> headerLimit;
  std::optional<Clock::duration> stallLimit;  // once the headers are in
  Clock::time_point lastDataAt{};
  // The byte count at the last onProgress call, kept to notice whether data has arrived since.
  curl_off_t received = 0;
  std::int64_t minRate = 0;  // bytes a second over each rateWindow, once the headers are in
  Clock::duration rateWindow{};
  Clock::time_point windowStartAt{};
  curl_off_t windowStartBytes = 0;
  Clock::time_point deadline = Clock::time_point::max();
  std::stop_token stop;
  bool allowLoopbackHttp = false;
};

// Called before every request, redirects included: plain HTTP must stay on this machine.
int checkPeer(void* p, char* primaryIP, char*, int, int) {
  auto* st = static_cast<TransferState*>(p);
  const char* scheme = nullptr;
  curl_easy_getinfo(st->curl, CURLINFO_SCHEME, &scheme);
  // An unknown scheme is treated like plain HTTP.
  if (scheme == nullptr || std::string_view(scheme) != "HTTPS") {
    if (!st->allowLoopbackHttp || !isLoopbackIP(primaryIP)) {
      char* url = nullptr;
      curl_easy_getinfo(st->curl, CURLINFO_EFFECTIVE_URL, &url);
      st->refusal = Error(fmt::format("更新地址必须使用 HTTPS: {}", url ? url : ""));
      return CURL_PREREQFUNC_ABORT;
    }
  }
  // Each redirect is a new request, so the header clock starts again and the mark left by the
  // previous response's headers is cleared. The header limit thus holds for each hop, not for the
  // whole chain.
  st->requestSentAt = Clock::now();
  st->headersDone = false;
  return CURL_PREREQFUNC_OK;
}

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t n, void* p) {
  auto* st = static_cast<TransferState*>(p);
  const std::string_view line(data, size * n);
  // curl hands over one header line at a time; the blank one closes the block. The stall clock and
  // the rate window start here, so that waiting for the headers is not counted against the body.
  if (line == "\r\n" || line == "\n") {
    st->headersDone = true;
    st->lastDataAt = st->windowStartAt = Clock::now();
    st->windowStartBytes = st->received;
  }
  return size * n;
}

// curl calls this again and again, also while no data flows, so the limits work on a silent
// connection. A nonzero return aborts the transfer, and refusal must be set first or the caller
// would only learn that a callback stopped it. When several limits are passed at once, the first
// check below gives the reason.
int onProgress(void* p, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* st = static_cast<TransferState*>(p);
  const auto now = Clock::now();
  if (received != st->received) {
    st->received = received;
    st->lastDataAt = now;
  }
  if (st->stallLimit && st->headersDone && now - st->lastDataAt > *st->stallLimit) {
    st->refusal = Error(fmt::format("服务器 {} 秒没有送来数据，已放弃",
                                    std::chrono::duration_cast<std::chrono::seconds>(*st->stallLimit).count()));
    return 1;
  }
  if (st->minRate > 0 && st->headersDone && now - st->windowStartAt >= st->rateWindow) {
    // Divides by the time that really passed, since the callback seldom comes exactly at the
    // window's end. With 1024 bytes a second and a 60 s window, a call at 60 s needs 61440 bytes
    // and one at 61 s needs 62464.
    const double seconds = std::chrono::duration<double>(now - st->windowStartAt).count();
    if (static_cast<double>(received - st->windowStartBytes) < static_cast<double>(st->minRate) * seconds) {
      st->refusal = Error(fmt::format(
          "下载太慢（{}内平均每秒不到 {} 字节），已停止",
          describeDuration(std::chrono::duration_cast<std::chrono::milliseconds>(st->rateWindow)), st->minRate));
      return 1;
    }
    // Windows follow one another without overlap, so a fast start earns no credit for a later slow
    // stretch.
    st->windowStartAt = now;
    st->windowStartBytes = received;
  }
  if (now >= st->deadline) {
    st->refusal = Error("下载时间已到");
    return 1;
  }
  if (st->stop.stop_requested()) {
    st->refusal = Error("下载已取消");
    return 1;
  }
  // requestSentAt stays at its zero value until checkPeer has run, so connecting is not counted
  // here; get() bounds that with curl's own connect timeout.
  if (st->headerLimit && !st->headersDone && st->requestSentAt != Clock::time_point{} &&
      now - st->requestSentAt > *st->headerLimit) {
    st->refusal = Error("等待服务器响应超时");
    return 1;
  }
  return 0;
}

// Options both kinds of request share.
void configureCommon(CURL* curl, TransferState& st, const HttpSettings& settings) {
  // curl stores the address of st, not a copy, so st must live until the transfer has ended.
  st.allowLoopbackHttp = settings.allowLoopbackHttp;
  // Keeps curl from using signals for its timeouts, which is unfit for a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Refused before any connection; the test setting's plain HTTP is held to loopback by checkPeer.
  const char* protocols = settings.allowLoopbackHttp ? "http,https" : "https";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &checkPeer);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &st);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &st);
  // Progress reports are off by default; without this onProgress would not run and none of its
  // limits would hold.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
  if (!settings.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
}

// The transport's failure: the callback's own reason when it ended the
// transfer, else curl's code in the teacher's words, with curl's own
// description kept in the program log.
Error transportError(CURLcode code, const TransferState& st, const char* detail) {
  // Comes first because curl's code for an aborted transfer says nothing of which limit was
  // passed.
  if (st.refusal) return *st.refusal;
  char* url = nullptr;
  curl_easy_getinfo(st.curl, CURLINFO_EFFECTIVE_URL, &url);
  // curl itself refuses a scheme outside the protocol list, for example in a redirect, before
  // checkPeer is called.
  if (code == CURLE_UNSUPPORTED_PROTOCOL) return Error(fmt::format("更新地址必须使用 HTTPS: {}", url ? url : ""));
  // curl may leave the buffer empty; its general text for the code then stands in.
  const std::string_view said = detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code);
  log::failure("更新服务器连接失败（{}）：{}（curl {}）", url ? url : "", said, static_cast<int>(code));
  return Error(std::string(httpFailureReason(code)));
}

// Frees the handle on every way out of the function. It must not be copied, since both copies
// would free the same handle.
struct Easy {
  CURL* h = nullptr;
  explicit Easy(CURL* handle) : h(handle) {}
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

std::string describeDuration(std::chrono::milliseconds d) {
  // Fractions of a second are cut off: 1500 ms reads as 1 second. Minutes appear only when they
  // come out even, so 120 s becomes 2 minutes but 90 s stays in seconds.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (seconds >= 60 && seconds % 60 == 0) return fmt::format("{} 分钟", seconds / 60);
  return fmt::format("{} 秒", seconds);
}

Status checkUpdateURL(const HttpSettings& settings, std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return fail("无法解析地址");
  const std::string text(url);
  std::string scheme, host;
  char* part = nullptr;
  // Uses curl's own parser, so the host judged here is the one curl would contact. No scheme is
  // guessed: an address without one is invalid.
  const bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  if (ok && curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    // curl allocates each part, so it is copied before being freed.
    scheme = part;
    curl_free(part);
  }
  if (ok && curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  if (!ok) return failf("地址无效: {}", text);
  if (scheme == "https" || (scheme == "http" && settings.allowLoopbackHttp && isLoopbackHost(host))) return {};
  return failf("更新地址必须使用 HTTPS: {}", text);
}

Result<std::string> fetchUpdateJSON(const HttpSettings& settings, std::string_view url, std::size_t maxBytes) {
  initCurlOnce();
  std::string address(trimWhiteSpace(url));
  // "a.json" becomes "a.json?t=1700000000", while "a.json?x=1" gets "&t=1700000000", so that an
  // existing query stays intact.
  address += address.find('?') == std::string::npos ? "?t=" : "&t=";
  address += std::to_string(std::time(nullptr));
  if (auto st = checkUpdateURL(settings, address); !st) return std::unexpected(Error::wrap(st.error(), "构建请求失败"));
  Easy easy(curl_easy_init());
  if (easy.h == nullptr) return fail("构建请求失败: 无法创建连接");

  TransferState st;
  st.curl = easy.h;
  configureCommon(easy.h, st, settings);
  struct Body {
    std::string bytes;
    std::size_t limit;
    bool limitReached = false;
  } body{{}, maxBytes};
  const auto onBody = +[](char* data, std::size_t size, std::size_t n, void* p) -> std::size_t {
    auto* b = static_cast<Body*>(p);
    // Cannot go below zero, since no more than room is ever appended. With a limit of 10 and 8
    // bytes held, a block of 5 adds 2 and returns 0, which curl reports as a write error.
    const std::size_t room = b->limit - b->bytes.size();
    const std::size_t len = size * n;
    b->bytes.append(data, std::min(room, len));
    if (len > room) {
      b->limitReached = true;
      return 0;  // the rest is not read
    }
    return len;
  };
  char detail[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  curl_easy_setopt(easy.h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, 15000L);
  curl_easy_setopt(easy.h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(easy.h);
  // curl does not copy the list, so it may be freed only once the transfer is over.
  curl_slist_free_all(headers);
  // A write error caused by the size limit is let through: the cut body is returned as a success
  // if the status is 200.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && body.limitReached)) {
    const Error cause = transportError(code, st, detail);
    return std::unexpected(Error::withCause(fmt::format("无法连接更新服务器（{}）", cause.message()), cause));
  }
  long status = 0;
  curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return failf("更新服务器返回 {}", status);
  return std::move(body.bytes);
}

DownloadClient::DownloadClient(HttpSettings settings) : settings_(std::move(settings)) { initCurlOnce(); }

DownloadClient::~DownloadClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Status DownloadClient::get(std::string_view url, std::int64_t rangeFrom, const Handlers& handlers, std::stop_token stop,
                           Clock::time_point deadline) {
  // Held for the whole transfer, handlers included, so a handler must not call get() on the same
  // client.
  std::lock_guard lock(mu_);
  if (handle_ == nullptr) handle_ = curl_easy_init();
  auto* curl = static_cast<CURL*>(handle_);
  if (curl == nullptr) return fail("无法创建连接");
  // Reset keeps the connection cache, so later files reuse the connection.
  curl_easy_reset(curl);

  TransferState st;
  st.curl = curl;
  st.headerLimit = 30s;
  st.stallLimit = settings_.stallLimit;
  st.minRate = settings_.minRate;
  st.rateWindow = settings_.rateWindow;
  st.deadline = deadline;
  st.stop = std::move(stop);
  configureCommon(curl, st, settings_);
  struct Sink {
    const Handlers* handlers;
    CURL* curl;
    bool started = false;
    std::optional<Error> failure;
    Status start() {
      started = true;
      // At the first body block redirects have been followed, so this is the status of the final
      // response.
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      return handlers->onStart(status);
    }
  } sink{&handlers, curl, false, std::nullopt};
  const auto onBody = +[](char* data, std::size_t size, std::size_t n, void* p) -> std::size_t {
    auto* s = static_cast<Sink*>(p);
    if (!s->started) {
      if (auto started = s->start(); !started) {
        s->failure = started.error();
        return 0;
      }
    }
    if (auto written = s->handlers->onData(std::string_view(data, size * n)); !written) {
      s->failure = written.error();
      return 0;
    }
    return size * n;
  };
  const std::string address(url);
  const std::string range = fmt::format("{}-", rangeFrom);
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, 60L);
  // A range counts bytes of the stored file, which compression would upset. Going on from 1048576
  // sends "1048576-"; a server may still answer 200 with the whole file, and onStart sees that
  // status.
  if (rangeFrom > 0) {
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(curl);
  // The handle outlives this call but the buffer does not, so curl must forget its address. The
  // text already in it stays readable for transportError.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // Looked at before curl's code, because a handler's error reaches curl only as a short write.
  if (sink.failure) return std::unexpected(*sink.failure);
  if (code != CURLE_OK) return std::unexpected(transportError(code, st, detail));
  // With an empty body curl never calls onBody, so the status is delivered here and the handler's
  // verdict becomes the result.
  if (!sink.started) return sink.start();
  return {};
}

}  // namespace quorvel
