// A child process that records a short scripted AVI file and keeps, before each of its writes,
// copies of the file as a death in that write would leave it: the kernel copies a write into the
// file a page at a time and stops between two pages when the process is killed, so a killed
// writer leaves the pages of the write before that point written and none after it.
//
//   writer_child <file> <small|large> <first frame> <buffer offset> [<folder for the copies>]
//
// The child stands in for the C library's positional writes (its own definitions come before the
// library's). Once the file is open, each write first leaves up to three copies in the folder:
// the file without the write ("before"), with its bytes up to the write's first page boundary
// ("first"), and up to its last one ("last"), when the write has such boundaries. For each it
// prints "state <copy> <frames flushed so far>", and "closed" when the recording is finished.
// "small" records frames of 64x48 pixels and odd-sized 8-bit sound into two RIFF parts;
// "large" records frames of 480x400 pixels, which go past the page cache; where they are placed in
// the file depends on the frame buffer's address, which is a page boundary plus the buffer offset.
#include "platform/capture/avi/avi_writer.h"
#include "platform/capture/drivers/frame.h"
#include "tests/platform/avi_probe.h"
#include "tests/platform/wave_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t kPage = 4096;

std::string g_file;
std::string g_folder;  // empty: no copies
bool g_open = false;
int g_flushed = 0;
long g_count = 0;

using PwritevFn = ssize_t (*)(int, const iovec*, int, off_t);

PwritevFn RealPwritev()
{
    static const auto real = reinterpret_cast<PwritevFn>(::dlsym(RTLD_NEXT, "pwritev"));
    return real;
}

void Say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The file as a death after `keep` bytes of this write leaves it.
void KeepCopy(const char* cut, const iovec* iov, int count, off_t offset, std::uint64_t keep)
{
    const std::string copy = g_folder + "/" + std::to_string(g_count) + "-" + cut + ".avi";
    std::filesystem::copy_file(g_file, copy, std::filesystem::copy_options::overwrite_existing);
    std::vector<iovec> part;
    for (int i = 0; i < count && keep > 0; ++i) {
        const std::uint64_t take = std::min<std::uint64_t>(keep, iov[i].iov_len);
        part.push_back({iov[i].iov_base, take});
        keep -= take;
    }
    if (!part.empty()) {
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || RealPwritev()(fd, part.data(), static_cast<int>(part.size()), offset) < 0)
            std::exit(7);
        ::close(fd);
    }
    Say("state " + copy + " " + std::to_string(g_flushed));
}

ssize_t Write(int fd, const iovec* iov, int count, off_t offset)
{
    if (g_open && !g_folder.empty()) {
        ++g_count;
        std::uint64_t total = 0;
        for (int i = 0; i < count; ++i)
            total += iov[i].iov_len;
        const auto begin = static_cast<std::uint64_t>(offset);
        const std::uint64_t end = begin + total;
        const std::uint64_t firstBoundary = (begin / kPage + 1) * kPage;
        const std::uint64_t lastBoundary = end == 0 ? 0 : (end - 1) / kPage * kPage;
        KeepCopy("before", iov, count, offset, 0);
        if (firstBoundary < end)
            KeepCopy("first", iov, count, offset, firstBoundary - begin);
        if (lastBoundary > firstBoundary)
            KeepCopy("last", iov, count, offset, lastBoundary - begin);
    }
    return RealPwritev()(fd, iov, count, offset);
}

}  // namespace

extern "C" {
ssize_t pwritev(int fd, const iovec* iov, int count, off_t offset)
{
    return Write(fd, iov, count, offset);
}
ssize_t pwritev64(int fd, const iovec* iov, int count, off_t offset)
{
    return Write(fd, iov, count, offset);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    const iovec iov{const_cast<void*>(data), size};
    return Write(fd, &iov, 1, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    const iovec iov{const_cast<void*>(data), size};
    return Write(fd, &iov, 1, offset);
}
}

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6)
        return 2;
    g_file = argv[1];
    const bool large = std::strcmp(argv[2], "large") == 0;
    const int first = std::atoi(argv[3]);
    const auto offset = static_cast<std::size_t>(std::atoi(argv[4]));
    if (argc == 6)
        g_folder = argv[5];

    const int width = large ? 480 : 64;
    const int height = large ? 400 : 48;
    const int frames = large ? 4 : 8;
    const int flushEvery = large ? 2 : 3;
    const vfw::WAVEFORMATEX sound = wavetest::Pcm(1, 8000, 8);
    vfw::AviWriterOptions options;
    if (!large) {
        options.riffLimit = 64 * 1024;
        options.superIndexSlots = 16;
    }
    vfw::AviWriter writer;
    if (!writer.Open(g_file, {width, height, 24, vfw::BI_RGB, 40000}, large ? nullptr : &sound, 1000, 0, options))
        return 3;
    g_open = true;
    const std::vector<unsigned char> samples(101, 0x80);
    const std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
        static_cast<unsigned char*>(std::aligned_alloc(kPage, (vfw::FrameFormat{width, height}.ImageBytes() + offset + kPage) / kPage * kPage)),
        &std::free);
    for (int i = 0; i < frames; ++i) {
        const std::vector<unsigned char> frame = avitest::PatternFrame(width, height, first + i);
        std::memcpy(buffer.get() + offset, frame.data(), frame.size());
        if (!writer.WriteVideo(buffer.get() + offset, static_cast<std::uint32_t>(frame.size()), true))
            return 4;
        if (!large && i % 3 == 0 && !writer.WriteAudio(samples.data(), static_cast<std::uint32_t>(samples.size())))
            return 4;
        if (i % flushEvery == flushEvery - 1) {
            if (!writer.Flush())
                return 5;
            g_flushed = i + 1;
        }
    }
    if (!writer.Close())
        return 6;
    Say("closed");
    return 0;
}
