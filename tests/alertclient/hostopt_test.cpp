#include <gtest/gtest.h>

#include "hostopt.h"

TEST(Record, StartsWithoutSocketAtProtocolLevel8) {
    EXPECT_EQ(ClientConnection, &gClientConnection);
    EXPECT_EQ(gClientConnection.Socket, -1);
    EXPECT_EQ(gClientConnection.ProtocolLevel, 8u);
}
