/*
 * Device lists are written as JSON into a folder made for each test and loaded from there, or
 * handed to the store's constructor directly. The checks then go through the lookups by
 * fingerprint. They pin down two levels of tolerance: a damaged document yields an empty store,
 * while an incomplete entry is dropped alone. A fingerprint that matches no entry is neither
 * trusted nor blocked.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DidadivuSecurity/TrustedDeviceStore.h"
#include "Support/Uuid.h"

using namespace DidadivuSecurity;
namespace fs = std::filesystem;

namespace {

class TrustedDeviceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random part of the name keeps tests that run at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("didadivu-trust-" + Support::Uuid::random().string());
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    TrustedDeviceStore loadText(const std::string& text) {
        const auto file = root_ / "trusted_devices.json";
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before load opens it. Each call replaces the text of the one
        // before.
        std::ofstream(file, std::ios::binary) << text;
        return TrustedDeviceStore::load(file);
    }

    fs::path root_;
};

// The same 32 bytes as normalForm below, with colons between them.
const std::string displayForm =
    "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD";
const std::string normalForm = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

}  // namespace

TEST_F(TrustedDeviceStoreTest, UnreadableOrMalformedFilesAreEmpty) {
    const auto missing = TrustedDeviceStore::load(root_ / "absent.json");
    EXPECT_TRUE(missing.devices().empty());
    EXPECT_FALSE(missing.isTrusted("AB"));
    EXPECT_FALSE(missing.isBlocked("AB"));

    const std::string oneDevice = R"({"name":"n","fingerprint":"AB"})";
    // One element that is no object empties the whole list: the text ending in ",3]}" loses its
    // valid first device too. Valid entries before a truncation or beside a bad byte are lost in
    // the same way.
    for (const std::string& text : {
             std::string(""), std::string("not json"), std::string("[") + oneDevice + "]",
             std::string(R"({"devices":{"a":1}})"), std::string(R"({"other":[]})"),
             std::string(R"({"devices":[)") + oneDevice + ",3]}",
             std::string(R"({"devices":[)") + oneDevice + "],",                           // truncated
             std::string("{\"devices\":[{\"name\":\"n\xff\",\"fingerprint\":\"AB\"}]}"),  // invalid UTF-8
         }) {
        EXPECT_TRUE(loadText(text).devices().empty()) << text;
    }
    EXPECT_TRUE(loadText(R"({"devices":[]})").devices().empty());
    EXPECT_TRUE(TrustedDeviceStore::load(root_).devices().empty()) << "a folder is no file";
}

TEST_F(TrustedDeviceStoreTest, ReadsEntriesAndSkipsIncompleteOnes) {
    const auto store = loadText(R"({"version":9,"devices":[
        {"id":"I1","name":"first","fingerprint":"ab:cd","blocked":false,"addedAt":"2024-01-01T00:00:00Z","lastConnectedAt":"2024-02-01T00:00:00Z","extra":1},
        {"id":"I2","name":"","fingerprint":"EE"},
        {"id":"I3","name":"no fingerprint"},
        {"id":"I4","name":"number fingerprint","fingerprint":12},
        {"id":5,"name":"last","fingerprint":"FF","lastConnectedAt":null,"addedAt":7}
    ]})");
    // I2 to I4 are dropped for an empty name, a missing fingerprint and a numeric one. The last
    // entry stays although its id and addedAt have the wrong type: those become empty strings, and
    // null becomes nullopt. The fingerprint keeps its original spelling.
    const std::vector<TrustedDevice> expected = {
        {"I1", "first", "ab:cd", false, "2024-01-01T00:00:00Z", std::string("2024-02-01T00:00:00Z")},
        {"", "last", "FF", false, "", std::nullopt},
    };
    EXPECT_EQ(store.devices(), expected);
}

TEST_F(TrustedDeviceStoreTest, BlockedAcceptsBooleansAndZeroOrOne) {
    struct Case {
        const char* value;
        bool blocked;
    };
    // Other values, such as 2 or a quoted "true", count as not blocked, and the device stays in
    // the list. The lookups use lower case against a stored "AB", so they cover case folding too.
    for (const Case c : {Case{"true", true}, Case{"false", false}, Case{"1", true}, Case{"0", false},
                         Case{"\"true\"", false}, Case{"2", false}, Case{"null", false}}) {
        const auto store =
            loadText(std::string(R"({"devices":[{"name":"n","fingerprint":"AB","blocked":)") + c.value + "}]}");
        ASSERT_EQ(store.devices().size(), 1u) << c.value;
        EXPECT_EQ(store.devices()[0].blocked, c.blocked) << c.value;
        EXPECT_EQ(store.isBlocked("ab"), c.blocked) << c.value;
        EXPECT_EQ(store.isTrusted("ab"), !c.blocked) << c.value;
    }
}

TEST_F(TrustedDeviceStoreTest, MatchesByNormalFormWithUpperCaseFallbackAndFirstMatchWins) {
    const TrustedDeviceStore store({
        {"1", "colon", "ab:cd", false, "", std::nullopt},
        {"2", "display", displayForm, false, "", std::nullopt},
        {"3", "odd text", "xyz", false, "", std::nullopt},
        {"4", "blocked first", "EE FF", true, "", std::nullopt},
        {"5", "trusted later", "eeff", false, "", std::nullopt},
    });
    EXPECT_EQ(store.device("ABCD")->name, "colon");
    EXPECT_EQ(store.device(normalForm)->name, "display");
    EXPECT_EQ(store.device(displayForm)->name, "display");
    // "xyz" is not hexadecimal, so it is found by comparing upper-case text instead of normal
    // forms.
    EXPECT_EQ(store.device("XYZ")->name, "odd text");
    // "EE FF" and "eeff" have the same normal form; the blocked entry comes first and decides, so
    // the later trusted one has no effect.
    EXPECT_TRUE(store.isBlocked("EEFF"));
    EXPECT_FALSE(store.isTrusted("EEFF"));
    EXPECT_FALSE(store.device("ABCE").has_value());
    // An empty fingerprint must not match an entry such as "xyz" that has no hexadecimal form.
    EXPECT_FALSE(store.isTrusted(""));
}

TEST_F(TrustedDeviceStoreTest, DefaultLocationIsTheApplicationSupportFolder) {
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied before setenv can invalidate the pointer; afterwards old just tells whether the
    // variable was set, so that it is restored or removed accordingly.
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    EXPECT_EQ(TrustedDeviceStore::defaultFileURL(), root_ / "Didadivu" / "trusted_devices.json");
    if (old) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}
