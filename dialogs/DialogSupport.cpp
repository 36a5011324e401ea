/*
 * Helpers shared by the dialogs: screen centring, self-buddy labels, and the plain-button key
 * rules that UsePlainButtons and HandlePlainButtonKeys split between them.
 */
#include "dialogs/DialogSupport.h"

#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace dialogs {

void CentreOnScreen(QWidget* window)
{
    // With no primary screen, the window stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

void ShowAccelerator(QLabel* label)
{
    label->setBuddy(label);
}

void UsePlainButtons(QDialog* dialog)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

bool HandlePlainButtonKeys(QDialog* dialog, QKeyEvent* event)
{
    // The keypad flag is dropped so keypad Enter counts as plain; any other modifier goes on to
    // QDialog.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A disabled button or a focused non-button presses nothing, but the key is still taken.
        if (auto* button = qobject_cast<QPushButton*>(dialog->focusWidget()); button != nullptr && button->isEnabled())
            button->click();
        event->accept();
        return true;
    default:
        return false;
    }
}

}  // namespace dialogs
