/*
 * Runs the save dialog through a table of preset answers and compares the return value, the path
 * written to the caller's buffer and the title printed to stderr. Each row sets both the hook and
 * the environment variable before the call, so no row depends on the one before. Both are cleared
 * at the end because they outlive the test.
 */
#include "host/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(SaveDialog, HeadlessAnswersComeFromATestOrTheEnvironment) {
    struct Case {
        const char* hook;
        const char* environment;
        // "/tmp/crash.log" is 14 characters, so 15 is the smallest size that also holds the
        // terminating zero; at 14 the buffer must stay empty.
        DWORD maxFile;
        BOOL chosen;
        const char* path;
    } cases[] = {
        {nullptr, nullptr, 64, FALSE, ""},
        {"/tmp/crash", nullptr, 64, TRUE, "/tmp/crash.log"},
        {"/tmp/crash.txt", nullptr, 64, TRUE, "/tmp/crash.txt"},
        {nullptr, "/tmp/env", 64, TRUE, "/tmp/env.log"},
        {"/tmp/hook", "/tmp/env", 64, TRUE, "/tmp/hook.log"},
        {"/tmp/no-such-directory/crash", nullptr, 64, FALSE, ""},
        {"/tmp/", nullptr, 64, FALSE, ""},
        {"/tmp/crash", nullptr, 14, FALSE, ""},
        {"/tmp/crash", nullptr, 15, TRUE, "/tmp/crash.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.hook ? c.hook : "-") << " " << (c.environment ? c.environment : "-")
                     << " " << c.maxFile);
        HostSetSaveFileNameAnswer(c.hook);
        if (c.environment)
            setenv("DOVREL_SAVEFILENAME_ANSWER", c.environment, 1);
        else
            unsetenv("DOVREL_SAVEFILENAME_ANSWER");
        char file[64] = "";
        OPENFILENAMEA dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.lpstrFile = file;
        dialog.nMaxFile = c.maxFile;
        dialog.lpstrTitle = "保存";
        dialog.lpstrDefExt = "log";
        dialog.Flags = OFN_PATHMUSTEXIST;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(GetSaveFileNameA(&dialog), c.chosen);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find("without a display] 保存"), std::string::npos) << printed;
        EXPECT_STREQ(file, c.path);
        // Only a chosen path has a file name, here after the five characters of "/tmp/"; substr(5)
        // on a refused row's empty path would throw.
        if (c.chosen) {
            EXPECT_STREQ(file + dialog.nFileOffset, std::string(c.path).substr(5).c_str());
        }
    }
    HostSetSaveFileNameAnswer(nullptr);
    unsetenv("DOVREL_SAVEFILENAME_ANSWER");
}
