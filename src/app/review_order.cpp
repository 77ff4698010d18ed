// The review grid's orders and thumbnail sizes.
#include "app/review_order.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace trovel {

namespace {

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The name a photo is known by in the file manager.
std::string fileName(const ZTSmugMugImageObject& record) {
    std::string name = std::filesystem::path(record.imageUID()).filename().string();
    return name.empty() ? record.versionName() : name;
}

}  // namespace

bool naturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Leading zeros say nothing of the value: "007" and "7" are the same number.
            size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            size_t ei = si, ej = sj;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            int order = a.compare(si, ei - si, b, sj, ej - sj);
            if (order != 0) return order < 0;
            i = ei;
            j = ej;
            continue;
        }
        auto ca = std::tolower(static_cast<unsigned char>(a[i]));
        auto cb = std::tolower(static_cast<unsigned char>(b[j]));
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

void sortRecords(std::vector<std::shared_ptr<ZTSmugMugImageObject>>& records, ReviewOrder order) {
    auto host = [](const auto& a, const auto& b) {
        return a->originalIndex() < b->originalIndex();
    };
    // The host's order first, so that equal keys keep it in the stable sort below.
    std::stable_sort(records.begin(), records.end(), host);
    switch (order) {
        case ReviewOrder::Host:
            return;
        case ReviewOrder::Name:
            std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
                return naturalLess(fileName(*a), fileName(*b));
            });
            return;
        case ReviewOrder::DateTaken:
            std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
                const std::string &da = a->dateTaken(), &db = b->dateTaken();
                if (da.empty() != db.empty()) return db.empty();
                return da < db;
            });
            return;
    }
}

int thumbnailSide(double zoom, int twoColumnRoom) {
    // NaN, which compares false with everything, is taken as the default.
    if (!(zoom >= kReviewZoomMin)) zoom = std::isnan(zoom) ? kReviewZoomDefault : kReviewZoomMin;
    zoom = std::min(zoom, kReviewZoomMax);
    double ratio = static_cast<double>(kThumbnailSideMax) / kThumbnailSideMin;
    int side = static_cast<int>(std::lround(kThumbnailSideMin * std::pow(ratio, zoom)));
    if (twoColumnRoom > 0) side = std::max(kThumbnailSideMin, std::min(side, twoColumnRoom));
    return side;
}

}  // namespace trovel
