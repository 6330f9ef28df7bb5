/*
 * Compares the exact JSON text that ConnectionPayload::json() writes, with the port held either as
 * an integer or as a string. Keys come out in ascending order without white space, and solidus
 * characters are escaped.
 */
#include "DidadivuProtocol/ConnectionPayload.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using DidadivuProtocol::ConnectionPayload;

// The host's terminal code: the port as a JSON number.
TEST(ConnectionPayload, BytesWithSixAndSevenKeys) {
    ConnectionPayload payload;
    payload.name = "Ann/Desk \"1\"";
    payload.host = "192.168.1.20";
    payload.port = std::int64_t{8484};
    payload.fingerprint = "AB:CD";
    EXPECT_EQ(
        payload.json(),
        R"({"fingerprint":"AB:CD","host":"192.168.1.20","name":"Ann\/Desk \"1\"","port":8484,"protocol":"didadivu","version":1})");
    // Setting the optional address adds a seventh key in its sorted place, between protocol and
    // version.
    payload.tailscaleHost = "100.64.0.1";
    EXPECT_EQ(
        payload.json(),
        R"({"fingerprint":"AB:CD","host":"192.168.1.20","name":"Ann\/Desk \"1\"","port":8484,"protocol":"didadivu","tailscale_host":"100.64.0.1","version":1})");
    // 0xFF cannot occur in UTF-8. json() substitutes U+FFFD for it instead of throwing, so the
    // text stays parseable.
    payload.name = "bad\xff";
    EXPECT_EQ(nlohmann::json::parse(payload.json()).at("name"), "bad\xEF\xBF\xBD");  // repaired with U+FFFD
}

// The application's code: the port as decimal text in a JSON string.
TEST(ConnectionPayload, BytesWithAndWithoutTheTailscaleAddress) {
    ConnectionPayload payload{"Studio/Mac \"A\"", "192.168.1.20", "100.101.102.103", std::string("8484"), "AB:CD"};
    EXPECT_EQ(payload.json(),
              std::string(R"({"fingerprint":"AB:CD","host":"192.168.1.20","name":"Studio\/Mac \"A\"","port":"8484",)"
                          R"("protocol":"didadivu","tailscale_host":"100.101.102.103","version":1})"));
    // With no address the key disappears entirely; it is not written as null.
    payload.tailscaleHost.reset();
    payload.name = "\xEC\x8A\xA4\xED\x8A\x9C\xEB\x94\x94\xEC\x98\xA4";  // 스튜디오
    EXPECT_EQ(payload.json(), std::string(R"({"fingerprint":"AB:CD","host":"192.168.1.20","name":")") +
                                  "\xEC\x8A\xA4\xED\x8A\x9C\xEB\x94\x94\xEC\x98\xA4" +
                                  std::string(R"(","port":"8484","protocol":"didadivu","version":1})"));
}

}  // namespace
