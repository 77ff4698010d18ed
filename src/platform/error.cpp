// Error value helpers.
#include "platform/error.h"

#include "platform/format.h"

namespace trovel {

// Builds Error values and reads their texts back out of the JSON user info. make adds a key only
// for a text it was given, so localizedDescription can tell an absent description and put the
// domain and code in its place.
Error Error::make(std::string domain, long code, std::optional<std::string> description,
                  std::optional<std::string> message) {
    Error e{std::move(domain), code, nlohmann::json::object()};
    if (description) e.userInfo[kLocalizedDescriptionKey] = *description;
    if (message) e.userInfo[kTrovelSmugMugErrorMessageKey] = *message;
    return e;
}

std::string Error::localizedDescription() const {
    auto it = userInfo.find(kLocalizedDescriptionKey);
    // get<std::string>() throws on other JSON types, so an entry that is not a string is treated
    // as missing.
    if (it != userInfo.end() && it->is_string()) return it->get<std::string>();
    return format("The operation couldn't be completed. (%@ error %ld.)", domain, code);
}

std::optional<std::string> Error::smugMugMessage() const {
    auto it = userInfo.find(kTrovelSmugMugErrorMessageKey);
    if (it != userInfo.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

std::string Error::description() const {
    return format("Error Domain=%@ Code=%ld \"%@\"", domain, code, localizedDescription());
}

}  // namespace trovel
