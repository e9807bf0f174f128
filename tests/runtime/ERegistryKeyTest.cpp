// Registry keys over the host's file store, in a configuration folder of each test's own.
#include "runtime/ERegistryKey.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// GoogleTest builds a new fixture object for each test, so the folder is fresh each time and no
// key written by one test can be seen by the next.
class RegistryKey : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so without a folder no key is
        // written to whatever configuration folder the environment named before.
        ASSERT_FALSE(folder_.Path().empty());
        // The last argument replaces a value already set, such as the folder of the test before.
        setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
    }

    kmwtest::TemporaryFolder folder_;
};

constexpr const char* kPath = "Software\\Varok-soft\\RegistryKeyTest";

} // namespace

TEST_F(RegistryKey, TypedValuesReadBackAndFallBackToTheirDefaults) {
    ERegistryKey key;
    ASSERT_EQ(key.CreateKey(HKEY_CURRENT_USER, kPath, KEY_ALL_ACCESS), QOR_SUCCESS);
    EXPECT_EQ(key.SetInteger("count", -7), QOR_SUCCESS);
    EXPECT_EQ(key.SetInteger64("big", 0x123456789ABCDEF0LL), QOR_SUCCESS);
    EXPECT_EQ(key.SetString("name", "左右 pair"), QOR_SUCCESS);
    EXPECT_EQ(key.SetString("empty", ""), QOR_SUCCESS);
    const BYTE raw[] = {'a', 'b', 'c'};
    // Goes past SetString to the raw call so that three bytes are stored with no zero after them;
    // GetString still has to end the text at "abc".
    ASSERT_EQ(RegSetValueExA(key.GetHandle(), "unterminated", 0, REG_SZ, raw, 3), ERROR_SUCCESS);
    const BYTE cut[] = {'x', 0, 'y'};
    ASSERT_EQ(RegSetValueExA(key.GetHandle(), "cut", 0, REG_BINARY, cut, 3), ERROR_SUCCESS);

    EXPECT_EQ(key.GetInteger("count", 5), -7);
    EXPECT_EQ(key.GetInteger("absent", 5), 5);
    EXPECT_EQ(key.GetInteger("big", 5), 5) << "8 bytes do not fit an int";
    EXPECT_EQ(key.GetInteger64("big", 1), 0x123456789ABCDEF0LL);
    // -7 is stored as the bytes F9 FF FF FF. The upper four bytes of the result are zero: no sign
    // is extended and the default of 1 leaves no trace.
    EXPECT_EQ(key.GetInteger64("count", 1), 0xFFFFFFF9LL) << "4 bytes read into 8";
    EXPECT_EQ(key.GetInteger64("absent", -1), -1);
    // The type is not looked at: a string of up to 4 bytes reads as an int.
    EXPECT_EQ(key.GetInteger("unterminated", 0), 'a' | 'b' << 8 | 'c' << 16);

    // In the "count" row the four bytes of -7 come back as text, since GetString does not look at
    // the type either. A null default gives empty text.
    struct Case {
        const char* name;
        const char* defaultText;
        std::string expected;
    } cases[] = {
        {"name", "-", "左右 pair"},
        {"empty", "-", ""},
        {"unterminated", "-", "abc"},
        {"cut", "-", "x"},
        {"absent", "-", "-"},
        {"absent", nullptr, ""},
        {"count", "-", "\xF9\xFF\xFF\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EString text = key.GetString(c.name, c.defaultText);
        // GetBuffer may be null for empty text, which std::string must not be given. Taking
        // GetLength as well shows that "cut" ends at its inner zero although three bytes are
        // stored.
        EXPECT_EQ(std::string(text.GetBuffer() ? text.GetBuffer() : "", text.GetLength()),
                  c.expected);
    }
}

TEST_F(RegistryKey, OpeningClosesTheKeyHeldAndClosingTwiceIsHarmless) {
    ERegistryKey key;
    EXPECT_EQ(key.CloseKey(), ERROR_SUCCESS) << "nothing held";
    EXPECT_EQ(key.OpenKey(HKEY_CURRENT_USER, kPath, KEY_READ), QOR_FAILURE) << "not there yet";
    EXPECT_FALSE(key.IsOpen());
    ASSERT_EQ(key.CreateKey(HKEY_CURRENT_USER, kPath, KEY_ALL_ACCESS), QOR_SUCCESS);
    // A plain copy of the handle, kept to ask the store about it after the key object has moved
    // on.
    const HKEY first = key.GetHandle();
    // "Software" exists because CreateKey made the parents of kPath too.
    ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER, "Software", KEY_READ), QOR_SUCCESS);
    // The first handle was closed: the store refuses it now.
    EXPECT_EQ(RegCloseKey(first), ERROR_INVALID_HANDLE);
    EXPECT_EQ(key.CloseKey(), ERROR_SUCCESS);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.CloseKey(), ERROR_SUCCESS);

    EXPECT_EQ(ERegistryKey::DeleteKey(HKEY_CURRENT_USER, kPath), QOR_SUCCESS);
    EXPECT_EQ(ERegistryKey::DeleteKey(HKEY_CURRENT_USER, kPath), QOR_FAILURE);
    EXPECT_EQ(key.OpenKey(HKEY_CURRENT_USER, kPath, KEY_READ), QOR_FAILURE);
    // Writes through a key that is not open fail.
    EXPECT_EQ(key.SetInteger("x", 1), QOR_FAILURE);
    EXPECT_EQ(key.GetInteger("x", 3), 3);
}

TEST_F(RegistryKey, AChildProcessReadsWhatThisOneWrote) {
    {
        ERegistryKey key;
        ASSERT_EQ(key.CreateKey(HKEY_CURRENT_USER, kPath, KEY_ALL_ACCESS), QOR_SUCCESS);
        ASSERT_EQ(key.SetString("greeting", "こんにちは"), QOR_SUCCESS);
        ASSERT_EQ(key.SetInteger64("size", 1LL << 40), QOR_SUCCESS);
    }
    // The filter picks only the child test below, and the variable is what keeps that test from
    // skipping itself.
    const int child = kmwtest::StartSelf("RegistryKeyChild.*", {{"KMW_REGISTRY_KEY_CHILD", "1"}});
    ASSERT_GT(child, 0);
    EXPECT_EQ(kmwtest::WaitForSelf(child), 0);
    ERegistryKey key;
    ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER, kPath, KEY_READ), QOR_SUCCESS);
    // A skipped run also exits with 0, so only this value proves that the child found the variable
    // and did its work.
    EXPECT_EQ(key.GetInteger("answer", 0), 42) << "written by the child";
}

// The reader the test above starts; it does nothing when run by itself.
TEST(RegistryKeyChild, ReadsTheParentsValuesAndAnswers) {
    if (!std::getenv("KMW_REGISTRY_KEY_CHILD"))
        GTEST_SKIP() << "started by RegistryKey.AChildProcessReadsWhatThisOneWrote";
    ERegistryKey key;
    ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER, kPath, KEY_ALL_ACCESS), QOR_SUCCESS);
    EXPECT_STREQ(key.GetString("greeting", "").GetBuffer(), "こんにちは");
    EXPECT_EQ(key.GetInteger64("size", 0), 1LL << 40);
    // The answer is written only when both reads matched, so the parent sees 42 only after a good
    // round trip.
    if (!::testing::Test::HasFailure()) {
        EXPECT_EQ(key.SetInteger("answer", 42), QOR_SUCCESS);
    }
}
