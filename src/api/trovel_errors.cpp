// The code table's texts for alerts and the error list.
#include "api/trovel_errors.h"

#include "platform/format.h"
#include "platform/localize.h"

namespace trovel {

const char* const TrovelErrorDomain = "org.trovel.TrovelErrorDomain";

namespace {

// The alert and error-list text of a code; the two tables differ only for 99.
const char* textForCode(long code, bool forAlert) {
    switch (code) {
        case 1:
            return "SmugMug Login Failed.";
        case 2:
            return "SmugMug Logout Failed.";
        case 3:
            return "SmugMug request to check access token failed.";
        case 30:
            return "SmugMug request to get themes failed.";
        case 40:
            return "SmugMug request to get categories failed.";
        case 41:
            return "SmugMug request to get subcategories failed.";
        case 42:
            return "SmugMug request to create category failed.";
        case 43:
            return "SmugMug request to create subcategory failed.";
        case 50:
            return "SmugMug request to get galleries failed.";
        case 51:
            return "SmugMug request to create gallery failed.";
        case 60:
            return "SmugMug request to get images failed.";
        case 61:
            return "SmugMug request to upload an image failed.";
        case 62:
            return "SmugMug request to update caption/keywords failed.";
        case 70:
            return "SmugMug request to get templates failed.";
        case 80:
            return "The destination album details were not found.";
        case 99:
            return forAlert ? "SmugMug request failed." : nullptr;
        default:
            return nullptr;
    }
}

}  // namespace

Error makeTrovelError(long code, std::optional<std::string> englishDescription,
                      std::optional<std::string> detail) {
    std::optional<std::string> description;
    if (englishDescription) description = localized(*englishDescription);
    return Error::make(TrovelErrorDomain, code, std::move(description), std::move(detail));
}

void setServiceFailure(Error* slot, long code, const char* englishDescription,
                       const ZTSmugmugResponse* response, bool keepExisting) {
    if (!slot) return;
    if (keepExisting && !slot->domain.empty()) return;
    std::optional<std::string> detail;
    if (response) detail = response->message();
    *slot = makeTrovelError(code, std::string(englishDescription), std::move(detail));
}

ErrorAlert errorAlertFor(const Error& error) {
    if (error.domain == TrovelErrorDomain) {
        if (const char* text = textForCode(error.code, true))
            return {localized(text), error.smugMugMessage().value_or("")};
    }
    return {error.localizedDescription(), ""};
}

std::string errorListTextFor(const Error& error) {
    std::string text;
    const char* fixed =
        error.domain == TrovelErrorDomain ? textForCode(error.code, false) : nullptr;
    text = fixed ? localized(fixed) : error.localizedDescription();
    if (auto detail = error.smugMugMessage()) return format("%@ (%@)", text, *detail);
    return text;
}

}  // namespace trovel
