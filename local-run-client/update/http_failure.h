#pragma once
// What a teacher reads when an update transfer fails in the HTTP library.

#include <curl/curl.h>

#include <string_view>

namespace quorvel {

// The reason for `code` in the teacher's words ("找不到服务器地址"); the
// library's own text belongs in the program log.
std::string_view httpFailureReason(CURLcode code);

}  // namespace quorvel
