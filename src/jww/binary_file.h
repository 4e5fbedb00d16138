// Buffered, bounded byte files for the drawing reader and writer.
//
// Every read is checked: a read that would run past the end of the file, or that the system
// refuses, throws IoError before anything of it is returned. Writes are buffered and every system
// write is checked. Neither class ever issues a system call per field.
#pragma once

#include "platform/platform.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::jww {

static_assert(std::endian::native == std::endian::little,
              "records are byte images of a little-endian file");

// The one error type of the drawing code. code is the system's errno, or 0 for a file that ends
// early or holds something that cannot be read (see kind).
class IoError : public std::runtime_error {
public:
    enum class Kind { System, EndOfFile, Corrupt };
    IoError(Kind kind, int code, const std::string& message)
        : std::runtime_error(message), kind_(kind), code_(code) {}
    Kind kind() const { return kind_; }
    int code() const { return code_; }

    static IoError FromErrno(const std::string& what, int code);
    static IoError EndOfFile() { return {Kind::EndOfFile, 0, "unexpected end of file"}; }
    static IoError Corrupt(const std::string& what) { return {Kind::Corrupt, 0, what}; }

private:
    Kind kind_;
    int code_;
};

// A file opened read-only (others keep read and write access), read through one buffer.
class InputFile {
public:
    // Only a regular file opens: a folder fails with EISDIR, anything else (a FIFO, a device)
    // as no drawing, without waiting for it. How the end of the file is known: from the
    // system's record of the file, or only when a read comes back short (where just the start of
    // a file is read, and a file that grows meanwhile is read as far as it goes).
    enum class Extent { Stat, Discover };
    explicit InputFile(const std::string& path, std::size_t bufferSize = 64 * 1024,
                       Extent extent = Extent::Stat);
    // Reads a file the caller opened, from its current position (at the file's start), as the
    // file of the given size (Extent::Stat) or up to its end (Extent::Discover); the file stays
    // the caller's and open.
    InputFile(platform::Handle file, const std::string& path, std::uint64_t size,
              std::size_t bufferSize, Extent extent);
    // Reads bytes held in memory, which outlive it, as a file holding them.
    explicit InputFile(std::string_view bytes);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // With Extent::Discover the size is unknown (the largest value) until the end was met.
    std::uint64_t size() const { return size_; }
    // The file opened by path, as it was when it was opened, identified (throws IoError where
    // it cannot be looked at).
    const platform::Status& status();
    std::uint64_t position() const { return pos_; }
    std::uint64_t remaining() const { return size_ - pos_; }

    void read(void* dst, std::size_t n) {
        if (n <= bufLen_ - bufPos_) { // the common case: all of it in the buffer
            std::memcpy(dst, buf_ + bufPos_, n);
            bufPos_ += n;
            pos_ += n;
            return;
        }
        readSlow(dst, n);
    }
    void skip(std::uint64_t n);

    std::uint8_t u8() { return value<std::uint8_t>(); }
    std::uint16_t u16() { return value<std::uint16_t>(); }
    std::int16_t i16() { return value<std::int16_t>(); }
    std::uint32_t u32() { return value<std::uint32_t>(); }
    std::int32_t i32() { return value<std::int32_t>(); }
    double f64() { return value<double>(); }

    void close();

private:
    template <typename T> T value() {
        T v;
        read(&v, sizeof v);
        return v;
    }
    void readSlow(void* dst, std::size_t n);
    void fill();
    // One system read of up to n bytes; 0 at the end of the file.
    std::size_t readSome(void* dst, std::size_t n);

    platform::Handle fd_ = platform::kNoHandle;
    bool ownsFile_ = true;
    platform::Status status_;
    std::string path_;
    std::uint64_t size_ = UINT64_MAX;
    std::uint64_t pos_ = 0; // logical position of the next byte handed out
    std::unique_ptr<unsigned char[]> storage_;
    const unsigned char* buf_ = nullptr; // storage_, or the bytes in memory
    std::size_t bufSize_ = 0, bufPos_ = 0, bufLen_ = 0;
    bool sizeKnown_ = true;
};

// A file written through one buffer. create() truncates or creates; createExclusive() makes a new
// file that must not exist yet.
class OutputFile {
public:
    enum class Mode { Truncate, Exclusive };
    explicit OutputFile(const std::string& path, Mode mode = Mode::Truncate,
                        unsigned permissions = 0666);
    // Takes over a file the platform layer has just created for writing.
    OutputFile(const std::string& path, platform::Handle adopted);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* src, std::size_t n) {
        if (n <= buf_.size() - bufLen_) { // the common case: room for all of it
            std::memcpy(buf_.data() + bufLen_, src, n);
            bufLen_ += n;
            return;
        }
        writeSlow(src, n);
    }
    void u8(std::uint8_t v) { write(&v, 1); }
    void u16(std::uint16_t v) { write(&v, 2); }
    void i16(std::int16_t v) { write(&v, 2); }
    void u32(std::uint32_t v) { write(&v, 4); }
    void i32(std::int32_t v) { write(&v, 4); }
    void f64(double v) { write(&v, 8); }
    void zeros(std::size_t n);

    std::uint64_t position() const { return written_ + bufLen_; }
    void flush();
    // Flushes and asks the system to put the contents on disk.
    void sync();
    // Flushes and closes; errors of the close itself are reported.
    void close();
    // Gives up the file without flushing or closing it: what the buffer holds is dropped (flush
    // first to keep it), and the file is the caller's again.
    platform::Handle release() noexcept {
        bufLen_ = 0;
        return std::exchange(fd_, platform::kNoHandle);
    }
    platform::Handle descriptor() const { return fd_; }

private:
    void writeSlow(const void* src, std::size_t n);

    platform::Handle fd_ = platform::kNoHandle;
    std::string path_;
    std::vector<unsigned char> buf_;
    std::size_t bufLen_ = 0;
    std::uint64_t written_ = 0;
    // What was written is handed to the disk as it goes, kWriteBackBytes at a time: a large
    // drawing's flush at the end then waits for little more than the last piece.
    static constexpr std::uint64_t kWriteBackBytes = 8 * 1024 * 1024;
    std::uint64_t handedToDisk_ = 0;
};

} // namespace qs::jww
