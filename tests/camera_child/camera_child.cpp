// A child process for the camera tests that need a process of their own (a library preloaded
// into it): it lists the cameras in the folder named on the command line through the machine's
// own calls, opens the first, streams a few frames from it and prints what it saw.
//   camera_child <folder>
// Prints "listed <name>" per camera, then "frames <count> luma <first> <last>" and "mapped <n>".
#include "platform/capture/drivers/v4l2_driver.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

class Sink final : public vfw::FrameSink {
public:
    void OnFrame(const vfw::FrameRef& frame) override
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        changed_.notify_all();
    }
    bool Wait(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_.size() >= count; });
    }
    std::vector<vfw::FrameRef> Frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<vfw::FrameRef> frames_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: camera_child <folder>\n");
        return 2;
    }
    const auto drivers = vfw::V4l2CameraDrivers(vfw::SystemV4l2Io(), argv[1]);
    for (const auto& entry : drivers)
        std::printf("listed %s\n", entry.name.c_str());
    std::fflush(stdout);
    if (drivers.empty())
        return 0;
    auto driver = drivers.front().create();
    if (!driver->Open()) {
        std::printf("not opened\n");
        return 1;
    }
    Sink sink;
    if (!driver->Start(std::chrono::microseconds(33333), sink)) {
        std::printf("not started\n");
        return 1;
    }
    sink.Wait(5);
    driver->Stop();
    const auto frames = sink.Frames();
    std::printf("frames %zu luma %d %d\n", frames.size(), frames.empty() ? -1 : frames.front()->Data()[0],
                frames.empty() ? -1 : frames.back()->Data()[0]);
    driver->Close();
    std::fflush(stdout);
    return 0;
}
