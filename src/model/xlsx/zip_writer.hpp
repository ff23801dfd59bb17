// A ZIP archive written as a stream to a temporary file beside its target,
// renamed over the target once complete: a failed write leaves nothing.
//
// Entries are raw deflate streams. A large entry arrives as independently
// compressed pieces (each ending on a byte boundary after a sync flush, the
// last one final), so that pieces can be compressed on several threads and
// joined in order with their CRCs combined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellox {

// A file that could not be written: the path and the errno of the failure.
class FileError : public std::runtime_error {
public:
    FileError(int error_number, std::string file)
        : std::runtime_error("cannot write " + file), errno_value(error_number), path(std::move(file)) {}
    int errno_value;
    std::string path;
};

// A workbook that does not fit the file format (rows, columns, cell
// lengths, sheet names, sheet states, archive size).
class FormatLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One compressed piece of an entry.
struct DeflatePiece {
    std::string data;        // raw deflate bytes
    uint32_t crc = 0;        // CRC-32 of the uncompressed bytes
    uint64_t raw_size = 0;   // number of uncompressed bytes
};

// Compresses `n` bytes into `out` as one piece: a sync flush ends it unless
// it is the last piece of its entry. Reuses a compressor per thread.
void deflate_piece(const char* data, std::size_t n, bool last, DeflatePiece& out);

class ZipWriter {
public:
    // Creates the temporary file in the folder of `path`; FileError on failure.
    explicit ZipWriter(std::string path);
    ~ZipWriter();  // removes the temporary file unless commit() ran
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A whole entry from its uncompressed bytes.
    void add(std::string_view name, std::string_view data);
    // An entry written piece by piece, in order.
    void begin(std::string_view name);
    void append(const DeflatePiece& piece);
    void end();

    // Writes the central directory, closes the file and renames it to the
    // target path.
    void commit();

private:
    struct Entry {
        std::string name;
        uint64_t offset = 0;
        uint32_t crc = 0;
        uint64_t packed = 0;
        uint64_t raw = 0;
    };
    void write(const void* p, std::size_t n);
    void flush();
    void fail() const;  // throws FileError with errno
    void check_size(uint64_t v) const;

    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
    uint64_t offset_ = 0;  // bytes written to the file, buffered ones included
    std::vector<char> buffer_;
    std::vector<Entry> entries_;
    bool open_entry_ = false;
};

}  // namespace vellox
