#include "jww/binary_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::jww {

IoError IoError::FromErrno(const std::string& what, int code) {
    return {Kind::System, code, what + ": " + std::strerror(code)};
}

InputFile::InputFile(const std::string& path, std::size_t bufferSize)
    : path_(path), buf_(bufferSize) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw IoError::FromErrno("cannot open " + path, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        throw IoError::FromErrno("cannot inspect " + path, e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw IoError::FromErrno("not a regular file: " + path,
                                 S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void InputFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void InputFile::fill() {
    bufPos_ = 0;
    bufLen_ = 0;
    for (;;) {
        const ssize_t r = ::read(fd_, buf_.data(), buf_.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            throw IoError::FromErrno("cannot read " + path_, errno);
        }
        if (r == 0) throw IoError::EndOfFile(); // the file shrank under us
        bufLen_ = static_cast<std::size_t>(r);
        return;
    }
}

void InputFile::read(void* dst, std::size_t n) {
    if (n > remaining()) throw IoError::EndOfFile();
    auto* out = static_cast<unsigned char*>(dst);
    while (n > 0) {
        if (bufPos_ == bufLen_) {
            if (n >= buf_.size()) { // large block: straight into the destination
                const ssize_t r = ::read(fd_, out, n);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    throw IoError::FromErrno("cannot read " + path_, errno);
                }
                if (r == 0) throw IoError::EndOfFile();
                out += r;
                n -= static_cast<std::size_t>(r);
                pos_ += static_cast<std::uint64_t>(r);
                continue;
            }
            fill();
        }
        const std::size_t k = std::min(n, bufLen_ - bufPos_);
        std::memcpy(out, buf_.data() + bufPos_, k);
        bufPos_ += k;
        out += k;
        n -= k;
        pos_ += k;
    }
}

void InputFile::skip(std::uint64_t n) {
    if (n > remaining()) throw IoError::EndOfFile();
    const std::uint64_t inBuffer = bufLen_ - bufPos_;
    if (n <= inBuffer) {
        bufPos_ += static_cast<std::size_t>(n);
        pos_ += n;
        return;
    }
    pos_ += n;
    bufPos_ = bufLen_ = 0;
    if (::lseek(fd_, static_cast<off_t>(pos_), SEEK_SET) < 0)
        throw IoError::FromErrno("cannot seek in " + path_, errno);
}

OutputFile::OutputFile(const std::string& path, Mode mode, unsigned permissions)
    : path_(path), buf_(64 * 1024) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    flags |= mode == Mode::Exclusive ? O_EXCL : O_TRUNC;
    fd_ = ::open(path.c_str(), flags, permissions);
    if (fd_ < 0) throw IoError::FromErrno("cannot create " + path, errno);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void OutputFile::flush() {
    std::size_t done = 0;
    while (done < bufLen_) {
        const ssize_t r = ::write(fd_, buf_.data() + done, bufLen_ - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            bufLen_ = 0;
            throw IoError::FromErrno("cannot write " + path_, errno);
        }
        done += static_cast<std::size_t>(r);
    }
    written_ += bufLen_;
    bufLen_ = 0;
}

void OutputFile::write(const void* src, std::size_t n) {
    const auto* in = static_cast<const unsigned char*>(src);
    while (n > 0) {
        if (bufLen_ == buf_.size()) flush();
        const std::size_t k = std::min(n, buf_.size() - bufLen_);
        std::memcpy(buf_.data() + bufLen_, in, k);
        bufLen_ += k;
        in += k;
        n -= k;
    }
}

void OutputFile::zeros(std::size_t n) {
    static const unsigned char z[256] = {};
    while (n > 0) {
        const std::size_t k = std::min(n, sizeof z);
        write(z, k);
        n -= k;
    }
}

void OutputFile::sync() {
    flush();
    if (::fsync(fd_) != 0) throw IoError::FromErrno("cannot flush " + path_ + " to disk", errno);
}

void OutputFile::close() {
    if (fd_ < 0) return;
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw IoError::FromErrno("cannot close " + path_, errno);
}

} // namespace qs::jww
