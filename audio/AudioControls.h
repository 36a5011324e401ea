// Two small controls of the audio format dialog: a radio group that lays its items out in columns
// and answers an item index, and the paint box the waveform is drawn on.
#pragma once

#include <QGroupBox>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QRadioButton;

// A captioned group of radio buttons, filled column by column: with 4 items in 2 columns items 0
// and 1 stand in the first column, 2 and 3 in the second. Exactly one item is checked once an
// index has been set.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& Caption, const QStringList& Items, int Columns, const QRect& Geometry, QWidget* Parent);

    // The checked item, -1 when none is.
    int ItemIndex() const;
    void SetItemIndex(int Index);
    const QList<QRadioButton*>& Buttons() const { return Items; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ArrangeButtons();

    QList<QRadioButton*> Items;
    QButtonGroup* Group;
    int Columns;
};

// A black area that shows a picture drawn elsewhere. The picture is kept, so the waveform comes
// back whenever the box is repainted (covered and uncovered, minimised and restored).
class TWavePaintBox : public QWidget {
    Q_OBJECT
public:
    explicit TWavePaintBox(QWidget* Parent);

    // The picture, the size of the box (black when new or when the box changed size); draw on
    // it, then update() the box.
    QImage& Canvas();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage Picture;
};
