// Conversion between libplist nodes and JSON values, and atomic property-list files.
#include "platform/property_list.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/crypto.h"
#include "platform/format.h"
#include "platform/log.h"

namespace trovel::plist {
namespace {

using nlohmann::json;

// Property-list dates count from 2001-01-01T00:00:00Z.
constexpr double kReferenceDateOffset = 978307200.0;
// Deeper nesting than this is no settings file of ours; refusing it keeps the stack safe.
constexpr int kMaxDepth = 256;

// Frees a node with everything below it. A Node must therefore own only the root of a tree: a
// child is released to its parent when attached, or it would be freed twice.
struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

Error makeError(PropertyListErrorCode code, std::string text) {
    return Error::make(kPropertyListErrorDomain, code, std::move(text));
}

// Reads a big-endian unsigned number of 1 to 8 bytes at offset, or nothing past the end.
std::optional<uint64_t> bigEndian(std::string_view bytes, uint64_t offset, unsigned size) {
    // The offset is tested first so that the subtraction cannot wrap. Comparing with what is left,
    // rather than adding offset and size, also holds for huge offsets from a damaged file.
    if (size == 0 || size > 8 || offset > bytes.size() || bytes.size() - offset < size)
        return std::nullopt;
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

// Whether every string object of a binary property list is free of NUL characters, checked on
// the raw bytes before libplist reads them: libplist aborts the process (an assertion) when
// it hands out a dictionary key with a NUL inside, so a damaged preference file would crash
// the program instead of reading as corrupt. No value of ours can hold a NUL either (toXml
// refuses them), so such a file is refused whole.
bool binaryStringsAreClean(std::string_view bytes) {
    constexpr size_t kTrailer = 32;
    // The smallest input accepted is the 8-byte header plus the 32-byte trailer; this also keeps
    // the subtraction below from wrapping.
    if (bytes.size() < 8 + kTrailer) return false;
    const uint64_t trailer = bytes.size() - kTrailer;
    // In the trailer, byte 6 is the width of an offset table entry, bytes 8 to 15 the number of
    // objects and bytes 24 to 31 the place where the table starts.
    const unsigned offsetSize = static_cast<uint8_t>(bytes[trailer + 6]);
    const auto count = bigEndian(bytes, trailer + 8, 8);
    const auto table = bigEndian(bytes, trailer + 24, 8);
    // Dividing the room left avoids an overflow in count times offsetSize. With the trailer at 68,
    // a table at 60 and 2-byte entries, at most 4 objects fit.
    if (!count || !table || offsetSize == 0 || offsetSize > 8 || *table > trailer ||
        *count > (trailer - *table) / offsetSize)
        return false;
    for (uint64_t i = 0; i < *count; ++i) {
        auto offset = bigEndian(bytes, *table + i * offsetSize, offsetSize);
        if (!offset || *offset >= trailer) return false;
        // The high four bits give the type and the low four the length: 0x53 is an ASCII string of
        // 3 characters.
        const uint8_t marker = static_cast<uint8_t>(bytes[*offset]);
        const unsigned type = marker >> 4;
        if (type != 0x5 && type != 0x6) continue;  // ASCII and UTF-16 strings
        uint64_t length = marker & 0x0F;
        uint64_t start = *offset + 1;
        // For the bytes 5F 10 14, the low bits 0xF say the length follows, 0x10 announces a 1-byte
        // integer and 0x14 makes the length 20; the text starts 3 bytes after the marker. The
        // integer may have 1, 2, 4 or 8 bytes.
        if (length == 0x0F) {  // the length follows as an integer object
            if (start >= trailer) return false;
            const uint8_t intMarker = static_cast<uint8_t>(bytes[start]);
            if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
            const unsigned intSize = 1u << (intMarker & 0x0F);
            auto n = bigEndian(bytes, start + 1, intSize);
            if (!n) return false;
            length = *n;
            start += 1 + intSize;
        }
        // The length of a UTF-16 string counts 2-byte units. Dividing the room left keeps a huge
        // length from overflowing.
        const uint64_t unit = type == 0x6 ? 2 : 1;
        if (start > trailer || length > (trailer - start) / unit) return false;
        for (uint64_t j = 0; j < length; ++j) {
            // In UTF-16 only a unit with both bytes zero is a NUL; "A" is 00 41 and passes.
            bool nul = unit == 1 ? bytes[start + j] == '\0'
                                 : bytes[start + 2 * j] == '\0' && bytes[start + 2 * j + 1] == '\0';
            if (nul) return false;
        }
    }
    return true;
}

// Converts a node and, recursively, its children; the root has depth 0. A failure at one level is
// handed up through every caller, so a partly converted tree is not returned.
std::optional<json> fromNode(plist_t node, int depth, Error* error) {
    if (depth > kMaxDepth) {
        setError(error,
                 makeError(kPropertyListMalformed, "The property list is nested too deeply"));
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return json(b != 0);
        }
        case PLIST_UINT:
        case PLIST_UID: {
            // libplist keeps every integer in 64 bits and writes them signed, as the formats do.
            uint64_t u = 0;
            if (plist_get_node_type(node) == PLIST_UINT)
                plist_get_uint_val(node, &u);
            else
                plist_get_uid_val(node, &u);
            // A value with all 64 bits set comes back as -1. A UID becomes a plain integer too, so
            // writing it out again through toNode() gives an integer node.
            return json(static_cast<int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return json(d);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return json(std::string(text ? text : "", text ? length : 0));
        }
        case PLIST_DATE: {
            // The seconds count from 2001: 86400 gives 978393600 since 1970, which is 2001-01-02.
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return makeDate(kReferenceDateOffset + sec + usec / 1e6);
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            return makeData(std::string_view(bytes ? bytes : "", bytes ? length : 0));
        }
        case PLIST_ARRAY: {
            json array = json::array();
            uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                auto item = fromNode(plist_array_get_item(node, i), depth + 1, error);
                if (!item) return std::nullopt;
                array.push_back(std::move(*item));
            }
            return array;
        }
        case PLIST_DICT: {
            json object = json::object();
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            // Held in an optional so that a failing item can leave the loop by break; an early
            // return would leak iter, which is freed below.
            std::optional<json> result = object;
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iter, &key, &value);
                // A null value marks the end of the dictionary. The key is handed out as an
                // allocated string for the caller to free, so both paths free it.
                if (!value) {
                    std::free(key);
                    break;
                }
                std::string name = key ? key : "";
                std::free(key);
                auto item = fromNode(value, depth + 1, error);
                if (!item) {
                    result.reset();
                    break;
                }
                (*result)[name] = std::move(*item);
            }
            std::free(iter);
            return result;
        }
        case PLIST_NONE:
            break;
    }
    setError(error,
             makeError(kPropertyListMalformed, "The property list holds a value of no known type"));
    return std::nullopt;
}

bool hasNul(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

// The counterpart of fromNode(). An empty Node means failure, reported through error. Containers
// under construction are held in a Node at each level, so an early return frees what was built so
// far.
Node toNode(const json& value, int depth, Error* error) {
    auto unsupported = [&](const std::string& why) {
        setError(error, makeError(kPropertyListUnsupportedValue, why));
        return Node();
    };
    if (depth > kMaxDepth) return unsupported("The value is nested too deeply for a property list");
    switch (value.type()) {
        case json::value_t::boolean:
            return Node(plist_new_bool(value.get<bool>() ? 1 : 0));
        case json::value_t::number_integer:
            // -1 is stored as 64 set bits, and fromNode() casts it back to -1.
            return Node(plist_new_uint(static_cast<uint64_t>(value.get<int64_t>())));
        case json::value_t::number_unsigned: {
            auto u = value.get<uint64_t>();
            // A value above 2^63 - 1 would read back as negative, since fromNode() casts to
            // int64_t.
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return unsupported(format("The integer %@ is too large for a property list", u));
            return Node(plist_new_uint(u));
        }
        case json::value_t::number_float:
            return Node(plist_new_real(value.get<double>()));
        case json::value_t::string: {
            const auto& s = value.get_ref<const std::string&>();
            // plist_new_string() takes a C string and would silently cut the text at the NUL.
            if (hasNul(s)) return unsupported("A string holds a NUL character");
            return Node(plist_new_string(s.c_str()));
        }
        case json::value_t::binary: {
            const auto& b = value.get_binary();
            return Node(plist_new_data(reinterpret_cast<const char*>(b.data()), b.size()));
        }
        case json::value_t::array: {
            Node array(plist_new_array());
            for (const auto& item : value) {
                Node child = toNode(item, depth + 1, error);
                if (!child) return Node();
                plist_array_append_item(array.get(), child.release());
            }
            return array;
        }
        case json::value_t::object: {
            // The tagged forms are tried before an ordinary dictionary. A tag over a value of the
            // wrong kind, such as the date tag over a string, is no date and is written as a
            // one-key dictionary.
            if (auto seconds = dateValue(value)) {
                // The XML form holds whole seconds; rounding here rather than in libplist
                // (which cuts toward 2001) gives the nearest second either side of 2001.
                double relative = std::round(*seconds - kReferenceDateOffset);
                // NaN compares false with both bounds, so it needs the isfinite() test to be kept
                // from the cast. The 32-bit range reaches roughly 68 years either side of 2001.
                if (!std::isfinite(relative) || relative < std::numeric_limits<int32_t>::min() ||
                    relative > std::numeric_limits<int32_t>::max())
                    return unsupported("The date is outside the range a property list holds");
                return Node(plist_new_date(static_cast<int32_t>(relative), 0));
            }
            if (auto bytes = dataValue(value))
                return Node(plist_new_data(bytes->data(), bytes->size()));
            Node dict(plist_new_dict());
            for (const auto& [key, item] : value.items()) {
                if (hasNul(key)) return unsupported("A dictionary key holds a NUL character");
                Node child = toNode(item, depth + 1, error);
                if (!child) return Node();
                plist_dict_set_item(dict.get(), key.c_str(), child.release());
            }
            return dict;
        }
        case json::value_t::null:
            return unsupported("A property list cannot hold a null value");
        case json::value_t::discarded:
            break;
    }
    return unsupported("The value has no property-list form");
}

std::string errnoText(int code) {
    return std::strerror(code);
}

// write() may take only part of the bytes, so the loop goes on with the rest, and a call
// interrupted by a signal is repeated. On false, errno still holds the cause for the caller.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

// A one-key object under kDateTag tells a date from a plain number; dateValue() recognises this
// shape, and toNode() turns it back into a date node.
json makeDate(double secondsSince1970) {
    return json{{kDateTag, secondsSince1970}};
}

json makeData(std::string_view bytes) {
    return json{{kDataTag, crypto::base64Encode(bytes)}};
}

std::optional<double> dateValue(const json& value) {
    // Exactly one key is required, so a dictionary that holds the tag among other keys stays an
    // ordinary dictionary.
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    auto it = value.find(kDateTag);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::string> dataValue(const json& value) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    auto it = value.find(kDataTag);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return crypto::base64Decode(it->get_ref<const std::string&>());
}

std::optional<json> parse(std::string_view bytes, Error* error) {
    // libplist takes the length as uint32_t, so a larger size would be cut by the casts below.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
        setError(error, makeError(kPropertyListMalformed, bytes.empty()
                                                              ? "The property list is empty"
                                                              : "The property list is too large"));
        return std::nullopt;
    }
    if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())) &&
        !binaryStringsAreClean(bytes)) {
        setError(error, makeError(kPropertyListMalformed,
                                  "The binary property list is damaged or holds a NUL character"));
        return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    Node root(raw);
    if (!root) {
        setError(error, makeError(kPropertyListMalformed, "The data is not a property list"));
        return std::nullopt;
    }
    return fromNode(root.get(), 0, error);
}

std::optional<std::string> toXml(const json& value, Error* error) {
    Node root = toNode(value, 0, error);
    if (!root) return std::nullopt;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) {
        setError(error,
                 makeError(kPropertyListUnsupportedValue, "The value could not be written as XML"));
        return std::nullopt;
    }
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

// Reads the whole file and hands it to parse(). The error codes matter:
// PreferenceDomain::refresh() turns missing, unreadable and malformed into different states, and
// an unreadable file is not overwritten. An empty file counts as malformed.
std::optional<json> readFile(const std::filesystem::path& path, Error* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int code = errno;
        if (code == ENOENT) {
            setError(error,
                     makeError(kPropertyListFileMissing, format("No file at %@", path.string())));
        } else {
            setError(error,
                     makeError(kPropertyListUnreadable,
                               format("Cannot open %@: %@", path.string(), errnoText(code))));
        }
        return std::nullopt;
    }
    std::string bytes;
    struct stat st {};
    // open() with O_RDONLY succeeds on a folder, so the type is tested here. If fstat() itself
    // fails, the read goes ahead and reports its own error.
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, makeError(kPropertyListUnreadable,
                                  format("%@ is not a regular file", path.string())));
        return std::nullopt;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            setError(error,
                     makeError(kPropertyListUnreadable,
                               format("Cannot read %@: %@", path.string(), errnoText(code))));
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    Error parseError;
    auto value = parse(bytes, &parseError);
    if (!value) {
        parseError.userInfo[kLocalizedDescriptionKey] =
            format("%@: %@", path.string(), parseError.localizedDescription());
        setError(error, std::move(parseError));
    }
    return value;
}

bool writeFile(const std::filesystem::path& path, const json& value, Error* error) {
    auto xml = toXml(value, error);
    // Converted first, so a value that cannot be stored fails before a temporary file is created.
    if (!xml) return false;
    return writeBytesAtomically(path, *xml, error);
}

// The bytes go to a temporary file, which is flushed, closed and then renamed over path. Until the
// rename succeeds, path keeps its old contents, and a failure on the way removes the temporary
// file. The result has the owner-only permissions mkostemp() gives, not those of the old file.
bool writeBytesAtomically(const std::filesystem::path& path, std::string_view bytes, Error* error) {
    auto fail = [&](const std::string& what, int code) {
        setError(error,
                 makeError(kPropertyListUnwritable, format("Cannot write %@: %@ (%@)",
                                                           path.string(), what, errnoText(code))));
        return false;
    };
    auto folder = path.parent_path();
    if (folder.empty()) folder = ".";
    // Placed in the same folder because rename() cannot cross file systems. mkostemp() fills in
    // the X's inside pattern itself, so pattern afterwards names the real file, for "a.plist"
    // something like ".a.plist.k3Zq9B".
    std::string pattern = (folder / format(".%@.XXXXXX", path.filename().string())).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail("cannot create a temporary file", errno);
    // The contents must reach the disk before the rename; otherwise a crash could leave the final
    // name on an empty or partial file.
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        int code = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        return fail("cannot write the temporary file", code);
    }
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(pattern.c_str());
        return fail("cannot close the temporary file", code);
    }
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(pattern.c_str());
        return fail("cannot replace the file", code);
    }
    // The rename itself lives in the folder; without this a crash could bring the old file back.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so failing to open or flush the folder does not make
    // the call fail.
    if (dir >= 0) {
        if (::fsync(dir) != 0)
            TROVEL_LOG_WARN("Cannot flush folder %@: %@", folder.string(), errnoText(errno));
        ::close(dir);
    }
    return true;
}

}  // namespace trovel::plist
