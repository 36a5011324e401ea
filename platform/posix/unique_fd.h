// A file descriptor with one owner, closed once when the owner goes.
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace posix {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor; answers close()'s result (0 when there was nothing to close).
    int Reset()
    {
        int rc = 0;
        if (fd_ >= 0)
            rc = ::close(std::exchange(fd_, -1));
        return rc;
    }
    // Closes the descriptor; answers the error close() reported, 0 when none. A file written
    // through the descriptor may report a delayed write error only here.
    int Close() { return Reset() == 0 ? 0 : errno; }

private:
    int fd_ = -1;
};

}  // namespace posix
