/*
 * Runs a table of codes through httpFailureReason, with at least one row for each phrase it can
 * return.
 */
#include "update/http_failure.h"

#include <gtest/gtest.h>

#include <utility>

namespace quorvel {
namespace {

TEST(HttpFailureReason, EachKindOfFailureInTheTeachersWords) {
  // The last two codes have no case of their own and must reach the default phrase.
  const std::pair<CURLcode, std::string_view> cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, "找不到服务器地址"},
      {CURLE_COULDNT_RESOLVE_PROXY, "找不到服务器地址"},
      {CURLE_COULDNT_CONNECT, "服务器拒绝连接或无法到达"},
      {CURLE_OPERATION_TIMEDOUT, "连接超时"},
      {CURLE_PEER_FAILED_VERIFICATION, "服务器证书未通过验证"},
      {CURLE_SSL_CACERT_BADFILE, "服务器证书未通过验证"},
      {CURLE_SSL_CONNECT_ERROR, "无法建立安全连接"},
      {CURLE_TOO_MANY_REDIRECTS, "服务器转向次数过多"},
      {CURLE_RECV_ERROR, "连接中断"},
      {CURLE_GOT_NOTHING, "连接中断"},
      {CURLE_OUT_OF_MEMORY, "网络错误"},
      {CURLE_WEIRD_SERVER_REPLY, "网络错误"},
  };
  for (const auto& [code, reason] : cases) {
    // Several rows share a phrase, so the library's text shows which code failed.
    EXPECT_EQ(httpFailureReason(code), reason) << curl_easy_strerror(code);
  }
}

}  // namespace
}  // namespace quorvel
