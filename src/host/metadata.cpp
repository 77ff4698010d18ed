// Reading a photo's XMP, IPTC and EXIF metadata with exiv2, and writing sample photos.
#include "host/metadata.h"

// exiv2 0.27 hands out its objects in std::auto_ptr, which C++20 deprecates; its interface
// leaves no other way to hold them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <mutex>

#include "platform/format.h"
#include "platform/image.h"
#include "platform/localize.h"
#include "platform/log.h"

namespace trovel::host {
namespace {

void logFromExiv2(int level, const char* text) {
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    // exiv2's warnings are about other programs' files (odd tags, short blocks), which we read
    // as well as we can; they are of use only when looking into one file.
    if (level >= Exiv2::LogMsg::error)
        TROVEL_LOG_INFO("exiv2: %@", line);
    else
        TROVEL_LOG_DEBUG("exiv2: %@", line);
}

void lockXmpToolkit(void* data, bool lock) {
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

// exiv2 0.27 reads and writes different files from several threads at once; its process-wide
// parts are the log handler and the XMP toolkit, whose start is not thread-safe and whose
// namespace registry takes the lock given at the start (exiv2's own registry has a lock of its
// own). So exiv2 is started once, before any use, and each use after that runs without a lock
// of ours: the window reads the metadata of many photos side by side.
void startExiv2() {
    static std::mutex xmpRegistry;
    static std::once_flag started;
    std::call_once(started, [] {
        Exiv2::LogMsg::setHandler(logFromExiv2);
        // HEIC and AVIF photos (ISO media files) are read only once this is turned on.
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize(lockXmpToolkit, &xmpRegistry);
    });
}

Error metadataError(std::string_view text, const std::filesystem::path& path, const char* why) {
    return Error::make(kHostErrorDomain, kHostMetadataFailed, format(text, path.string(), why));
}

// Opens the file itself, never through exiv2's address handling (it would fetch "http://"
// names over the network).
Exiv2::Image::AutoPtr openFile(const std::filesystem::path& path) {
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path.string()));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    if (!image.get()) throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType, path.string());
    return image;
}

// Well-formed UTF-8 as nlohmann::json demands it: no overlong forms, surrogates or values
// beyond U+10FFFF.
bool isUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c == 0xE0)
            length = 3, low = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            length = 3;
        else if (c == 0xED)
            length = 3, high = 0x9F;
        else if (c == 0xF0)
            length = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            length = 4;
        else if (c == 0xF4)
            length = 4, high = 0x8F;
        else
            return false;
        if (i + length > text.size()) return false;
        auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return false;
        for (size_t k = 2; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

// IPTC and EXIF texts carry no reliable character set; what is not UTF-8 is taken as Latin-1,
// so that every text we pass on is valid UTF-8 (JSON values and logs need it).
std::string asUtf8(const std::string& text) {
    if (isUtf8(text)) return text;
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The text without surrounding white space and NUL padding (cameras fill fixed-size fields),
// or nothing when that leaves it empty.
std::optional<std::string> blankless(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    std::string trimmed = text;
    trimmed.erase(std::find(trimmed.begin(), trimmed.end(), '\0'), trimmed.end());
    size_t first = trimmed.find_first_not_of(space);
    if (first == std::string::npos) return std::nullopt;
    size_t last = trimmed.find_last_not_of(space);
    return asUtf8(trimmed.substr(first, last - first + 1));
}

std::optional<std::string> langAlt(const Exiv2::XmpData& xmp, const char* key) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end()) return std::nullopt;
    if (const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&it->value())) {
        auto preferred = alt->value_.find("x-default");
        if (preferred != alt->value_.end()) return blankless(preferred->second);
        if (!alt->value_.empty()) return blankless(alt->value_.begin()->second);
        return std::nullopt;
    }
    return blankless(it->toString());
}

std::optional<std::string> iptcText(const Exiv2::IptcData& iptc, const char* key) {
    auto it = iptc.findKey(Exiv2::IptcKey(key));
    if (it == iptc.end()) return std::nullopt;
    return blankless(it->toString());
}

std::optional<std::string> exifComment(const Exiv2::ExifData& exif) {
    if (auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageDescription")); it != exif.end())
        if (auto text = blankless(it->toString())) return text;
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.UserComment"));
    if (it == exif.end()) return std::nullopt;
    if (const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&it->value()))
        return blankless(comment->comment());
    return std::nullopt;
}

void addKeyword(std::vector<std::string>& keywords, const std::string& raw) {
    auto keyword = blankless(raw);
    if (keyword && std::find(keywords.begin(), keywords.end(), *keyword) == keywords.end())
        keywords.push_back(*keyword);
}

// Degrees from the three GPS fractions (degrees, minutes, seconds), as "%f" with the
// hemisphere letter: "41.300000 S". A reference other than the negative letter counts as the
// positive one.
std::optional<std::string> position(const Exiv2::ExifData& exif, const char* valueKey,
                                    const char* refKey, char positive, char negative) {
    auto value = exif.findKey(Exiv2::ExifKey(valueKey));
    if (value == exif.end() || value->count() < 1) return std::nullopt;
    double degrees = 0;
    double unit = 1;
    for (long i = 0; i < std::min<long>(value->count(), 3); ++i, unit *= 60) {
        Exiv2::Rational part = value->toRational(i);
        if (part.second == 0) {
            if (i == 0) return std::nullopt;
            continue;
        }
        degrees += static_cast<double>(part.first) / part.second / unit;
    }
    char letter = positive;
    if (auto ref = exif.findKey(Exiv2::ExifKey(refKey)); ref != exif.end()) {
        auto text = blankless(ref->toString());
        if (text && std::toupper(static_cast<unsigned char>((*text)[0])) == negative)
            letter = negative;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%f %c", degrees, letter);
    return std::string(text);
}

nlohmann::json exifProperties(const Exiv2::ExifData& exif) {
    nlohmann::json properties = nlohmann::json::object();
    for (const Exiv2::Exifdatum& datum : exif) {
        std::string group = datum.groupName();
        if (group != "Image" && group != "Photo") continue;
        std::string name = datum.tagName();
        if (name.starts_with("0x") || properties.contains(name)) continue;
        switch (datum.typeId()) {
            case Exiv2::asciiString:
                if (auto text = blankless(datum.toString())) properties[name] = *text;
                break;
            case Exiv2::unsignedShort:
            case Exiv2::unsignedLong:
            case Exiv2::signedShort:
            case Exiv2::signedLong:
                if (datum.count() == 1) properties[name] = datum.toLong();
                break;
            case Exiv2::unsignedRational:
            case Exiv2::signedRational:
                if (datum.count() == 1) {
                    Exiv2::Rational r = datum.toRational();
                    if (r.second != 0) properties[name] = static_cast<double>(r.first) / r.second;
                }
                break;
            default:  // byte strings, arrays and maker notes say nothing to an uploader
                break;
        }
    }
    if (auto latitude =
            position(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'N', 'S'))
        properties["Latitude"] = *latitude;
    if (auto longitude =
            position(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'E', 'W'))
        properties["Longitude"] = *longitude;
    return properties;
}

// Degrees as the three GPS fractions, seconds to a ten-thousandth.
Exiv2::URationalValue degreesMinutesSeconds(double value) {
    double a = std::fabs(value);
    auto degrees = static_cast<uint32_t>(std::floor(a));
    double minutesFull = (a - degrees) * 60.0;
    auto minutes = static_cast<uint32_t>(std::floor(minutesFull));
    auto seconds = static_cast<uint32_t>(std::llround((minutesFull - minutes) * 60.0 * 10000.0));
    if (seconds >= 60u * 10000u) {  // rounding carried into the next minute
        seconds -= 60u * 10000u;
        if (++minutes == 60) {
            minutes = 0;
            ++degrees;
        }
    }
    Exiv2::URationalValue dms;
    dms.value_ = {{degrees, 1}, {minutes, 1}, {seconds, 10000}};
    return dms;
}

void addLangAlt(Exiv2::XmpData& xmp, const char* key, const std::string& text) {
    Exiv2::LangAltValue value;
    value.value_["x-default"] = text;
    xmp.add(Exiv2::XmpKey(key), &value);
}

void addIptc(Exiv2::IptcData& iptc, const char* key, const std::string& text) {
    Exiv2::Iptcdatum datum{Exiv2::IptcKey(key)};
    datum.setValue(text);
    iptc.add(datum);
}

void addGps(Exiv2::ExifData& exif, double latitude, double longitude) {
    Exiv2::Value::AutoPtr version = Exiv2::Value::create(Exiv2::unsignedByte);
    version->read("2 2 0 0");
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID"), version.get());
    exif["Exif.GPSInfo.GPSLatitudeRef"] = latitude < 0 ? "S" : "N";
    Exiv2::URationalValue lat = degreesMinutesSeconds(latitude);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &lat);
    exif["Exif.GPSInfo.GPSLongitudeRef"] = longitude < 0 ? "W" : "E";
    Exiv2::URationalValue lon = degreesMinutesSeconds(longitude);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &lon);
}

void writeMetadata(const std::filesystem::path& path, const SamplePhoto& s) {
    Exiv2::Image::AutoPtr image = openFile(path);
    image->readMetadata();
    if (s.blocks.xmp) {
        Exiv2::XmpData xmp;
        if (s.title) addLangAlt(xmp, "Xmp.dc.title", *s.title);
        if (!s.keywords.empty()) {
            Exiv2::XmpArrayValue subjects(Exiv2::xmpBag);
            for (const auto& k : s.keywords) subjects.read(k);
            xmp.add(Exiv2::XmpKey("Xmp.dc.subject"), &subjects);
        }
        if (s.comment) addLangAlt(xmp, "Xmp.dc.description", *s.comment);
        image->setXmpData(xmp);
    }
    if (s.blocks.iptc) {
        Exiv2::IptcData iptc;
        addIptc(iptc, "Iptc.Envelope.CharacterSet", "\x1b%G");  // the texts are UTF-8
        if (s.title) addIptc(iptc, "Iptc.Application2.ObjectName", *s.title);
        for (const auto& k : s.keywords) addIptc(iptc, "Iptc.Application2.Keywords", k);
        if (s.comment) addIptc(iptc, "Iptc.Application2.Caption", *s.comment);
        image->setIptcData(iptc);
    }
    if (s.blocks.exif) {
        Exiv2::ExifData exif;
        exif["Exif.Image.Software"] = "Trovel sample";
        if (s.comment) exif["Exif.Image.ImageDescription"] = *s.comment;
        if (s.latitude && s.longitude) addGps(exif, *s.latitude, *s.longitude);
        if (s.taken) exif["Exif.Photo.DateTimeOriginal"] = *s.taken;
        image->setExifData(exif);
    }
    image->writeMetadata();
}

}  // namespace

std::vector<std::filesystem::path> sidecarsOf(const std::filesystem::path& photo) {
    std::vector<std::filesystem::path> names = {photo.string() + ".xmp", photo.string() + ".XMP"};
    if (photo.has_extension()) {
        std::filesystem::path bare = photo;
        names.push_back(bare.replace_extension(".xmp"));
        names.push_back(bare.replace_extension(".XMP"));
    }
    std::vector<std::filesystem::path> found;
    for (const auto& name : names) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(name, ec) &&
            std::find(found.begin(), found.end(), name) == found.end())
            found.push_back(name);
    }
    return found;
}

namespace {

void addHierarchicalLeaves(std::vector<std::string>& keywords, const Exiv2::XmpData& xmp) {
    auto subjects = xmp.findKey(Exiv2::XmpKey("Xmp.lr.hierarchicalSubject"));
    if (subjects == xmp.end()) return;
    for (long i = 0; i < subjects->count(); ++i) {
        std::string path = subjects->toString(i);
        // darktable files its own bookkeeping (format, history) under "darktable|".
        if (path.starts_with("darktable|")) continue;
        size_t bar = path.rfind('|');
        addKeyword(keywords, bar == std::string::npos ? path : path.substr(bar + 1));
    }
}

std::optional<long> xmpRating(const Exiv2::XmpData& xmp) {
    auto it = xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
    if (it == xmp.end()) return std::nullopt;
    auto text = blankless(it->toString());
    if (!text) return std::nullopt;
    try {
        // digiKam and darktable write whole stars; Lightroom may write "3.0".
        double stars = std::stod(*text);
        if (stars < -1 || stars > 5) return std::nullopt;
        return static_cast<long>(stars);
    } catch (const std::exception&) {
        // Not a number: no rating.
        return std::nullopt;
    }
}

// What XMP says by the caption and keyword rules: title, keywords, description, rating.
PhotoMetadata fromXmp(const Exiv2::XmpData& xmp) {
    PhotoMetadata m;
    m.title = langAlt(xmp, "Xmp.dc.title");
    if (auto subjects = xmp.findKey(Exiv2::XmpKey("Xmp.dc.subject")); subjects != xmp.end())
        for (long i = 0; i < subjects->count(); ++i) addKeyword(m.keywords, subjects->toString(i));
    addHierarchicalLeaves(m.keywords, xmp);
    m.comments = langAlt(xmp, "Xmp.dc.description");
    if (auto rating = xmpRating(xmp)) m.exif["Rating"] = *rating;
    return m;
}

// Fills what m lacks from the photo's sidecars.
void addSidecars(const std::filesystem::path& path, PhotoMetadata& m) {
    for (const auto& sidecar : sidecarsOf(path)) {
        if (m.title && !m.keywords.empty() && m.comments && m.exif.contains("Rating")) return;
        std::ifstream in(sidecar, std::ios::binary);
        std::string packet(std::istreambuf_iterator<char>(in), {});
        Exiv2::XmpData xmp;
        if (packet.empty() || Exiv2::XmpParser::decode(xmp, packet) != 0) {
            TROVEL_LOG_INFO("Cannot read the XMP sidecar %@", sidecar.string());
            continue;
        }
        PhotoMetadata side = fromXmp(xmp);
        if (!m.title) m.title = side.title;
        if (m.keywords.empty()) m.keywords = side.keywords;
        if (!m.comments) m.comments = side.comments;
        if (!m.exif.contains("Rating") && side.exif.contains("Rating"))
            m.exif["Rating"] = side.exif["Rating"];
    }
}

}  // namespace

std::optional<PhotoMetadata> readMetadata(const std::filesystem::path& path, Error* error) {
    startExiv2();
    try {
        Exiv2::Image::AutoPtr image = openFile(path);
        image->readMetadata();
        const Exiv2::XmpData& xmp = image->xmpData();
        const Exiv2::IptcData& iptc = image->iptcData();
        const Exiv2::ExifData& exif = image->exifData();
        PhotoMetadata m;
        PhotoMetadata own = fromXmp(xmp);
        m.title = own.title;
        if (!m.title) m.title = iptcText(iptc, "Iptc.Application2.ObjectName");
        for (const Exiv2::Iptcdatum& datum : iptc)
            if (datum.key() == "Iptc.Application2.Keywords")
                addKeyword(m.keywords, datum.toString());
        for (const auto& keyword : own.keywords) addKeyword(m.keywords, keyword);
        m.comments = own.comments;
        if (!m.comments) m.comments = iptcText(iptc, "Iptc.Application2.Caption");
        if (!m.comments) m.comments = exifComment(exif);
        m.exif = exifProperties(exif);
        if (!m.exif.contains("Rating") && own.exif.contains("Rating"))
            m.exif["Rating"] = own.exif["Rating"];
        addSidecars(path, m);
        return m;
    } catch (const std::exception& e) {
        // exiv2 reports by throwing: its reason becomes the error.
        setError(error,
                 metadataError(localized("Cannot read the metadata of %@: %@"), path, e.what()));
        return std::nullopt;
    }
}

bool carryMetadata(const std::filesystem::path& source, std::string& jpeg, Error* error) {
    startExiv2();
    try {
        Exiv2::Image::AutoPtr from = openFile(source);
        from->readMetadata();
        Exiv2::Image::AutoPtr to = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(jpeg.data()), static_cast<long>(jpeg.size()));
        to->readMetadata();
        bool changed = false;
        if (to->xmpData().empty() && !from->xmpData().empty()) {
            to->setXmpData(from->xmpData());
            changed = true;
        }
        if (to->iptcData().empty() && !from->iptcData().empty()) {
            to->setIptcData(from->iptcData());
            changed = true;
        }
        if (to->exifData().empty() && !from->exifData().empty()) {
            Exiv2::ExifData exif = from->exifData();
            if (auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")); it != exif.end())
                *it = uint16_t(1);
            to->setExifData(exif);
            changed = true;
        }
        if (!changed) return true;
        to->writeMetadata();
        Exiv2::BasicIo& io = to->io();
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
        jpeg.assign(reinterpret_cast<const char*>(written.pData_),
                    static_cast<size_t>(written.size_));
        return true;
    } catch (const std::exception& e) {
        // exiv2 reports by throwing: its reason becomes the error.
        setError(error,
                 metadataError(localized("Cannot write the metadata of %@: %@"), source, e.what()));
        return false;
    }
}

bool stripMetadata(const std::filesystem::path& path, Error* error) {
    startExiv2();
    try {
        Exiv2::Image::AutoPtr image = openFile(path);
        image->readMetadata();
        // The colour profile stays: it says how to show the pixels, nothing about the photo.
        image->clearExifData();
        image->clearIptcData();
        image->clearXmpData();
        image->clearXmpPacket();
        image->clearComment();
        image->writeMetadata();
        return true;
    } catch (const std::exception& e) {
        // exiv2 reports by throwing: its reason becomes the error.
        setError(error,
                 metadataError(localized("Cannot remove the metadata of %@: %@"), path, e.what()));
        return false;
    }
}

std::optional<std::string> embeddedThumbnail(const std::filesystem::path& path) {
    startExiv2();
    try {
        Exiv2::Image::AutoPtr image = openFile(path);
        image->readMetadata();
        Exiv2::ExifThumbC thumb(image->exifData());
        Exiv2::DataBuf data = thumb.copy();
        if (data.size_ <= 0 || !data.pData_) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(data.pData_),
                           static_cast<size_t>(data.size_));
    } catch (const std::exception&) {
        // A thumbnail exiv2 cannot read counts as none.
        return std::nullopt;
    }
}

bool setEmbeddedThumbnail(const std::filesystem::path& path, const std::string& jpeg,
                          Error* error) {
    startExiv2();
    try {
        Exiv2::Image::AutoPtr image = openFile(path);
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        Exiv2::ExifThumb thumb(exif);
        thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                               static_cast<long>(jpeg.size()));
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (const std::exception& e) {
        // exiv2 reports by throwing: its reason becomes the error.
        setError(error, metadataError("Cannot write the metadata of %@: %@", path, e.what()));
        return false;
    }
}

bool writeSamplePhoto(const std::filesystem::path& path, const SamplePhoto& sample, Error* error) {
    auto picture = Image::pattern(sample.width, sample.height, sample.seed, error);
    if (!picture) return false;
    auto bytes = picture->encodeJpeg(JpegOptions{sample.quality, false}, error);
    if (!bytes) return false;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        out.close();
        if (!out) {
            setError(error, Error::make(kHostErrorDomain, kHostWriteFailed,
                                        format(localized("Cannot write %@"), path.string())));
            return false;
        }
    }
    startExiv2();
    try {
        writeMetadata(path, sample);
        return true;
    } catch (const std::exception& e) {
        // exiv2 reports by throwing: its reason becomes the error.
        setError(error,
                 metadataError(localized("Cannot write the metadata of %@: %@"), path, e.what()));
        return false;
    }
}

}  // namespace trovel::host
