#include "core/version.h"

#include "core/project_record.h"
#include "utils/json.h"

namespace quorvel {

std::string parseProductVersion(std::string_view record) {
  auto doc = json::parse(record);
  if (!doc || !doc->is_object()) return std::string(kUnknownVersion);
  const auto info = doc->find("info");
  if (info == doc->end() || !info->is_object()) return std::string(kUnknownVersion);
  const auto version = info->find("productVersion");
  if (version == info->end() || !version->is_string() || version->get_ref<const std::string&>().empty()) {
    return std::string(kUnknownVersion);
  }
  return version->get<std::string>();
}

std::string GetAppVersion() {
  static const std::string version = parseProductVersion(kProjectRecord);
  return version;
}

}  // namespace quorvel
