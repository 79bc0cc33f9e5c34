/*
 * Sorts libcurl result codes into a few short phrases, several codes sharing one; the views point
 * at string literals and so stay valid for the whole run.
 */
#include "update/http_failure.h"

namespace quorvel {

std::string_view httpFailureReason(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "找不到服务器地址";
    case CURLE_COULDNT_CONNECT: return "服务器拒绝连接或无法到达";
    case CURLE_OPERATION_TIMEDOUT: return "连接超时";
    // Certificate trouble has its own phrase, apart from a secure connection that could not be set
    // up.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE: return "服务器证书未通过验证";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_USE_SSL_FAILED: return "无法建立安全连接";
    case CURLE_TOO_MANY_REDIRECTS: return "服务器转向次数过多";
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "连接中断";
    // Codes without a case end here, so the text is never empty.
    default: return "网络错误";
  }
}

}  // namespace quorvel
