#include "data/xlsx_zip_check.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/platform.h"
#include "data/safe_file.h"

namespace varnelo {
namespace {

constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
// Sizes of the fixed portions only; names, extra fields and comments follow them, with lengths
// given inside the records.
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t PIECE = 64 * 1024;
// The root element's name has to end within this many bytes of the start, and its closing tag has
// to fit in as many at the end, for the XML test in check_entry to pass.
constexpr std::size_t KEPT = 256;  // bytes kept from each end of a part

// Zip numbers are little-endian. Building them byte by byte works at any alignment and on any
// host: the bytes 50 4b give 0x4b50.
std::uint32_t le16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
std::uint32_t le32(const unsigned char* p) {
    return le16(p) | le16(p + 2) << 16;
}

class File {
  public:
    explicit File(const std::filesystem::path& path) : path_(path) {
        std::error_code error;
        file_ = platform::open_regular_file(path, platform::OpenFor::reading,
                                            platform::Links::follow, error);
        if (error) {
            throw_file_error("cannot open", path, error.value());
        }
        size_ = platform::file_size(file_.handle(), error);
        if (error) {
            throw_file_error("cannot read", path, error.value());
        }
    }

    std::uint64_t size() const { return size_; }

    // Exactly `count` bytes at `offset`; false when the file is shorter.
    bool read(std::uint64_t offset, unsigned char* out, std::size_t count) const {
        while (count > 0) {
            std::error_code error;
            const std::size_t got = platform::read_at(file_.handle(), reinterpret_cast<char*>(out),
                                                      count, offset, error);
            if (error) {
                throw_file_error("cannot read", path_, error.value());
            }
            if (got == 0) {
                return false;
            }
            out += got;
            count -= got;
            offset += got;
        }
        return true;
    }

  private:
    std::filesystem::path path_;
    platform::File file_;
    std::uint64_t size_ = 0;
};

// Offsets and sizes are 32-bit in the file but held in 64 bits, so that adding them up cannot wrap
// around.
struct Entry {
    std::string name;
    std::uint32_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
};

std::optional<std::vector<Entry>> read_directory(const File& file) {
    // The end record may be followed by a comment of up to 65535 bytes, so it starts somewhere in
    // the last 22 + 65535 = 65557 bytes.
    const std::size_t tail =
        static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), END_SIZE + 0xFFFF));
    std::vector<unsigned char> buffer(tail);
    if (tail < END_SIZE || !file.read(file.size() - tail, buffer.data(), tail)) {
        return std::nullopt;
    }
    // Starts one past the last possible position because the loop steps back before it looks: a
    // 22-byte tail starts at 1 and tests position 0.
    std::size_t end = tail - END_SIZE + 1;
    do {
        --end;
        if (le32(&buffer[end]) == END_SIGNATURE) {
            break;
        }
    } while (end > 0);
    // The loop also stops at position 0 without a match, so the signature has to be tested once
    // more.
    if (le32(&buffer[end]) != END_SIGNATURE) {
        return std::nullopt;
    }
    const std::uint32_t count = le16(&buffer[end + 10]);
    const std::uint64_t offset = le32(&buffer[end + 16]);
    const std::uint64_t length = le32(&buffer[end + 12]);
    // Besides rejecting a cut file, this keeps the allocation below from exceeding the file's own
    // size.
    if (offset + length > file.size()) {
        return std::nullopt;
    }
    std::vector<unsigned char> directory(static_cast<std::size_t>(length));
    if (!file.read(offset, directory.data(), directory.size())) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The size test must come first: it keeps le32 from reading beyond the directory when
        // fewer than 46 bytes are left.
        if (at + CENTRAL_SIZE > directory.size() || le32(&directory[at]) != CENTRAL_SIGNATURE) {
            return std::nullopt;
        }
        const unsigned char* p = &directory[at];
        Entry entry;
        entry.method = le16(p + 10);
        entry.crc = le32(p + 16);
        entry.packed = le32(p + 20);
        entry.size = le32(p + 24);
        entry.local_offset = le32(p + 42);
        const std::size_t name_length = le16(p + 28);
        // A record is its fixed 46 bytes plus name, extra field and comment: "[Content_Types].xml"
        // with neither of the last two takes 46 + 19 = 65.
        const std::size_t skip = CENTRAL_SIZE + name_length + le16(p + 30) + le16(p + 32);
        if (at + skip > directory.size()) {
            return std::nullopt;
        }
        entry.name.assign(reinterpret_cast<const char*>(p + CENTRAL_SIZE), name_length);
        entries.push_back(std::move(entry));
        at += skip;
    }
    return entries;
}

// The root element's name from the start of an XML text.
std::string_view root_name(std::string_view head) {
    std::size_t at = 0;
    for (;;) {
        at = head.find('<', at);
        if (at == std::string_view::npos || at + 1 >= head.size()) {
            return {};
        }
        // Declarations, comments and processing instructions are passed over: in <?xml
        // version="1.0"?><worksheet xmlns="..."> the first "<" is skipped and the result is
        // "worksheet".
        if (head[at + 1] != '?' && head[at + 1] != '!') {
            break;
        }
        ++at;
    }
    const std::size_t start = at + 1;
    const std::size_t stop = head.find_first_of(" \t\r\n/>", start);
    return stop == std::string_view::npos ? std::string_view{} : head.substr(start, stop - start);
}

bool ends_with_closing_tag(std::string_view head, std::string_view tail) {
    const std::string_view root = root_name(head);
    if (root.empty()) {
        return false;
    }
    while (!tail.empty() && std::strchr(" \t\r\n", tail.back()) != nullptr) {
        tail.remove_suffix(1);
    }
    return tail.ends_with("</" + std::string(root) + ">");
}

// Inflates one part, keeping its first and last bytes; the reason it is not whole, if any.
std::optional<std::string> check_entry(const File& file, const Entry& entry) {
    unsigned char local[LOCAL_SIZE];
    if (!file.read(entry.local_offset, local, LOCAL_SIZE) || le32(local) != LOCAL_SIGNATURE) {
        return "bad local header";
    }
    // The local header has its own name and extra lengths, which may differ from those in the
    // directory, so the data's start is computed from these.
    std::uint64_t offset = entry.local_offset + LOCAL_SIZE + le16(local + 26) + le16(local + 28);
    if (offset + entry.packed > file.size()) {
        return "data past the end of the file";
    }
    // 0 is stored without compression and 8 is deflate.
    if (entry.method != 0 && entry.method != 8) {
        return "unknown compression";
    }
    z_stream stream{};
    // Negative window bits select raw deflate, since zip entries carry no zlib header or trailer.
    if (entry.method == 8 && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return "cannot inflate";
    }
    // Releases the inflate state on every return below; a stored entry never set one up.
    struct End {
        z_stream& stream;
        bool active;
        ~End() {
            if (active) {
                inflateEnd(&stream);
            }
        }
    } end{stream, entry.method == 8};

    std::vector<unsigned char> in(PIECE);
    std::vector<unsigned char> out(PIECE);
    std::string head;
    std::string tail;
    std::uint64_t produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto take = [&](const unsigned char* data, std::size_t count) {
        produced += count;
        crc = crc32(crc, data, static_cast<uInt>(count));
        const auto text = std::string_view(reinterpret_cast<const char*>(data), count);
        if (head.size() < KEPT) {
            head.append(text.substr(0, KEPT - head.size()));
        }
        // Keeps a sliding window: with 256 bytes held and 100 new ones, the tail grows to 356 and
        // loses its first 100.
        tail.append(text.size() > KEPT ? text.substr(text.size() - KEPT) : text);
        if (tail.size() > KEPT) {
            tail.erase(0, tail.size() - KEPT);
        }
    };
    std::uint64_t left = entry.packed;
    bool finished = false;
    while (left > 0 && !finished) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, PIECE));
        if (!file.read(offset, in.data(), count)) {
            return "cut data";
        }
        offset += count;
        left -= count;
        if (entry.method == 0) {
            take(in.data(), count);
            continue;
        }
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(count);
        // One piece of input can inflate to more than the output buffer holds, so inflate runs
        // until the piece is used up.
        while (stream.avail_in > 0 && !finished) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END) {
                return "damaged data";
            }
            take(out.data(), out.size() - stream.avail_out);
            finished = result == Z_STREAM_END;
        }
    }
    // Deflate data marks its own end; input that runs out before that mark was cut.
    if (entry.method == 8 && !finished) {
        return "cut data";
    }
    if (produced != entry.size || crc != entry.crc) {
        return "size or checksum differs";
    }
    const bool xml = entry.name.ends_with(".xml") || entry.name.ends_with(".rels");
    // A sheet that was cut before being compressed still matches its own size and checksum, so
    // only its missing ending gives it away.
    if (xml && !ends_with_closing_tag(head, tail)) {
        return "XML cut short";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_incomplete_workbook_part(const std::filesystem::path& workbook) {
    const File file(workbook);
    const auto entries = read_directory(file);
    // An archive without entries cannot be a workbook, so it counts as incomplete too.
    if (!entries || entries->empty()) {
        return "the workbook is not a complete zip file";
    }
    for (const auto& entry : *entries) {
        if (auto problem = check_entry(file, entry)) {
            return "workbook part " + entry.name + ": " + *problem;
        }
    }
    return std::nullopt;
}

}  // namespace varnelo
