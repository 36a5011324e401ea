// What the main window tests share: a scripted shell, a temporary folder for capture files, the
// driver list the test asks for, and the main window built on them. Modal dialogs are answered
// from a timer, so no test waits on one.
#pragma once

#include "app/Main.h"
#include "platform/shell/scripted_shell.h"
#include "status/CapStatusWin.h"
#include "tests/common/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace apptest {

using testsupport::ModalAnswer;

class MainWindowTest : public ::testing::Test {
protected:
    explicit MainWindowTest(const QByteArray& drivers = "testpattern") : drivers_("VIDCAP_DRIVERS", drivers) {}

    void SetUp() override
    {
        Form = std::make_unique<TForm1>();
        Form1 = Form.get();
        Form->show();
    }

    void TearDown() override
    {
        Form.reset();
        Form1 = nullptr;
    }

    // A pick from the driver list, as the user makes it.
    void PickDriver(int index)
    {
        Form->DriverIndexComboBox->setCurrentIndex(index);
        emit Form->DriverIndexComboBox->activated(index);
    }

    // Typing into the driver box: the box then has no selected entry.
    void EraseDriverText()
    {
        QLineEdit* edit = Form->DriverIndexComboBox->lineEdit();
        edit->selectAll();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(edit, &press);
    }

    testsupport::ScopedTempDir Temp;
    shell::ScriptedShell Shell;
    std::unique_ptr<TForm1> Form;

private:
    testsupport::ScopedEnv drivers_;
};

}  // namespace apptest
