// A fresh video view per test, with capture files in a private folder and every message and beep
// recorded by the scripted shell.
#pragma once

#include "platform/shell/scripted_shell.h"
#include "tests/common/test_support.h"
#include "view/VideoView.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Records every message that reaches the view's capture window from now on, then hands it on.
// One log at a time; it steps aside when it goes, and the view's disconnection (which puts the
// window's own procedure back) ends it early.
class MessageLog {
public:
    struct Entry {
        vfw::UINT msg;
        vfw::WPARAM wParam;
        vfw::LPARAM lParam;
        vfw::LRESULT result = 0;
        std::string name;  // the file name carried by a file message
    };

    explicit MessageLog(const TVideoViewForm& view) : view_(view), window_(view.CapWnd)
    {
        EXPECT_EQ(active_, nullptr) << "one message log at a time";
        active_ = this;
        next_ = reinterpret_cast<vfw::WNDPROC>(
            vfw::SetWindowLongPtrA(window_, vfw::GWLP_WNDPROC, reinterpret_cast<std::intptr_t>(&MessageLog::Procedure)));
    }
    ~MessageLog()
    {
        active_ = nullptr;
        if (view_.CapWnd == window_ &&
            vfw::GetWindowLongPtrA(window_, vfw::GWLP_WNDPROC) == reinterpret_cast<std::intptr_t>(&MessageLog::Procedure))
            vfw::SetWindowLongPtrA(window_, vfw::GWLP_WNDPROC, reinterpret_cast<std::intptr_t>(next_));
    }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    std::vector<Entry> entries;

    // From now on msg is answered here with result and never reaches the window (for messages
    // that would open a real dialog).
    void Answer(vfw::UINT msg, vfw::LRESULT result) { answers_[msg] = result; }

    // The capture messages only (mouse and other window messages left out).
    std::vector<vfw::UINT> CaptureMessages() const
    {
        std::vector<vfw::UINT> out;
        for (const Entry& e : entries)
            if (e.msg >= vfw::WM_CAP_START)
                out.push_back(e.msg);
        return out;
    }
    // The entries of one message, in order.
    std::vector<Entry> Of(vfw::UINT msg) const
    {
        std::vector<Entry> out;
        for (const Entry& e : entries)
            if (e.msg == msg)
                out.push_back(e);
        return out;
    }

private:
    static vfw::LRESULT Procedure(vfw::HWND hwnd, vfw::UINT msg, vfw::WPARAM wParam, vfw::LPARAM lParam)
    {
        MessageLog* log = active_;
        std::size_t index = 0;
        if (log != nullptr) {
            index = log->entries.size();
            log->entries.push_back({msg, wParam, lParam});
            if ((msg == vfw::WM_CAP_FILE_SET_CAPTURE_FILEA || msg == vfw::WM_CAP_FILE_SAVEASA ||
                 msg == vfw::WM_CAP_FILE_SAVEDIBA) && lParam != 0)
                log->entries.back().name = reinterpret_cast<const char*>(lParam);
        }
        const vfw::LRESULT* answered = nullptr;
        if (log != nullptr) {
            const auto it = log->answers_.find(msg);
            if (it != log->answers_.end())
                answered = &it->second;
        }
        const vfw::LRESULT result =
            answered != nullptr ? *answered : vfw::CallWindowProcA(next_, hwnd, msg, wParam, lParam);
        if (log != nullptr && active_ == log)
            log->entries[index].result = result;
        return result;
    }
    std::map<vfw::UINT, vfw::LRESULT> answers_;
    const TVideoViewForm& view_;
    vfw::HWND window_;
    static inline MessageLog* active_ = nullptr;
    static inline vfw::WNDPROC next_ = nullptr;
};

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<TVideoViewForm>();
        VideoViewForm = view.get();
        view->OnStatusUpdate = [this](QObject* sender) {
            EXPECT_EQ(sender, view.get());
            ++statusUpdates;
        };
    }
    void TearDown() override { view.reset(); }

    // Chooses a driver and connects it; the test fails when that does not work.
    void ConnectDriver(int index = 0)
    {
        view->SetDriverIndex(index);
        ASSERT_TRUE(view->Connect());
        ASSERT_TRUE(view->Connected());
    }

    testsupport::ScopedTempDir tmp;
    shell::ScriptedShell shell;
    std::unique_ptr<TVideoViewForm> view;
    int statusUpdates = 0;
};
