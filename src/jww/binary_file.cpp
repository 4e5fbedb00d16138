/*
 * Buffered binary reading and writing of drawing files over platform handles, with every failure
 * raised as IoError. InputFile reads from a file it opens and closes, from a handle it is given
 * and leaves open, or from bytes in memory that serve as its whole buffer. Unless Extent::Stat was
 * given, the size becomes known only when a read meets the end. OutputFile gathers writes in a 64
 * KiB buffer, and after each kWriteBackBytes have been written it asks the system to start writing
 * them back to disk.
 */
#include "jww/binary_file.h"

#include <algorithm>
#include <cerrno>

namespace qs::jww {

IoError IoError::FromErrno(const std::string& what, int code) {
    return {Kind::System, code, what + ": " + platform::ErrorText(code)};
}

InputFile::InputFile(const std::string& path, std::size_t bufferSize, Extent extent)
    : path_(path), storage_(new unsigned char[bufferSize]), buf_(storage_.get()),
      bufSize_(bufferSize), sizeKnown_(extent == Extent::Stat) {
    platform::Status& st = status_;
    if (const int e = platform::OpenForReading(path, fd_, &st)) {
        // A FIFO or a device is never read: its reads may wait for ever.
        if (e == platform::kNotAFile) throw IoError::Corrupt("not a file: " + path);
        throw IoError::FromErrno("cannot open " + path, e);
    }
    // The constructor throws here, so no destructor runs, and the handle has to be closed by hand
    // before the throw.
    if (st.kind != platform::Kind::Regular) {
        platform::Close(fd_);
        fd_ = platform::kNoHandle;
        throw IoError::FromErrno("not a regular file: " + path, EISDIR);
    }
    // With Extent::Stat the size comes from the file's status; otherwise it is found only by
    // reading.
    if (sizeKnown_) size_ = st.size;
}

InputFile::InputFile(platform::Handle file, const std::string& path, std::uint64_t size,
                     std::size_t bufferSize, Extent extent)
    : fd_(file), ownsFile_(false), path_(path), storage_(new unsigned char[bufferSize]),
      buf_(storage_.get()), bufSize_(bufferSize), sizeKnown_(extent == Extent::Stat) {
    if (sizeKnown_) size_ = size;
}

// The caller's bytes are the buffer itself, already full, and there is no handle, so every read is
// served from memory. The bytes must outlive this InputFile.
InputFile::InputFile(std::string_view bytes)
    : ownsFile_(false), size_(bytes.size()),
      buf_(reinterpret_cast<const unsigned char*>(bytes.data())), bufSize_(bytes.size()),
      bufLen_(bytes.size()) {}

const platform::Status& InputFile::status() {
    // The status is fetched at most once, and only while a handle is open.
    if (!status_.identified && fd_ != platform::kNoHandle)
        if (const int e = platform::GetStatus(fd_, status_))
            throw IoError::FromErrno("cannot inspect " + path_, e);
    return status_;
}

InputFile::~InputFile() {
    close();
}

void InputFile::close() {
    // A borrowed handle is left open. fd_ is cleared either way, so calling close again does
    // nothing.
    if (fd_ != platform::kNoHandle && ownsFile_) platform::Close(fd_);
    fd_ = platform::kNoHandle;
}

std::size_t InputFile::readSome(void* dst, std::size_t n) {
    if (fd_ == platform::kNoHandle) return 0; // bytes in memory: all of them are in the buffer
    std::size_t got = 0;
    if (const int e = platform::Read(fd_, dst, n, got))
        throw IoError::FromErrno("cannot read " + path_, e);
    return got;
}

void InputFile::fill() {
    bufPos_ = 0;
    bufLen_ = readSome(storage_.get(), bufSize_);
    if (bufLen_ == 0) { // the end of the file: it shrank under us, or its size is being found
        // The end met here becomes the file's size, whether the file shrank or its size was not
        // known.
        size_ = pos_;
        throw IoError::EndOfFile();
    }
}

void InputFile::readSlow(void* dst, std::size_t n) {
    // Checked before any byte is read, so a length beyond the known end fails without consuming
    // input.
    if (n > remaining()) throw IoError::EndOfFile();
    auto* out = static_cast<unsigned char*>(dst);
    while (n > 0) {
        if (bufPos_ == bufLen_) {
            // A request at least as large as the buffer bypasses it: with a 4096-byte buffer,
            // 10000 bytes go straight into dst, while 100 bytes refill the buffer first.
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
        std::memcpy(out, buf_ + bufPos_, k);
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
    // Seeking past an unknown end would not fail, so the bytes are read and dropped until n is
    // used up; fill throws at the end.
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
    // With a known size, the buffered bytes are dropped and the handle seeks straight to the new
    // position.
    pos_ += n;
    bufPos_ = bufLen_ = 0;
    if (const int e = platform::Seek(fd_, pos_))
        throw IoError::FromErrno("cannot seek in " + path_, e);
}

OutputFile::OutputFile(const std::string& path, Mode mode, unsigned permissions)
    : path_(path), buf_(64 * 1024) {
    const auto create =
        mode == Mode::Exclusive ? platform::Create::Exclusive : platform::Create::Truncate;
    if (const int e = platform::CreateForWriting(path, create, permissions, fd_))
        throw IoError::FromErrno("cannot create " + path, e);
}

OutputFile::OutputFile(const std::string& path, platform::Handle adopted)
    : fd_(adopted), path_(path), buf_(64 * 1024) {}

OutputFile::~OutputFile() {
    if (fd_ != platform::kNoHandle) platform::Close(fd_);
}

void OutputFile::flush() {
    // The buffer is emptied even on failure, so a later flush, from close for example, does not
    // write the same bytes again.
    if (const int e = platform::Write(fd_, buf_.data(), bufLen_)) {
        bufLen_ = 0;
        throw IoError::FromErrno("cannot write " + path_, e);
    }
    written_ += bufLen_;
    bufLen_ = 0;
    // Write-back covers the range from handedToDisk_ to written_ once that range reaches
    // kWriteBackBytes.
    if (written_ - handedToDisk_ >= kWriteBackBytes) {
        platform::StartWriteBack(fd_, handedToDisk_, written_ - handedToDisk_);
        handedToDisk_ = written_;
    }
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
    // The zeros go through write in blocks of at most 256 bytes, taken from one static block.
    static const unsigned char z[256] = {};
    while (n > 0) {
        const std::size_t k = std::min(n, sizeof z);
        write(z, k);
        n -= k;
    }
}

void OutputFile::sync() {
    // The buffer is flushed first so that FlushToDisk covers every byte written so far.
    flush();
    if (const int e = platform::FlushToDisk(fd_))
        throw IoError::FromErrno("cannot flush " + path_ + " to disk", e);
}

void OutputFile::close() {
    if (fd_ == platform::kNoHandle) return;
    flush();
    const platform::Handle fd = fd_;
    // fd_ is cleared before Close, so a failed close is not tried again by the destructor.
    fd_ = platform::kNoHandle;
    if (const int e = platform::Close(fd)) throw IoError::FromErrno("cannot close " + path_, e);
}

void PrepareRecordMemory(void* begin, std::size_t bytes) noexcept {
    platform::PrepareMemory(begin, bytes);
}

} // namespace qs::jww
