// Failed photos and their error-list texts.
#include "upload/error_store.h"

#include "api/trovel_errors.h"
#include "platform/format.h"

namespace trovel {

// Pairs a failure with the photo it hit and keeps such entries in a list guarded by one lock. The
// display text is worked out once, at construction, and before the error is moved away, because
// members are initialised in declaration order. Entries are matched to a photo by the address of
// its record, so a separate record with equal contents finds nothing.
ZTTrovelError::ZTTrovelError(Error error, std::shared_ptr<ZTSmugMugImageObject> imageDetails)
    : errorMessage_(getLocalisedMessage(error).value_or("")),
      imageDetails_(std::move(imageDetails)),
      error_(std::move(error)) {}

std::optional<std::string> ZTTrovelError::getLocalisedMessage(const Error& error) {
    // No error gives no text, which the constructor stores as an empty message.
    if (!error) return std::nullopt;
    // A transport or platform error may carry a service message too, but it is not the
    // service's verdict on this photo, so only our own errors show one.
    if (error.domain != TrovelErrorDomain) return error.localizedDescription();
    return errorListTextFor(error);
}

std::string ZTTrovelError::description() const {
    return format("Error %@ %@ %@", imageDetails_ ? imageDetails_->imageTitle() : std::string(),
                  errorMessage_, error_.description());
}

void ZTTrovelErrorStore::addError(std::shared_ptr<ZTTrovelError> error) {
    std::lock_guard lock(lock_);
    errors_.push_back(std::move(error));
}

void ZTTrovelErrorStore::removeErrorsFor(const ZTSmugMugImageObject* record) {
    std::lock_guard lock(lock_);
    // A null record matches the entries that were made without a photo.
    std::erase_if(errors_, [record](const auto& e) { return e->imageDetails().get() == record; });
}

std::vector<std::shared_ptr<ZTTrovelError>> ZTTrovelErrorStore::errorsFor(
    const ZTSmugMugImageObject* record) const {
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<ZTTrovelError>> found;
    for (const auto& e : errors_) {
        if (e->imageDetails().get() == record) {
            found.push_back(e);
        }
    }
    // The shared pointers keep these entries alive even if removeErrorsFor drops them from the
    // list afterwards.
    return found;
}

size_t ZTTrovelErrorStore::numberOfErrors() const {
    std::lock_guard lock(lock_);
    return errors_.size();
}

std::string ZTTrovelErrorStore::description() const {
    std::lock_guard lock(lock_);
    std::string list = "(";
    // Two entries A and B come out as "ErrorStore: (A, B)".
    for (size_t i = 0; i < errors_.size(); ++i) {
        if (i) list += ", ";
        list += errors_[i]->description();
    }
    list += ")";
    return format("ErrorStore: %@", list);
}

}  // namespace trovel
