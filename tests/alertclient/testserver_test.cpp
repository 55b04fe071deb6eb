// The test server's own checks: scripts it refuses and requests it cannot
// decode, so that an operator's mistake is named rather than served.
#include <gtest/gtest.h>

#include <sstream>

#include "testserver.h"

namespace {

TEST(TestServerScript, BadStepsAreNamedWithTheirLine) {
    const char* bad[] = {"request\nsend x\n", "delay soon\n", "announce 70000 x\n", "long -1\n",
                         "drip\n"};
    for (const char* script : bad) {
        std::istringstream in(script);
        std::vector<vts::Step> steps;
        std::string error;
        EXPECT_FALSE(vts::ParseScript(in, &steps, &error)) << script;
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
    std::istringstream good("# comment\r\nrequest\r\nline Warn *x\r\neot\r\nloop\r\n");
    std::vector<vts::Step> steps;
    std::string error;
    ASSERT_TRUE(vts::ParseScript(good, &steps, &error)) << error;
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].text, "Warn *x");
}

TEST(TestServerDecode, DamagedMessagesAreReported) {
    std::vector<uint8_t> message(2 + 187, 0);
    message[0] = 0;
    message[1] = 187;
    EXPECT_FALSE(vts::DecodeRequest(message).contains("error"));
    std::vector<uint8_t> longer = message;
    longer[1] = 200;  // claims more than it holds
    EXPECT_EQ(vts::DecodeRequest(longer)["error"], "bad BaseBlock length");
    std::vector<uint8_t> ext = message;
    ext[2 + 76] = 0x80;  // ExtBlock announced but missing
    EXPECT_EQ(vts::DecodeRequest(ext)["error"], "bad ExtBlock length");
    message.push_back(1);
    EXPECT_EQ(vts::DecodeRequest(message)["error"], "trailing bytes");
}

}  // namespace
