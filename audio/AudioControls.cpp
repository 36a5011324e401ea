#include "audio/AudioControls.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QPainter>
#include <QPaintEvent>
#include <QRadioButton>

#include <algorithm>

TRadioGroup::TRadioGroup(const QString& Caption, const QStringList& ItemTexts, int ColumnCount, const QRect& Geometry,
                         QWidget* Parent)
    : QGroupBox(Caption, Parent), Group(new QButtonGroup(this)), Columns(std::max(1, ColumnCount))
{
    for (const QString& text : ItemTexts) {
        auto* button = new QRadioButton(text, this);
        Group->addButton(button, int(Items.size()));
        Items << button;
    }
    // Placed at once: a hidden widget's resize events wait until it is shown.
    setGeometry(Geometry);
    ArrangeButtons();
}

int TRadioGroup::ItemIndex() const
{
    return Group->checkedId();
}

void TRadioGroup::SetItemIndex(int Index)
{
    if (Index >= 0 && Index < Items.size())
        Items[Index]->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

// The items share the area below the caption evenly: equal column widths, equal row heights, the
// rows' leftover pixels split above and below.
void TRadioGroup::ArrangeButtons()
{
    if (Items.isEmpty())
        return;
    const int perColumn = (int(Items.size()) + Columns - 1) / Columns;
    const int captionHeight = QFontMetrics(font()).height();
    const int buttonWidth = std::max(1, (width() - 10) / Columns);
    const int area = std::max(perColumn, height() - captionHeight - 5);
    const int buttonHeight = area / perColumn;
    const int topMargin = captionHeight + 1 + (area % perColumn) / 2;
    for (int i = 0; i < Items.size(); ++i)
        Items[i]->setGeometry(i / perColumn * buttonWidth + 8, i % perColumn * buttonHeight + topMargin, buttonWidth,
                              buttonHeight);
}

TWavePaintBox::TWavePaintBox(QWidget* Parent) : QWidget(Parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage& TWavePaintBox::Canvas()
{
    // Sized on demand: a hidden widget gets its resize events only when it is shown, and the
    // waveform may be drawn before that.
    if (Picture.size() != size()) {
        Picture = QImage(size(), QImage::Format_RGB32);
        Picture.fill(Qt::black);
    }
    return Picture;
}

void TWavePaintBox::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.drawImage(event->rect(), Canvas(), event->rect());
}
