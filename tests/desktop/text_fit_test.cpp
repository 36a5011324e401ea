// Every caption of a label, check box, radio button, button or group box fits its control with
// the fonts the program installs, in both languages: a face that falls back to a wider one, or a
// translation longer than the place it was laid out for, shows up here as a cut caption.
#include "app/startup.h"
#include "platform/shell/system.h"
#include "tests/desktop/window_walk.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using desktoptest::ShownCaption;

struct Fit {
    QString caption;
    int needed = 0;  // 0: nothing to show
};

int TextWidth(const QWidget* control, const QString& text)
{
    return control->fontMetrics().horizontalAdvance(ShownCaption(text));
}

Fit FitOf(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control)) {
        if (label->text().isEmpty() || label->wordWrap())
            return {};
        // The label's own size hint: text, frame, margin and indent as it draws them.
        return {label->text(), label->sizeHint().width()};
    }
    if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control)) {
        auto* box = static_cast<QAbstractButton*>(control);
        if (box->text().isEmpty())
            return {};
        const bool check = qobject_cast<QCheckBox*>(control) != nullptr;
        const QStyle* style = control->style();
        const int indicator = style->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth,
                                                 nullptr, control);
        const int spacing = style->pixelMetric(
            check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, nullptr, control);
        return {box->text(), indicator + spacing + TextWidth(control, box->text())};
    }
    if (qobject_cast<QPushButton*>(control) || qobject_cast<QToolButton*>(control)) {
        auto* button = static_cast<QAbstractButton*>(control);
        if (button->text().isEmpty())
            return {};
        if (auto* tool = qobject_cast<QToolButton*>(control); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return {};
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        // The button's frame takes two pixels on each side.
        return {button->text(), icon + TextWidth(control, button->text()) + 4};
    }
    if (auto* group = qobject_cast<QGroupBox*>(control)) {
        if (group->title().isEmpty())
            return {};
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect title =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        // The title sits indented from the left edge; it must end inside the box.
        return {group->title(), title.left() + TextWidth(control, group->title())};
    }
    return {};
}

// "window / control: caption needs N px, has M" for every caption that does not fit.
QStringList Misfits(QWidget* window, const QString& name)
{
    QStringList misfits;
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (control->window() != window || !control->isVisibleTo(window) ||
            qobject_cast<QComboBox*>(control->parentWidget()))
            continue;
        const Fit fit = FitOf(control);
        if (fit.needed == 0)
            continue;
        const QString where = name + QStringLiteral(" / ") +
                              (control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                                               : control->objectName());
        if (fit.needed > control->width())
            misfits << QStringLiteral("%1: \"%2\" needs %3 px, has %4").arg(where, fit.caption).arg(fit.needed).arg(control->width());
        // Where the caption is drawn, no other control may lie on top of it or under it; a frame
        // drawn around it does not count.
        const QRect inside = control->contentsRect();
        const int frame = control->width() - inside.width();
        const QRect caption(control->mapToParent(inside.topLeft()),
                            QSize(std::max(0, std::min(fit.needed, control->width()) - frame), inside.height()));
        for (const QWidget* other : control->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == control || other->isWindow() || !other->isVisibleTo(window) ||
                other->geometry().contains(caption))
                continue;
            if (other->geometry().intersects(caption))
                misfits << QStringLiteral("%1: \"%2\" at %3,%4 overlaps %5 %6 at %7,%8")
                               .arg(where, fit.caption)
                               .arg(caption.x())
                               .arg(caption.y())
                               .arg(QString::fromLatin1(other->metaObject()->className()), other->objectName())
                               .arg(other->x())
                               .arg(other->y());
        }
        // A control grown to show its caption must still lie inside what holds it.
        const QWidget* parent = control->parentWidget();
        if (parent && control->geometry().right() >= parent->width())
            misfits << QStringLiteral("%1: \"%2\" reaches past its parent (%3 of %4 px)")
                           .arg(where, fit.caption)
                           .arg(control->geometry().right() + 1)
                           .arg(parent->width());
    }
    return misfits;
}

class TextFitTest : public ::testing::TestWithParam<startup::Language> {
protected:
    void SetUp() override
    {
        startup::InstallFontSubstitutions();
        ASSERT_TRUE(startup::InstallTranslations(GetParam()));
    }
    void TearDown() override { startup::InstallTranslations(startup::Language::Chinese); }
};

TEST_P(TextFitTest, EveryCaptionFitsItsControl)
{
    QStringList misfits;
    int windows = 0;
    desktoptest::ForEachWindow([&](QWidget* window, const QString& name) {
        ++windows;
        misfits << Misfits(window, name);
    });
    EXPECT_GT(windows, 0);
    EXPECT_TRUE(misfits.isEmpty()) << misfits.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFitTest,
                         ::testing::Values(startup::Language::Chinese, startup::Language::English),
                         [](const ::testing::TestParamInfo<startup::Language>& info) {
                             return info.param == startup::Language::Chinese ? "TraditionalChinese" : "English";
                         });

// The faces the forms ask for resolve to the metric-compatible ones Debian ships, not to the
// next fallback of the form's list (UMing), which is what made "Driver &Index:" too wide.
TEST(FontMapping, OldFaceNamesResolveToMetricCompatibleFaces)
{
    startup::InstallFontSubstitutions();
    struct Case {
        QFont font;
        const char* expected;
    };
    const Case cases[] = {
        {shell::NamedFont(QStringLiteral("Times New Roman"), 16), "Liberation Serif"},
        {shell::NamedFont(QStringLiteral("Arial"), 16), "Liberation Sans"},
        {shell::SansFont(11), "Liberation Sans"},
        {shell::MingLiUFont(13), "AR PL UMing TW"},
        {shell::PMingLiUFont(13), "AR PL UMing TW"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QFontInfo(c.font).family().toStdString(), c.expected) << c.font.families().join(',').toStdString();
}

}  // namespace
