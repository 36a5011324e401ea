// With --lang en every text the windows show is English: captions, titles, hints, menus, the
// entries of lists, and the texts the program builds for its messages. A text that is not passed
// through tr(), or whose translation is missing, shows up here in Chinese.
#include "app/Main.h"
#include "app/startup.h"
#include "tests/desktop/window_walk.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

bool HasChinese(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    return text.contains(han);
}

void AddMenuTexts(const QMenu* menu, QStringList& texts)
{
    texts << menu->title();
    for (const QAction* action : menu->actions()) {
        texts << action->text() << action->toolTip();
        if (action->menu())
            AddMenuTexts(action->menu(), texts);
    }
}

// Every text a user can read in the window: its title, its controls' captions and hints, its
// menus, and the entries of its lists and combo boxes.
QStringList TextsOf(QWidget* window)
{
    QStringList texts{window->windowTitle(), window->toolTip()};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window)
            continue;  // a window of its own, walked by itself
        texts << w->toolTip();
        if (auto* label = qobject_cast<QLabel*>(w))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            texts << button->text();
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            texts << group->title();
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        else if (auto* list = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i)
                texts << list->item(i)->text();
        else if (auto* bar = qobject_cast<QMenuBar*>(w))
            for (const QAction* action : bar->actions())
                if (action->menu())
                    AddMenuTexts(action->menu(), texts);
    }
    return texts;
}

class EnglishTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(startup::InstallTranslations(startup::Language::English)); }
    void TearDown() override { startup::InstallTranslations(startup::Language::Chinese); }
};

TEST_F(EnglishTest, EveryWindowAndDialogShowsNoChineseText)
{
    QStringList chinese;
    desktoptest::ForEachWindow([&](QWidget* window, const QString& name) {
        for (const QString& text : TextsOf(window))
            if (HasChinese(text))
                chinese << name + QStringLiteral(": ") + text;
    });
    EXPECT_TRUE(chinese.isEmpty()) << chinese.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EnglishTest, BuiltMessagesAreEnglish)
{
    QStringList chinese;
    vfw::CAPSTATUS status{};
    for (std::int32_t code = 0; code < 1000; ++code)
        if (const QString text = CapMessageTextFor(code, status); HasChinese(text))
            chinese << QString::number(code) + QStringLiteral(": ") + text;
    vfw::CAPTUREPARMS parms{};
    parms.fMCIControl = 1;  // the MCI lines are only there with MCI control on
    for (const QString& text : {CapParmsReportText(parms), DriverCapsReportText({})})
        if (HasChinese(text))
            chinese << text;
    EXPECT_TRUE(chinese.isEmpty()) << chinese.join(QLatin1Char('\n')).toStdString();

    // The catalogue is translated, not emptied: a known identifier still has its text.
    EXPECT_EQ(CapMessageTextFor(300, status), QStringLiteral("Message: capture started"));
}

}  // namespace
