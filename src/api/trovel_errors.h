// The program's own error domain, its codes, and the texts under which its errors are shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/smugmug_response.h"
#include "platform/error.h"

namespace trovel {

extern const char* const TrovelErrorDomain;

enum TrovelErrorCode : long {
    kTrovelErrorLoginFailed = 1,
    kTrovelErrorLogoutFailed = 2,
    kTrovelErrorCheckAccess = 3,
    // The service answers that API 1.3.0 is gone; the detail says how to switch to v2.
    kTrovelErrorServiceVersionGone = 4,
    kTrovelErrorThemes = 30,
    kTrovelErrorCategories = 40,
    kTrovelErrorSubCategories = 41,
    kTrovelErrorCreateCategory = 42,
    kTrovelErrorCreateSubCategory = 43,
    kTrovelErrorGalleries = 50,
    kTrovelErrorCreateGallery = 51,
    kTrovelErrorImages = 60,
    kTrovelErrorUpload = 61,
    kTrovelErrorImageSettings = 62,
    kTrovelErrorAlbumTemplates = 70,
    kTrovelErrorAlbumNotFound = 80,
    kTrovelErrorImageTooLarge = 81,
    kTrovelErrorShareGroups = 90,
    kTrovelErrorCreateShareGroup = 91,
    kTrovelErrorAddToShareGroup = 92,
    kTrovelErrorRequestFailed = 99,
    kTrovelErrorAccessToken = 1000,
    kTrovelErrorRequestToken = 1001,
};

// An error of TrovelErrorDomain: the description is localized here; the detail goes under
// "TrovelSmugMugErrorMessage" when there is one.
Error makeTrovelError(long code, std::optional<std::string> englishDescription,
                      std::optional<std::string> detail = {});

// The common pattern for a call the service refused: the localized description, the
// service's message as detail. When keepExisting is set and the slot already holds an error
// (the code-99 error of an HTTP failure), that error stays. An answer with an HTTP status
// outside 200-299 adds "SmugMug answered <status>" to the detail.
void setServiceFailure(Error* slot, long code, const char* englishDescription,
                       const ZTSmugmugResponse* response, bool keepExisting);

// Text the service sent, made fit to show: at most maxChars characters on one line (the rest
// cut, marked with "…"), surrounding white space dropped, control characters and bytes that
// are not UTF-8 escaped ("\n", "\x1B", "\u009B").
std::string serviceTextForDisplay(std::string_view text, size_t maxChars = 200);

// What an alert about an error shows: the code's fixed text (or the error's description), and
// the service's own reason as the informative text. Both are fit to show
// (serviceTextForDisplay).
struct ErrorAlert {
    std::string message;
    std::string informativeText;
};
ErrorAlert errorAlertFor(const Error& error);

// The entry of the export's error list: the code's text (or the description), and the
// service's reason in parentheses when there is one.
std::string errorListTextFor(const Error& error);

// The service's own reason carried by an error: its "TrovelSmugMugErrorMessage", or for a
// refused upload (61), whose reason is its description, that description.
std::optional<std::string> serviceReasonFor(const Error& error);

}  // namespace trovel
