/*
 * Runs the model file checks on small handmade files in a temporary folder. A table pairs each
 * file's bytes with the start of the expected message, to which the path is added; an empty
 * message means accepted.
 */
#include "speech/model_files.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel {
namespace {
using testing::TempDir;
using testing::writeText;

// Field 1 (format version) = 8, field 7 (graph) of `graph` bytes.
std::string onnxOutline(std::string_view graph) {
  // Keys are the field number times eight plus the wire type: 0x08 is field 1 as a varint, 0x3a is
  // field 7 with a length.
  std::string bytes = "\x08\x08\x3a";
  // One length byte is enough only for graphs of up to 127 bytes.
  bytes += static_cast<char>(graph.size());
  bytes += graph;
  return bytes;
}

TEST(ModelFiles, OnnxCheckAcceptsOnlyAWholeModelOutline) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
#ifndef _WIN32  // Wine has no symbolic links
  std::filesystem::create_symlink(dir / "dangling-target", dir / "dangling");
#endif
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no such file is written
    const char* error;                 // empty: accepted
  };
  // The truncated file keeps 7 of its 10 bytes: the graph claims 6 bytes and 3 are left. The
  // trailing 0xff starts a number that never ends, and 0x0b has wire type 3, which is refused.
  const Case cases[] = {
      {"whole", onnxOutline("\x0a\x01x"), ""},
      {"whole-with-metadata", onnxOutline("g") + "\x72\x04\x0a\x02kv", ""},
      {"missing", std::nullopt, "模型文件不存在: "},
#ifndef _WIN32
      {"dangling", std::nullopt, "模型文件不存在: "},
#endif
      {"folder", std::nullopt, "模型文件不是普通文件: "},
      {"empty", "", "模型文件为空: "},
      {"text", "not a model at all\n", "模型文件已损坏或不是 ONNX 模型: "},
      {"truncated", onnxOutline("abcdef").substr(0, 7), "模型文件已损坏或不是 ONNX 模型: "},
      {"no-graph", "\x08\x08", "模型文件已损坏或不是 ONNX 模型: "},
      {"no-version", "\x3a\x01g", "模型文件已损坏或不是 ONNX 模型: "},
      {"trailing-garbage", onnxOutline("g") + "\xff", "模型文件已损坏或不是 ONNX 模型: "},
      {"group-wire-type", onnxOutline("g") + "\x0b", "模型文件已损坏或不是 ONNX 模型: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    // The folder and the dangling link already stand as they should.
    if (c.bytes) writeText(path, *c.bytes);
    const Status result = checkOnnxModelFile(path);
    if (*c.error == '\0') {
      EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error + path);
    }
  }
}

TEST(ModelFiles, PlainCheckWantsAReadableNonEmptyFile) {
  TempDir dir;
  writeText(dir / "tokens.txt", "<unk> 0\n");
  writeText(dir / "empty.txt", "");
  EXPECT_TRUE(checkModelFile((dir / "tokens.txt").string()).has_value());
  EXPECT_EQ(checkModelFile((dir / "empty.txt").string()).error().message(),
            "模型文件为空: " + (dir / "empty.txt").string());
  EXPECT_EQ(checkModelFile(dir.path().string()).error().message(), "模型文件不是普通文件: " + dir.path().string());
}

}  // namespace
}  // namespace quorvel
