// The code table's texts for alerts and the error list.
#include "api/trovel_errors.h"

#include "platform/format.h"
#include "platform/localize.h"

namespace trovel {

// Builds errors in the program's own domain and turns errors into the words of an alert or an
// error list. On the way in, a refused call becomes a localized description plus the service's
// message as detail. On the way out, the code is looked up for a fixed text, the error's own
// description stands in where there is none, and the service's reason may be added. Descriptions
// and reasons are escaped and shortened before an alert or list entry shows them, while the fixed
// texts are just localized.
const char* const TrovelErrorDomain = "org.trovel.TrovelErrorDomain";

namespace {

// The alert and error-list text of a code; the two tables differ only for 99.
const char* textForCode(long code, bool forAlert) {
    switch (code) {
        case 1:
            return TROVEL_N_("SmugMug Login Failed.");
        case 2:
            return TROVEL_N_("SmugMug Logout Failed.");
        case 3:
            return TROVEL_N_("SmugMug request to check access token failed.");
        case 4:
            return TROVEL_N_("SmugMug no longer answers API 1.3.0, which Trovel is set to speak.");
        case 30:
            return TROVEL_N_("SmugMug request to get themes failed.");
        case 40:
            return TROVEL_N_("SmugMug request to get categories failed.");
        case 41:
            return TROVEL_N_("SmugMug request to get subcategories failed.");
        case 42:
            return TROVEL_N_("SmugMug request to create category failed.");
        case 43:
            return TROVEL_N_("SmugMug request to create subcategory failed.");
        case 50:
            return TROVEL_N_("SmugMug request to get galleries failed.");
        case 51:
            return TROVEL_N_("SmugMug request to create gallery failed.");
        case 60:
            return TROVEL_N_("SmugMug request to get images failed.");
        case 61:
            return TROVEL_N_("SmugMug request to upload an image failed.");
        case 62:
            return TROVEL_N_("SmugMug request to update caption/keywords failed.");
        case 70:
            return TROVEL_N_("SmugMug request to get templates failed.");
        case 80:
            return TROVEL_N_("The destination album details were not found.");
        case 99:
            return forAlert ? TROVEL_N_("SmugMug request failed.") : nullptr;
        // Codes 81, 90 to 92, 1000 and 1001 land here, as does a new code until it gets a case.
        default:
            return nullptr;
    }
}

}  // namespace

// The English text is what localized() looks up. An absent description stays absent rather than
// becoming an empty string.
Error makeTrovelError(long code, std::optional<std::string> englishDescription,
                      std::optional<std::string> detail) {
    std::optional<std::string> description;
    if (englishDescription) description = localized(*englishDescription);
    return Error::make(TrovelErrorDomain, code, std::move(description), std::move(detail));
}

// englishDescription must not be null, because a std::string is built from it. A null response is
// fine and leaves the error without detail.
void setServiceFailure(Error* slot, long code, const char* englishDescription,
                       const ZTSmugmugResponse* response, bool keepExisting) {
    if (!slot) return;
    if (keepExisting && *slot) return;
    std::optional<std::string> detail;
    if (response) detail = response->message();
    // Status 0 and 2xx leave the message alone. With 503 and "Try later" the detail becomes
    // "SmugMug answered 503: Try later"; without a message it is "SmugMug answered 503".
    if (response && response->httpStatus() != 0 &&
        (response->httpStatus() < 200 || response->httpStatus() > 299)) {
        // The web tier refused the call: say so, with the service's word when it gave one.
        std::string answered = format(localized("SmugMug answered %ld"), response->httpStatus());
        detail = detail ? answered + ": " + *detail : answered;
    }
    *slot = makeTrovelError(code, std::string(englishDescription), std::move(detail));
}

std::string serviceTextForDisplay(std::string_view text, size_t maxChars) {
    // Compares plain characters because std::isspace is undefined for negative char values, which
    // UTF-8 bytes can be.
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    std::string out;
    // Counts source characters, not output bytes: an escape such as "\x1B" or a three-byte
    // sequence adds one.
    size_t shown = 0;
    size_t i = 0;
    while (i < text.size()) {
        // Tested while input remains, so a text of exactly maxChars gets no mark. With a limit of
        // 3, "abc" stays whole and "abcd" becomes "abc…".
        if (shown >= maxChars) {
            out += "…";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F)
                        out += format("\\x%02X", static_cast<unsigned>(c));
                    else
                        out += static_cast<char>(c);
            }
            ++i;
            ++shown;
            continue;
        }
        // One UTF-8 sequence, checked; a byte that starts none is shown escaped.
        size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        // Keeps the payload bits of the lead byte; the loop adds six bits per continuation byte.
        // For E2 82 AC, 0x02 grows to 0x82 and then to 0x20AC.
        uint32_t cp = extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        bool valid = extra > 0 && i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        // Correct bit patterns are not enough: overlong forms, surrogates and values above
        // U+10FFFF are refused too. C0 AF decodes to 0x2F, which fits in one byte, so it is
        // rejected.
        if (valid &&
            ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
             (extra == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out += format("\\x%02X", static_cast<unsigned>(c));
            // Moves on by one byte, not by the length the lead byte claimed, so a good character
            // right after a broken lead byte is still shown.
            ++i;
        } else if (cp >= 0x80 && cp <= 0x9F) {
            // C1 controls: a terminal reads U+009B as the start of a control sequence.
            out += format("\\u%04X", static_cast<unsigned>(cp));
            i += extra + 1;
        } else {
            out.append(text.substr(i, extra + 1));
            i += extra + 1;
        }
        ++shown;
    }
    return out;
}

// The result is the raw text; callers that show it run it through serviceTextForDisplay first.
std::optional<std::string> serviceReasonFor(const Error& error) {
    if (auto detail = error.smugMugMessage()) return detail;
    if (error.domain == TrovelErrorDomain && error.code == kTrovelErrorUpload &&
        error.userInfo.contains(kLocalizedDescriptionKey))
        return error.localizedDescription();
    return std::nullopt;
}

// Tries the fixed text first, then the share group codes 90 to 92, which show their description
// with the reason beneath. What is left, including errors of other domains, shows its description
// alone.
ErrorAlert errorAlertFor(const Error& error) {
    const std::optional<std::string> reason = serviceReasonFor(error);
    const std::string informative = reason ? serviceTextForDisplay(*reason) : std::string();
    if (error.domain == TrovelErrorDomain) {
        if (const char* text = textForCode(error.code, true)) return {localized(text), informative};
        if (error.code >= kTrovelErrorShareGroups && error.code <= kTrovelErrorAddToShareGroup)
            return {serviceTextForDisplay(error.localizedDescription()), informative};
    }
    return {serviceTextForDisplay(error.localizedDescription()), ""};
}

// Code 60 with the reason "Timeout" gives "SmugMug request to get images failed. (Timeout)". Code
// 99 has no fixed text here, so its own description takes that place.
std::string errorListTextFor(const Error& error) {
    const char* fixed =
        error.domain == TrovelErrorDomain ? textForCode(error.code, false) : nullptr;
    std::string text =
        fixed ? localized(fixed) : serviceTextForDisplay(error.localizedDescription());
    if (auto reason = serviceReasonFor(error))
        return format("%@ (%@)", text, serviceTextForDisplay(*reason));
    return text;
}

}  // namespace trovel
