#include "jww/attempt.h"
#include "jww/document.h"
#include "jww/header_fields.h"
#include "jww/header_layout.h"

namespace qs::jww {

namespace {

constexpr std::size_t kMemoWalkBuffer = 8192;

// Reads the signature, the version and the memo, and passes over every other field. Fixed-size
// fields are only counted and passed over together where something must be read (a string's
// length) or where the walk ends (passOver), so the walk costs a few reads, not one per field.
class HeaderSkipper : public HeaderStart {
public:
    explicit HeaderSkipper(InputFile& f) : HeaderStart(f) {}

    template <typename X> void i32(const X&) { pending_ += 4; }
    template <typename X> void u32(const X&) { pending_ += 4; }
    template <typename X> void f64(const X&) { pending_ += 8; }
    template <typename X, typename Out> void i32(const X&, Out&&) { pending_ += 4; }
    template <typename Held, typename In, typename Out> void i32Via(const Held&, In&&, Out&&) {
        pending_ += 4;
    }
    void memo(std::string& s) {
        passOver();
        s = TJwwData::ReadString(f_);
    }
    // A name is passed over as stored, by its length.
    template <typename S> void name(const S&) {
        passOver();
        pending_ += TJwwData::ReadStringLength(f_);
    }
    template <typename S, typename Out> void name(const S& s, Out&&) { name(s); }
    void reserved(std::size_t n) { pending_ += n; }
    // Nothing is kept: every entry is the same empty one.
    template <typename T> const T& entry(const std::vector<T>&, std::size_t) {
        static const T none{};
        return none;
    }
    template <typename T, typename Out>
    const T& entry(const std::vector<T>& table, std::size_t i, Out&&) {
        return entry(table, i);
    }

    // Passes over what was counted; a file that ends before it fails here.
    void passOver() {
        if (pending_ == 0) return;
        f_.skip(pending_);
        pending_ = 0;
    }

private:
    std::uint64_t pending_ = 0;
};

} // namespace

FileResult TJwwData::ReadMemo(const std::string& path) {
    Reset();
    return Attempt(false, [&] {
        // The walk needs only the header, never the body: one buffer the size of a usual header,
        // filled by one read.
        InputFile f(path, kMemoWalkBuffer, InputFile::Extent::Discover);
        HeaderSkipper io(f);
        MapHeaderThroughTail(io, *this);
        // What the full load would refuse has no memo either.
        if (FileResult start = AcceptStart(Header.Signature, Header.Version); !start) return start;
        io.passOver();
        return FileResult();
    });
}

} // namespace qs::jww
