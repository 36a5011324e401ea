// The posted event that carries MM_WIM_DATA and MM_WOM_DONE to a CALLBACK_WINDOW receiver.
//
// A receiving QObject recognises it in event():
//
//     bool TAudioFormatDlg::event(QEvent* e)
//     {
//         if (const auto* m = wave::WaveMessageEvent::From(e)) {
//             if (m->msg() == wave::MM_WIM_DATA) MMWimData(m->wParam(), m->lParam());
//             return true;
//         }
//         return QDialog::event(e);
//     }
//
// The event is posted from the device thread and delivered on the receiver's thread.
#pragma once

#include "platform/wave/wave.h"

#include <QEvent>
#include <cstdint>

namespace wave {

class WaveMessageEvent : public QEvent {
public:
    WaveMessageEvent(UINT msg, std::uintptr_t wParam, std::uintptr_t lParam);

    // The event type, registered once with Qt.
    static QEvent::Type EventType();
    // e as a wave message, or null when it is another event.
    static const WaveMessageEvent* From(const QEvent* e);

    UINT msg() const { return msg_; }
    std::uintptr_t wParam() const { return wParam_; }  // the device handle
    std::uintptr_t lParam() const { return lParam_; }  // the WAVEHDR*
    WAVEHDR* header() const { return reinterpret_cast<WAVEHDR*>(lParam_); }

private:
    UINT msg_;
    std::uintptr_t wParam_;
    std::uintptr_t lParam_;
};

}  // namespace wave
