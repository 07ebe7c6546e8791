#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "ui/folder_picker.h"

int main(int argc, char** argv)
{
    // No display on the test machines; the widgets are real all the same.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    // What the dialogs remember for the user goes to a folder of the run's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // Tests drive Qt's own file dialogs, never one the desktop stands in with.
    qxv::ui::KeepQtFileDialogs();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
