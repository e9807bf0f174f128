/*
 * Checks which answer a message box gives without a display, and that its title and text go to
 * stderr instead. An answer set through the hook wins over the environment variable, which wins
 * over the default.
 */
#include "host/user.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

int AskCapturing(UINT type, std::string* printed) {
    ::testing::internal::CaptureStderr();
    const int answer = MessageBoxA(nullptr, "本文\n二行目", "表題", type);
    *printed = ::testing::internal::GetCapturedStderr();
    return answer;
}

} // namespace

TEST(MessageBox, HeadlessAnswersDeclineUnlessATestOrTheEnvironmentSays) {
    if (!kmwtest::BeforeTheGuiStarts())
        return;
    // Hook 0 means none is set. By default, Cancel is chosen where offered, then No, and OK when
    // it is the sole button. "6" is the number of IDYES; "yes" is not a number, so the default No
    // stands.
    struct Case {
        UINT type;
        int hook;
        const char* environment;
        int answer;
    } cases[] = {
        {MB_YESNO, 0, nullptr, IDNO},        {MB_OK, 0, nullptr, IDOK},
        {MB_OKCANCEL, 0, nullptr, IDCANCEL}, {MB_YESNOCANCEL, 0, nullptr, IDCANCEL},
        {MB_YESNO, IDYES, nullptr, IDYES},   {MB_YESNO, 0, "6", IDYES},
        {MB_YESNO, IDNO, "6", IDNO},         {MB_YESNO, 0, "yes", IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " hook " << c.hook << " env "
                                        << (c.environment ? c.environment : "-"));
        HostSetMessageBoxAnswer(c.hook);
        if (c.environment)
            setenv("DOVREL_MESSAGEBOX_ANSWER", c.environment, 1);
        else
            unsetenv("DOVREL_MESSAGEBOX_ANSWER");
        std::string printed;
        EXPECT_EQ(AskCapturing(c.type, &printed), c.answer);
        EXPECT_NE(printed.find("without a display"), std::string::npos) << printed;
        EXPECT_NE(printed.find("表題\n本文\n二行目"), std::string::npos) << printed;
    }
    // Both settings outlast the test, so they are cleared for the next one.
    HostSetMessageBoxAnswer(0);
    unsetenv("DOVREL_MESSAGEBOX_ANSWER");
}
