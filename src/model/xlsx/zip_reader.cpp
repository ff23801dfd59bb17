// The zip reader: end of central directory (zip64 too), central directory,
// local headers, and raw deflate through zlib.
#include "model/xlsx/zip_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellox::xlsx {
namespace {

// Signatures of the ZIP records this reader looks for, each compared against the little-endian u32
// at a record's first byte.
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
// Size of each read and inflate buffer, so any member, however large, streams through two buffers
// of this size.
constexpr std::size_t kChunk = 256 * 1024;

// These read little-endian integers regardless of host byte order (bytes 0x34 0x12 give 0x1234);
// the caller must make sure enough bytes follow p.
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t u64(const unsigned char* p) { return uint64_t{u32(p)} | (uint64_t{u32(p + 4)} << 32); }

}  // namespace

// Builds messages such as "'a.xlsx', part xl/workbook.xml: checksum mismatch"; an empty part
// leaves out the ", part" piece.
std::string describe(std::string_view path, std::string_view part, std::string_view what) {
    std::string m = "'";
    m += path;
    m += "'";
    if (!part.empty()) {
        m += ", part ";
        m += part;
    }
    m += ": ";
    m += what;
    return m;
}

// Always throws, so every check below that calls it ends the operation there.
void ZipArchive::fail(std::string_view part, std::string_view what) const {
    throw FormatError(describe(path_, part, what));
}

// The descriptor is closed on each failure path before throwing, because a constructor that throws
// never reaches the destructor.
ZipArchive::ZipArchive(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        int e = errno;
        throw OpenError(e, path_, std::strerror(e));
    }
    struct stat st;
    // A directory can be opened read-only, so it is rejected here with EISDIR.
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd_);
        throw OpenError(e, path_, std::strerror(e));
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // The inflate budget grows with the file: a file of size S may inflate to kMaxRatio times S in
    // all, but never less than kMinBudget.
    budget_ = std::max(kMinBudget, kMaxRatio * uint64_t{size_});
    try {
        parse_directory();
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

ZipArchive::~ZipArchive() { ::close(fd_); }

// Reads exactly `n` bytes at `offset`; a file that ends before them was
// shortened since it was opened (it is read, not mapped, so that this is an
// error and no signal).
void ZipArchive::read_at(uint64_t offset, void* buffer, std::size_t n, std::string_view part) const {
    // pread may return fewer bytes than asked, so the loop advances the buffer and offset by what
    // arrived; EINTR retries, and zero bytes means the file ended first.
    auto* out = static_cast<char*>(buffer);
    while (n > 0) {
        ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(part, std::string("cannot be read (") + std::strerror(errno) + ")");
        }
        if (got == 0) fail(part, "the file ends early (it was shortened while being read?)");
        out += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
}

void ZipArchive::parse_directory() {
    // 22 bytes is the fixed part of the end record, so anything shorter cannot hold one.
    if (size_ < 22) fail("", "not a zip archive (too short; a truncated file?)");
    // the end record sits in the last 22 + 65535 bytes (its comment is at most 65535)
    std::size_t lowest = size_ > 22 + 65535 ? size_ - 22 - 65535 : 0;
    std::vector<unsigned char> tail(size_ - lowest);
    read_at(lowest, tail.data(), tail.size(), "");
    std::size_t end = SIZE_MAX;
    // Scans backwards from the last offset where a 22-byte record fits, taking the first signature
    // found whose comment length (at +20) still fits in the tail; for a 100-byte file the scan
    // starts at 78.
    for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (u32(tail.data() + i) == kEndSig && i + 22 + u16(tail.data() + i + 20) <= tail.size()) {
            end = i;
            break;
        }
    }
    if (end == SIZE_MAX) fail("", "not a zip archive (no end of central directory; a truncated file?)");
    const unsigned char* e = tail.data() + end;
    // Only after this does `end` count from the start of the file, not the tail.
    end += lowest;  // from here an offset in the file
    uint64_t count = u16(e + 10);
    uint64_t dir_size = u32(e + 12);
    uint64_t dir_offset = u32(e + 16);
    std::size_t dir_limit = end;
    // A field that reads all ones means the real value lives in the zip64 end record, found
    // through the 20-byte locator directly before the end record.
    if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
        unsigned char locator[20], z[56];
        if (end < 20) fail("", "zip64 end record locator missing");
        read_at(end - 20, locator, sizeof locator, "");
        if (u32(locator) != kLocator64Sig) fail("", "zip64 end record locator missing");
        uint64_t at = u64(locator + 8);
        // The 56-byte zip64 record must lie wholly before the locator; its start then bounds the
        // directory instead of the end record.
        if (at > end - 20 || end - 20 - at < 56) fail("", "zip64 end record damaged");
        read_at(at, z, sizeof z, "");
        if (u32(z) != kEnd64Sig) fail("", "zip64 end record damaged");
        count = u64(z + 32);
        dir_size = u64(z + 40);
        dir_offset = u64(z + 48);
        dir_limit = static_cast<std::size_t>(at);
    }
    // Compared by subtraction rather than offset plus size so that huge declared values cannot
    // wrap around.
    if (dir_offset > dir_limit || dir_size > dir_limit - dir_offset)
        fail("", "central directory lies outside the file (a truncated file?)");
    // Each entry needs at least 46 bytes, so a 460-byte directory holds at most 10; this also caps
    // the reserve below.
    if (count > kMaxMembers || count > dir_size / 46) fail("", "central directory declares more members than it holds");
    members_.reserve(static_cast<std::size_t>(count));
    // the directory lies inside the file, so holding it costs at most the file's size
    std::vector<unsigned char> dir(static_cast<std::size_t>(dir_size));
    read_at(dir_offset, dir.data(), dir.size(), "");
    const unsigned char* p = dir.data();
    const unsigned char* stop = p + dir.size();
    for (uint64_t n = 0; n < count; ++n) {
        // Checked before any fixed field is read, so a short final entry is an error, not an
        // over-read.
        if (stop - p < 46 || u32(p) != kCentralSig) fail("", "central directory damaged");
        uint16_t flags = u16(p + 8);
        Member m;
        m.method = u16(p + 10);
        m.crc = u32(p + 16);
        m.compressed = u32(p + 20);
        m.size = u32(p + 24);
        std::size_t name_len = u16(p + 28), extra_len = u16(p + 30), comment_len = u16(p + 32);
        m.local_offset = u32(p + 42);
        // The name, extra field and comment must also fit before the name is copied.
        if (static_cast<std::size_t>(stop - p) < 46 + name_len + extra_len + comment_len)
            fail("", "central directory damaged");
        std::string name(reinterpret_cast<const char*>(p + 46), name_len);
        // zip64: the fields that read all ones follow in the extra field
        const unsigned char* x = p + 46 + name_len;
        const unsigned char* x_end = x + extra_len;
        // The extra field is walked as id/length blocks; a block whose length runs past the field
        // ends the walk silently.
        while (x_end - x >= 4) {
            uint16_t id = u16(x), len = u16(x + 2);
            if (static_cast<std::size_t>(x_end - x - 4) < len) break;
            if (id == 0x0001) {
                const unsigned char* f = x + 4;
                const unsigned char* f_end = f + len;
                // Only fields stored as all ones are present in the zip64 block, in the order
                // size, compressed size, local offset, so a field with a real value consumes
                // nothing.
                auto take = [&](uint64_t& field) {
                    if (field != 0xFFFFFFFF) return;
                    if (f_end - f < 8) fail(name, "zip64 extra field damaged");
                    field = u64(f);
                    f += 8;
                };
                take(m.size);
                take(m.compressed);
                take(m.local_offset);
            }
            x += 4 + len;
        }
        // Bit 0 of the general-purpose flags marks encryption, which this reader cannot undo.
        if (flags & 1) fail(name, "the member is encrypted");
        // emplace keeps an existing key, so a later duplicate is dropped.
        members_.emplace(std::move(name), m);  // the first of two equal names wins
        p += 46 + name_len + extra_len + comment_len;
    }
}

void ZipArchive::check_sizes(std::string_view name, const Member& m) const {
    // An absolute cap first; the ratio test applies only above kRatioFloor, so small, highly
    // compressible parts pass.
    if (m.size > kMaxPartBytes)
        fail(name, "declares " + std::to_string(m.size) + " bytes uncompressed, above the limit of " +
                       std::to_string(kMaxPartBytes));
    if (m.size > kRatioFloor && m.size / kMaxRatio > m.compressed)
        fail(name, "declares " + std::to_string(m.size) + " bytes uncompressed from " + std::to_string(m.compressed) +
                       ", a ratio above the limit of " + std::to_string(kMaxRatio) + " (a zip bomb?)");
}

void ZipArchive::over_budget(std::string_view name) const {
    fail(name, "the parts read would inflate to more than " + std::to_string(budget_) +
                   " bytes in all, above the limit for a file of " + std::to_string(size_) + " bytes (a zip bomb?)");
}

void ZipArchive::check_budget(const std::vector<std::string>& names) const {
    // Checks, without charging, whether these parts would fit on top of what reads have already
    // charged.
    uint64_t total = inflated_.load(std::memory_order_relaxed);
    for (const std::string& name : names) {
        auto it = members_.find(name);
        if (it == members_.end()) continue;  // read() names it missing
        check_sizes(name, it->second);
        total += it->second.size;
        if (total > budget_) over_budget(name);
    }
}

// A missing member reports size 0 rather than failing.
uint64_t ZipArchive::declared_size(std::string_view name) const {
    auto it = members_.find(std::string(name));
    return it == members_.end() ? 0 : it->second.size;
}

void ZipArchive::read(std::string_view name, const Sink& sink) const {
    auto it = members_.find(std::string(name));
    if (it == members_.end()) fail(name, "missing from the archive");
    const Member& m = it->second;
    check_sizes(name, m);
    // the declared size is what inflating may produce: charged up front
    if (inflated_.fetch_add(m.size, std::memory_order_relaxed) + m.size > budget_) over_budget(name);
    // The local header's name and extra lengths (at +26 and +28) can differ from the central
    // directory's, so the data start is computed from the local ones.
    if (m.local_offset > size_ || size_ - m.local_offset < 30) fail(name, "local header missing (a truncated file?)");
    unsigned char local[30];
    read_at(m.local_offset, local, sizeof local, name);
    if (u32(local) != kLocalSig) fail(name, "local header missing (a truncated file?)");
    uint64_t start = m.local_offset + 30 + u16(local + 26) + u16(local + 28);
    // Also ordered to avoid overflow: start is bounded first, then the compressed size against
    // what remains.
    if (start > size_ || m.compressed > size_ - start)
        fail(name, "data runs past the end of the file (a truncated file?)");

    std::unique_ptr<unsigned char[]> in(new unsigned char[kChunk]);
    // A stored member is copied in chunks while its CRC is computed, then checked once all of it
    // has gone to the sink.
    if (m.method == 0) {
        if (m.compressed != m.size) fail(name, "stored member whose sizes differ");
        uLong crc = crc32(0, nullptr, 0);
        for (uint64_t off = 0; off < m.size; off += kChunk) {
            auto n = static_cast<std::size_t>(std::min<uint64_t>(kChunk, m.size - off));
            read_at(start + off, in.get(), n, name);
            crc = crc32(crc, in.get(), static_cast<uInt>(n));
            sink(reinterpret_cast<const char*>(in.get()), n);
        }
        if (crc != m.crc) fail(name, "checksum mismatch");
        return;
    }
    if (m.method != 8) fail(name, "compression method " + std::to_string(m.method) + " is not supported");

    z_stream zs{};
    // Negative window bits select raw deflate with no zlib header; an init failure is reported as
    // out of memory.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    // Frees the inflate state on every exit, including throws from fail, read_at or the sink.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end_guard{&zs};
    std::unique_ptr<unsigned char[]> out(new unsigned char[kChunk]);
    uint64_t in_left = m.compressed, produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // Input is refilled only once zlib has consumed the previous chunk, reading sequentially
        // from start.
        if (zs.avail_in == 0 && in_left > 0) {
            auto n = static_cast<std::size_t>(std::min<uint64_t>(in_left, kChunk));
            read_at(start, in.get(), n, name);
            zs.next_in = in.get();
            zs.avail_in = static_cast<uInt>(n);
            start += n;
            in_left -= n;
        }
        zs.next_out = out.get();
        zs.avail_out = static_cast<uInt>(kChunk);
        rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR with no input left and none to read means the stream stopped short;
        // otherwise it only means no progress this round and the loop goes on.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_left == 0)
            fail(name, "deflate data ends early (a truncated file?)");
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            fail(name, std::string("corrupt deflate data (") + (zs.msg ? zs.msg : "zlib error") + ")");
        std::size_t n = kChunk - zs.avail_out;
        produced += n;
        // Checked per chunk, so a member that lies about its size passes the sink at most one
        // chunk beyond what was charged.
        if (produced > m.size) fail(name, "inflates past its declared size of " + std::to_string(m.size) + " bytes");
        if (n) {
            crc = crc32(crc, out.get(), static_cast<uInt>(n));
            sink(reinterpret_cast<const char*>(out.get()), n);
        }
    }
    // A stream that ended cleanly must still match both the declared size and the declared
    // checksum.
    if (produced != m.size) fail(name, "inflates to fewer bytes than its declared size");
    if (crc != m.crc) fail(name, "checksum mismatch");
}

}  // namespace vellox::xlsx
