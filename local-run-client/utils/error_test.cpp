/*
 * Builds chains of errors and checks both the text a user would read and what stays reachable
 * underneath. A cause must survive wrapping, a message of its own, and being handed on through
 * another result type.
 */
#include "utils/error.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Error, WrappingKeepsCauseReachable) {
  // The literal is above the range of int32_t and turns negative in the cast, so the search below
  // has to cast it the same way.
  const Error root("RPC 服务器不可用", static_cast<std::int32_t>(0x800706BA));
  const Error mid = Error::wrap(root, "读取单元格 {} 失败", "B5");
  const Error top = Error::wrap(mid, "读取 Excel 失败");

  EXPECT_EQ(top.message(), "读取 Excel 失败: 读取单元格 B5 失败: RPC 服务器不可用");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->message(), mid.message());
  // wrap gives the new link no code; the search finds it two links down, at root.
  EXPECT_FALSE(top.code().has_value());
  EXPECT_TRUE(top.anyInChain([](const Error& e) { return e.code() == static_cast<std::int32_t>(0x800706BA); }));
  EXPECT_FALSE(top.anyInChain([](const Error& e) { return e.code() == 1; }));
}

TEST(Error, AMessageOfItsOwnKeepsTheCauseWithoutRepeatingIt) {
  const Error e = Error::withCause("创建 VoiceActivityDetector 失败", Error("缺少 silero_vad.onnx"));
  EXPECT_EQ(e.message(), "创建 VoiceActivityDetector 失败");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "缺少 silero_vad.onnx");
  const Result<int> failed = std::unexpected(e);
  const Status handedOn = propagate(failed);
  EXPECT_EQ(handedOn.error().message(), e.message());
  EXPECT_EQ(handedOn.error().cause()->message(), "缺少 silero_vad.onnx");
}

TEST(Error, FormatsAsItsMessage) {
  EXPECT_EQ(fmt::format("[{}]", Error("配置未加载")), "[配置未加载]");
  auto r = failf("行号 {} 不在本次名单中", 12);
  EXPECT_EQ(r.error().message(), "行号 12 不在本次名单中");
}

}  // namespace
}  // namespace quorvel
