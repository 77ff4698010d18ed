// JPEG files damaged on purpose, from a sound one: a header that claims a far larger picture
// than its data holds (the decoder runs out of data and would paint the rest grey), and stray
// bytes before a marker (a harmless fault many cameras' files carry).
#pragma once

#include <cstdint>
#include <string>

namespace trovel::testing {

// The offset of the first segment with the marker (0xC0: the frame header), or npos.
inline size_t jpegSegment(const std::string& jpeg, int marker) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(jpeg.at(i)); };
    size_t i = 2;  // after SOI
    while (i + 4 < jpeg.size() && byte(i) == 0xFF) {
        if (byte(i + 1) == marker) return i;
        if (byte(i + 1) == 0xDA) break;  // the scan: no more segments before it
        i += 2 + ((static_cast<size_t>(byte(i + 2)) << 8) | byte(i + 3));
    }
    return std::string::npos;
}

// The same data under a baseline frame header that claims width by height.
inline std::string claimingSize(std::string jpeg, uint16_t width, uint16_t height) {
    size_t frame = jpegSegment(jpeg, 0xC0);
    if (frame == std::string::npos) return {};
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height & 0xFF);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// The same picture with two stray bytes before its frame header.
inline std::string withStrayBytes(std::string jpeg) {
    size_t frame = jpegSegment(jpeg, 0xC0);
    if (frame == std::string::npos) return {};
    return jpeg.insert(frame, std::string(2, '\0'));
}

}  // namespace trovel::testing
