// The one main() of the test programs. A program linked with Qt Widgets gets a QApplication on
// the offscreen platform unless the environment chose another; the rest get a QCoreApplication.

#include <QtGlobal>
#ifdef QT_WIDGETS_LIB
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Test discovery runs the program without the test environment, so the platform is chosen here.
#ifdef QT_WIDGETS_LIB
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    // The programs the tests start record their results in the default store: one of this run's own,
    // never the user's (tests that mean a store of their own name it).
    QTemporaryDir state;
#ifdef _WIN32
    if (state.isValid()) qputenv("LOCALAPPDATA", QDir::toNativeSeparators(state.path()).toLocal8Bit());
#else
    if (state.isValid()) qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
#endif
    qunsetenv("STATE_DIRECTORY");
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
