// The streaming ZIP writer and the piecewise raw-deflate compressor (zlib).
#include "model/xlsx/zip_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vellox {

namespace {

// Level 1: sheet XML repeats itself enough that higher levels shrink it
// little and cost several times the time. A hash table of 2^12 entries
// (memory level 5) costs 14% fewer instructions than the default 2^15 on
// sheet XML: it is cleared for every piece and fits the cache. An 8 KiB
// window (13 bits) then makes the output 2-9% smaller than the default
// 32 KiB at the same cost: sheet XML repeats itself over short distances,
// which take fewer bits to encode.
constexpr int kLevel = 1;
constexpr int kMemLevel = 5;
constexpr int kWindowBits = 13;

struct Compressor {
    z_stream z{};
    bool ready = false;
    Compressor() {
        if (deflateInit2(&z, kLevel, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        ready = true;
    }
    ~Compressor() {
        if (ready) deflateEnd(&z);
    }
};

void put16(char* p, uint32_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(char* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The modification time of every entry, in the DOS form ZIP keeps.
uint32_t dos_time_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
    uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return (date << 16) | time;
}

constexpr std::size_t kBufferSize = 1 << 20;
constexpr uint64_t kZip32Limit = 0xFFFFFFFFu;

}  // namespace

void deflate_piece(const char* data, std::size_t n, bool last, DeflatePiece& out) {
    thread_local Compressor c;
    if (deflateReset(&c.z) != Z_OK) throw std::runtime_error("deflateReset failed");
    out.crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data), n));
    out.raw_size = n;
    // deflateBound covers a stream that is finished; a sync flush adds at
    // most a few bytes more
    std::size_t bound = deflateBound(&c.z, static_cast<uLong>(n)) + 16;
    out.data.resize(bound);
    c.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    c.z.avail_in = static_cast<uInt>(n);
    c.z.next_out = reinterpret_cast<Bytef*>(out.data.data());
    c.z.avail_out = static_cast<uInt>(bound);
    int rc = deflate(&c.z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if ((last && rc != Z_STREAM_END) || (!last && rc != Z_OK) || c.z.avail_in != 0)
        throw std::runtime_error("deflate failed");
    out.data.resize(bound - c.z.avail_out);
}

ZipWriter::ZipWriter(std::string path) : path_(std::move(path)) {
    // a name of our own in the target's folder, so that the rename is atomic
    static std::atomic<unsigned> counter{0};
    std::size_t slash = path_.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ =
            folder + "." + base + "." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) throw FileError(errno, path_);
    buffer_.reserve(kBufferSize);
}

ZipWriter::~ZipWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
}

void ZipWriter::fail() const { throw FileError(errno, path_); }

void ZipWriter::check_size(uint64_t v) const {
    if (v > kZip32Limit)
        throw FormatLimitError("the workbook is too large for a spreadsheet file (a part or the file passes 4 GiB)");
}

void ZipWriter::flush() {
    const char* p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left) {
        ssize_t w = ::write(fd_, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    buffer_.clear();
}

void ZipWriter::write(const void* p, std::size_t n) {
    offset_ += n;
    if (buffer_.size() + n > kBufferSize) {
        flush();
        if (n >= kBufferSize) {
            buffer_.assign(static_cast<const char*>(p), static_cast<const char*>(p) + n);
            flush();
            return;
        }
    }
    buffer_.insert(buffer_.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
}

void ZipWriter::begin(std::string_view name) {
    check_size(offset_);
    entries_.push_back({std::string(name), offset_, 0, 0, 0});
    open_entry_ = true;
    // local file header; CRC and sizes are filled in by end()
    char h[30] = {};
    put32(h, 0x04034b50);
    put16(h + 4, 20);       // version needed: 2.0
    put16(h + 6, 1u << 11); // names are UTF-8
    put16(h + 8, 8);        // deflate
    put32(h + 10, dos_time_now());
    put16(h + 26, static_cast<uint32_t>(name.size()));
    write(h, sizeof h);
    write(name.data(), name.size());
}

void ZipWriter::append(const DeflatePiece& piece) {
    Entry& e = entries_.back();
    e.crc = static_cast<uint32_t>(crc32_combine64(e.crc, piece.crc, static_cast<z_off64_t>(piece.raw_size)));
    e.packed += piece.data.size();
    e.raw += piece.raw_size;
    write(piece.data.data(), piece.data.size());
}

void ZipWriter::end() {
    Entry& e = entries_.back();
    open_entry_ = false;
    check_size(e.packed);
    check_size(e.raw);
    char f[12];
    put32(f, e.crc);
    put32(f + 4, static_cast<uint32_t>(e.packed));
    put32(f + 8, static_cast<uint32_t>(e.raw));
    uint64_t at = e.offset + 14;
    if (at >= offset_ - buffer_.size()) {
        std::memcpy(buffer_.data() + (at - (offset_ - buffer_.size())), f, sizeof f);
    } else {
        flush();
        if (::pwrite(fd_, f, sizeof f, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof f)) fail();
    }
}

void ZipWriter::add(std::string_view name, std::string_view data) {
    DeflatePiece piece;
    deflate_piece(data.data(), data.size(), true, piece);
    begin(name);
    append(piece);
    end();
}

void ZipWriter::commit() {
    uint64_t directory = offset_;
    check_size(directory);
    uint32_t when = dos_time_now();
    for (const Entry& e : entries_) {
        char h[46] = {};
        put32(h, 0x02014b50);
        put16(h + 4, (3u << 8) | 20);  // made by: Unix, 2.0
        put16(h + 6, 20);
        put16(h + 8, 1u << 11);
        put16(h + 10, 8);
        put32(h + 12, when);
        put32(h + 16, e.crc);
        put32(h + 20, static_cast<uint32_t>(e.packed));
        put32(h + 24, static_cast<uint32_t>(e.raw));
        put16(h + 28, static_cast<uint32_t>(e.name.size()));
        put32(h + 38, 0100644u << 16);  // regular file, rw-r--r--
        put32(h + 42, static_cast<uint32_t>(e.offset));
        write(h, sizeof h);
        write(e.name.data(), e.name.size());
    }
    uint64_t size = offset_ - directory;
    check_size(offset_);
    if (entries_.size() > 0xFFFF) throw FormatLimitError("the workbook has too many parts for a spreadsheet file");
    char z[22] = {};
    put32(z, 0x06054b50);
    put16(z + 8, static_cast<uint32_t>(entries_.size()));
    put16(z + 10, static_cast<uint32_t>(entries_.size()));
    put32(z + 12, static_cast<uint32_t>(size));
    put32(z + 16, static_cast<uint32_t>(directory));
    write(z, sizeof z);
    flush();
    if (::close(fd_) != 0) {
        fd_ = -1;
        fail();
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) fail();
    committed_ = true;
}

}  // namespace vellox
