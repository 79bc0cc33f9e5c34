/*
 * Pins the exact JSON text of the phone microphone's state, in key order, and the cutting of the
 * port from a peer address.
 */
#include <gtest/gtest.h>

#include "phone_mic/phone_mic.h"

namespace quorvel {
namespace {

TEST(PhoneMicInfoTest, JsonKeepsKeyOrderAndWritesNoAddressesAsNull) {
  PhoneMicInfo info;
  info.Message = "监听端口失败: x";
  EXPECT_EQ(json::dump(toJson(info)),
            R"({"enabled":true,"running":false,"connected":false,"url":"","device":"","lanIPs":null,)"
            R"("message":"监听端口失败: x"})");
  // Filled by position, so a change in the order of PhoneMicInfo's members shows up here.
  info = {true, true, true, "https://10.0.0.5:8463/?token=t", "10.0.0.7:5000", {"10.0.0.5", "8.8.8.8"}, ""};
  EXPECT_EQ(json::dump(toJson(info)),
            R"({"enabled":true,"running":true,"connected":true,"url":"https://10.0.0.5:8463/?token=t",)"
            R"("device":"10.0.0.7:5000","lanIPs":["10.0.0.5","8.8.8.8"],"message":""})");
}

TEST(PhoneMicInfoTest, ThePhoneIsNamedByItsAddressWithoutThePort) {
  EXPECT_EQ(phoneAddress("10.77.0.1:53122"), "10.77.0.1");
  // Without a colon rfind gives npos, and substr then keeps the whole text.
  EXPECT_EQ(phoneAddress(""), "");
}

}  // namespace
}  // namespace quorvel
