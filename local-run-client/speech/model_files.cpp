/*
 * Checks a model file in two stages and reports the first failure with the path. The plain check
 * looks at the file system only; the ONNX check runs it first, then steps from field to field
 * through the file, jumping over contents, so even a large model costs few reads.
 */
#include "speech/model_files.h"
#include "utils/utf8.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Top-level fields of an ONNX model record.
constexpr std::uint64_t kIrVersionField = 1;
constexpr std::uint64_t kGraphField = 7;

enum WireType : std::uint64_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// Each byte gives seven bits, lowest group first, and a clear top bit ends the number: AC 02 gives
// 44 + (2 << 7) = 300. Fails at the end of the file or after ten bytes without an end.
std::optional<std::uint64_t> readVarint(std::istream& in) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) return std::nullopt;
    value |= static_cast<std::uint64_t>(c & 0x7f) << shift;
    if ((c & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// Walks the top-level fields without reading their contents.
bool hasOnnxOutline(std::ifstream& in, std::uint64_t fileSize) {
  bool sawVersion = false;
  bool sawGraph = false;
  std::uint64_t pos = 0;
  while (pos < fileSize) {
    const auto key = readVarint(in);
    // A key holds the field number above three bits of wire type: 0x3a is field 7, type 2. Field
    // number 0 is invalid.
    if (!key || (*key >> 3) == 0) return false;
    const std::uint64_t field = *key >> 3;
    std::uint64_t skip = 0;
    switch (*key & 7) {
      case kVarint:
        if (!readVarint(in)) return false;
        sawVersion = sawVersion || field == kIrVersionField;
        break;
      case kFixed64: skip = 8; break;
      case kFixed32: skip = 4; break;
      case kLengthDelimited: {
        const auto length = readVarint(in);
        if (!length) return false;
        skip = *length;
        sawGraph = sawGraph || field == kGraphField;
        break;
      }
      default: return false;
    }
    pos = static_cast<std::uint64_t>(in.tellg());
    // Compared by subtraction, because pos + skip could overflow with a damaged length.
    if (skip > fileSize - pos) return false;
    pos += skip;
    in.seekg(static_cast<std::streamoff>(pos));
  }
  return sawVersion && sawGraph;
}

}  // namespace

Status checkModelFile(const std::string& text) {
  const fs::path path = utf8::path(text);
  std::error_code ec;
  // Follows links, so a dangling link counts as missing.
  const fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) return failf("模型文件不存在: {}", text);
  if (!fs::is_regular_file(st)) return failf("模型文件不是普通文件: {}", text);
  const auto size = fs::file_size(path, ec);
  if (ec) return failf("无法读取模型文件: {}", text);
  if (size == 0) return failf("模型文件为空: {}", text);
  if (!std::ifstream(path, std::ios::binary)) return failf("无法读取模型文件: {}", text);
  return {};
}

Status checkOnnxModelFile(const std::string& text) {
  if (auto ok = checkModelFile(text); !ok) return ok;
  const fs::path path = utf8::path(text);
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The file may have changed since the first check.
  if (!in || ec) return failf("无法读取模型文件: {}", text);
  if (!hasOnnxOutline(in, size)) return failf("模型文件已损坏或不是 ONNX 模型: {}", text);
  return {};
}

}  // namespace quorvel
