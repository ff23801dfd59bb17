// A reader of zip archives (the container of .xlsx files): the central
// directory parsed by hand, stored and deflated members inflated through
// zlib, every size checked against what the archive declares and against
// hard limits, so that a hostile archive costs bounded memory and time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vellox::xlsx {

// The file cannot be opened or read: the error number and the path.
class OpenError : public std::runtime_error {
public:
    OpenError(int error_number, std::string path, const std::string& what)
        : std::runtime_error(what), errnum(error_number), filename(std::move(path)) {}
    int errnum;
    std::string filename;
};

// The file is not what it should be; the message names the file and the part.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Limits no real workbook comes near.
inline constexpr uint64_t kMaxPartBytes = uint64_t{2} << 30;  // one member, inflated
inline constexpr std::size_t kMaxMembers = 1 << 20;
// Members above kRatioFloor bytes may inflate to at most kMaxRatio times
// their compressed size: spreadsheet XML compresses some ten times, a bomb
// a thousand. With the size limit this bounds what a file can make a reader
// hold (the records of a sheet take a small multiple of its XML's size).
inline constexpr uint64_t kRatioFloor = uint64_t{16} << 20;
inline constexpr uint64_t kMaxRatio = 256;
// All members read from one archive, inflated, may come to at most
// max(kMinBudget, kMaxRatio times the file's size) bytes: the ratio limit for
// the whole file, which splitting a payload across members (each below
// kRatioFloor) or reading one member many times cannot get around.
inline constexpr uint64_t kMinBudget = uint64_t{64} << 20;

// "'<path>', part <part>: <what>" (or without the part when it is empty).
std::string describe(std::string_view path, std::string_view part, std::string_view what);

class ZipArchive {
public:
    // Opens the file and reads its directory; throws OpenError when it
    // cannot be opened, FormatError when it is no zip archive this reader
    // accepts. Members are read with pread into small buffers: a file
    // shortened meanwhile gives FormatError, never a fault.
    explicit ZipArchive(std::string path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::string& path() const noexcept { return path_; }
    bool contains(std::string_view name) const { return members_.count(std::string(name)) != 0; }
    // The size the archive declares for a member, inflated.
    uint64_t declared_size(std::string_view name) const;

    // Inflates the member in chunks and hands each to `sink`; throws
    // FormatError naming the member for a missing member, a size beyond the
    // limit or the declared size, corrupt data or a wrong checksum, or when
    // the reads of this archive together would pass its budget. Safe to call
    // from several threads at once.
    using Sink = std::function<void(const char* data, std::size_t size)>;
    void read(std::string_view name, const Sink& sink) const;

    // Throws FormatError naming the first of `names` whose declared sizes
    // break the limits of read(), or at which the reads so far and those of
    // `names` would pass the budget: a check before work that reads them all
    // begins.
    void check_budget(const std::vector<std::string>& names) const;

    // Throws FormatError "'<path>', part <part>: <what>".
    [[noreturn]] void fail(std::string_view part, std::string_view what) const;

private:
    struct Member {
        uint64_t compressed = 0;
        uint64_t size = 0;
        uint64_t local_offset = 0;
        uint32_t crc = 0;
        uint16_t method = 0;
    };
    void parse_directory();
    // the limits on one member's declared sizes
    void check_sizes(std::string_view name, const Member& m) const;
    [[noreturn]] void over_budget(std::string_view name) const;

    void read_at(uint64_t offset, void* buffer, std::size_t n, std::string_view part) const;

    std::string path_;
    int fd_ = -1;          // read with pread, from any thread
    std::size_t size_ = 0;  // at opening
    std::unordered_map<std::string, Member> members_;
    uint64_t budget_ = kMinBudget;                // bytes all reads may inflate to
    mutable std::atomic<uint64_t> inflated_{0};   // bytes the reads so far were allowed
};

}  // namespace vellox::xlsx
