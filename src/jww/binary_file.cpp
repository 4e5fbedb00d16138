#include "jww/binary_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::jww {

IoError IoError::FromErrno(const std::string& what, int code) {
    return {Kind::System, code, what + ": " + std::strerror(code)};
}

InputFile::InputFile(const std::string& path, std::size_t bufferSize, Extent extent)
    : path_(path), buf_(new unsigned char[bufferSize]), bufSize_(bufferSize),
      sizeKnown_(extent == Extent::Stat) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw IoError::FromErrno("cannot open " + path, errno);
    if (!sizeKnown_) return;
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

std::size_t InputFile::readSome(void* dst, std::size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd_, dst, n);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno != EINTR) throw IoError::FromErrno("cannot read " + path_, errno);
    }
}

void InputFile::fill() {
    bufPos_ = 0;
    bufLen_ = readSome(buf_.get(), bufSize_);
    if (bufLen_ == 0) { // the end of the file: it shrank under us, or its size is being found
        size_ = pos_;
        throw IoError::EndOfFile();
    }
}

void InputFile::readSlow(void* dst, std::size_t n) {
    if (n > remaining()) throw IoError::EndOfFile();
    auto* out = static_cast<unsigned char*>(dst);
    while (n > 0) {
        if (bufPos_ == bufLen_) {
            if (n >= bufSize_) { // large block: straight into the destination
                const std::size_t r = readSome(out, n);
                if (r == 0) {
                    size_ = pos_;
                    throw IoError::EndOfFile();
                }
                out += r;
                n -= r;
                pos_ += r;
                continue;
            }
            fill();
        }
        const std::size_t k = std::min(n, bufLen_ - bufPos_);
        std::memcpy(out, buf_.get() + bufPos_, k);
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
    if (!sizeKnown_) { // the end is found only by reading up to it
        pos_ += inBuffer;
        n -= inBuffer;
        for (;;) {
            fill();
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, bufLen_));
            bufPos_ = k;
            pos_ += k;
            n -= k;
            if (n == 0) return;
        }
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

void OutputFile::writeSlow(const void* src, std::size_t n) {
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

void PrepareRecordMemory(void* begin, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(begin) + bytes) / page * page;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)bytes;
#endif
}

} // namespace qs::jww
