/*
 * Checks which folder UserStateFolder picks from a given set of environment variables. One
 * parameterized test body serves both platforms, and the preprocessor selects the table of cases:
 * Windows looks to LOCALAPPDATA and then the profile, POSIX to XDG_STATE_HOME and then the home
 * folder.
 */
#include <QDir>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "platform/process/UserFolders.h"

namespace {

struct FolderCase {
    // Becomes part of the test's name, so it must be unique within its suite and hold only
    // letters, digits and underscores.
    const char* name;
    QList<std::pair<QString, QString>> variables;
    QString expected;
};

class UserStateFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UserStateFolderTest, FollowsThePlatformsConvention) {
    // Starts empty, so the variables of the user running the tests cannot influence the result.
    QProcessEnvironment environment;
    for (const auto& [name, value] : GetParam().variables)
        environment.insert(name, value);
    EXPECT_EQ(UserStateFolder(environment), GetParam().expected);
}

#ifdef _WIN32
// The first case sets the roaming folder and the XDG variable as decoys. In the second, the
// relative "AppData/Local" is passed over and the folder is built from USERPROFILE, just as when
// LOCALAPPDATA is absent.
INSTANTIATE_TEST_SUITE_P(Windows, UserStateFolderTest,
                         ::testing::Values(FolderCase{"local_application_data",
                                                      {{"LOCALAPPDATA", "C:/Users/op/AppData/Local"},
                                                       {"APPDATA", "C:/Users/op/AppData/Roaming"},
                                                       {"XDG_STATE_HOME", "C:/elsewhere"}},
                                                      "C:/Users/op/AppData/Local"},
                                           FolderCase{"relative_is_ignored",
                                                      {{"LOCALAPPDATA", "AppData/Local"},
                                                       {"USERPROFILE", "C:/Users/op"}},
                                                      "C:/Users/op/AppData/Local"},
                                           FolderCase{"profile_without_the_variable",
                                                      {{"USERPROFILE", "C:/Users/op"}},
                                                      "C:/Users/op/AppData/Local"}),
                         [](const auto& param) { return std::string(param.param.name); });
#else
// A relative XDG_STATE_HOME counts as unset: "relative" with HOME=/home/op gives
// /home/op/.local/state. LOCALAPPDATA has no effect here, even when it holds an absolute path.
INSTANTIATE_TEST_SUITE_P(
    Posix, UserStateFolderTest,
    ::testing::Values(
        FolderCase{"xdg_state_home", {{"XDG_STATE_HOME", "/srv/state"}, {"HOME", "/home/op"}}, "/srv/state"},
        FolderCase{"relative_is_ignored",
                   {{"XDG_STATE_HOME", "relative"}, {"HOME", "/home/op"}},
                   "/home/op/.local/state"},
        FolderCase{"home", {{"HOME", "/home/op"}, {"LOCALAPPDATA", "/not/here"}}, "/home/op/.local/state"}),
    [](const auto& param) { return std::string(param.param.name); });
#endif

} // namespace
