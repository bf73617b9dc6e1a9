// Relay addresses taken apart, and the secret kept out of every text.
#include "platform/RelayTarget.h"

#include <gtest/gtest.h>

TEST(RelayTarget, RtmpAddressesSplitIntoServerApplicationAndKey) {
    std::string error;
    auto t = ParseRelayUrl("rtmp://live.example.net/app/sub/abcd-1234?auth=x", error);
    ASSERT_TRUE(t) << error;
    EXPECT_EQ(TRelayProtocol::Rtmp, t->Protocol);
    EXPECT_EQ("live.example.net", t->Host);
    EXPECT_EQ(1935, t->Port);
    EXPECT_EQ("app/sub", t->App);
    EXPECT_EQ("abcd-1234?auth=x", t->Key);
    EXPECT_EQ("rtmp://live.example.net:1935/app/sub/abcd-1234?auth=x", t->Location());
    EXPECT_EQ("rtmp://live.example.net:1935/app/sub/************th=x", t->MaskedUrl());

    t = ParseRelayUrl("RTMPS://10.0.0.2:8443/live/k3y99", error);
    ASSERT_TRUE(t) << error;
    EXPECT_EQ(8443, t->Port);
    EXPECT_EQ("rtmps://10.0.0.2:8443/live/k3y99", t->Location());
}

TEST(RelayTarget, IcecastAddressesCarryUserPasswordAndMount) {
    std::string error;
    auto t = ParseRelayUrl("icecast://source:hack:me@127.0.0.1:8000/live.webm", error);
    ASSERT_TRUE(t) << error;
    EXPECT_EQ(TRelayProtocol::Icecast, t->Protocol);
    EXPECT_EQ("source", t->User);
    EXPECT_EQ("hack:me", t->Password);
    EXPECT_EQ(8000, t->Port);
    EXPECT_EQ("/live.webm", t->Mount);
    EXPECT_EQ("icecast://source:***k:me@127.0.0.1:8000/live.webm", t->MaskedUrl());
    t = ParseRelayUrl("icecast://secretpw@radio.example:8100/a/b", error);
    ASSERT_TRUE(t) << error;
    EXPECT_EQ("source", t->User);
    EXPECT_EQ("secretpw", t->Password);
    EXPECT_EQ("/a/b", t->Mount);
}

TEST(RelayTarget, BadAddressesAreRefusedWithoutShowingTheSecret) {
    for (const char* url :
         {"", "http://host/app/key", "rtmp://host/onlyapp", "rtmp:///app/key",
          "rtmp://host:0/app/key", "rtmp://host:99999/app/key", "rtmp://host:12a/app/key",
          "rtmp://host/app/", "rtmp://host/app/my key", "icecast://source:pw123456@host:8000",
          "icecast://host:8000/mount", "icecast://source:pw123456@:8000/m"}) {
        std::string error;
        EXPECT_FALSE(ParseRelayUrl(url, error)) << url;
        EXPECT_FALSE(error.empty()) << url;
        EXPECT_EQ(std::string::npos, error.find("pw123456")) << error;
    }
}

TEST(RelayTarget, MaskingKeepsTheLastFourCharacters) {
    EXPECT_EQ("******7890", MaskSecret("1234567890"));
    EXPECT_EQ("****", MaskSecret("abcd")); // all of a short secret
    EXPECT_EQ("", MaskSecret(""));
    EXPECT_EQ("key ****5678 and again ****5678",
              HideSecret("key 12345678 and again 12345678", "12345678"));
    EXPECT_EQ("nothing here", HideSecret("nothing here", ""));
}

TEST(RelayTarget, StatusTexts) {
    EXPECT_EQ("", RelayStatusText({}));
    EXPECT_EQ("relay: connecting", RelayStatusText({TRelayState::Connecting, 0, 0, {}}));
    EXPECT_EQ("relay: live, 1530 kbit/s", RelayStatusText({TRelayState::Live, 1530, 0, {}}));
    EXPECT_EQ("relay: retrying in 4 s (Connection refused)",
              RelayStatusText({TRelayState::Retrying, 0, 4, "Connection refused"}));
    EXPECT_EQ("relay: refused: wrong key",
              RelayStatusText({TRelayState::Refused, 0, 0, "wrong key"}));
}
