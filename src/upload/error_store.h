// One photo that failed in an export run, and the run's list of them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "upload/image_object.h"

namespace trovel {

class ZTTrovelError {
public:
    ZTTrovelError(Error error, std::shared_ptr<ZTSmugMugImageObject> imageDetails);
    static std::shared_ptr<ZTTrovelError> initWithError(
        const Error& error, std::shared_ptr<ZTSmugMugImageObject> imageDetails) {
        return std::make_shared<ZTTrovelError>(error, std::move(imageDetails));
    }

    // The error list's text: the program's own text for its codes (the description for codes
    // without one), with the service's message in brackets; another domain's errors show
    // their description alone. No text for no error.
    static std::optional<std::string> getLocalisedMessage(const Error& error);

    const std::string& errorMessage() const { return errorMessage_; }
    const std::shared_ptr<ZTSmugMugImageObject>& imageDetails() const { return imageDetails_; }
    const Error& error() const { return error_; }
    std::string description() const;

private:
    std::string errorMessage_;
    std::shared_ptr<ZTSmugMugImageObject> imageDetails_;
    Error error_;
};

// Filled from the upload thread and the main thread during a run; read once it is over.
class ZTTrovelErrorStore {
public:
    ZTTrovelErrorStore() { errors_.reserve(5); }

    void addError(std::shared_ptr<ZTTrovelError> error);
    // Drops the entries of a photo (one the closing check found on the service after all).
    void removeErrorsFor(const ZTSmugMugImageObject* record);
    // The entries of a photo, copied under the lock: safe while the run still adds to the list.
    std::vector<std::shared_ptr<ZTTrovelError>> errorsFor(const ZTSmugMugImageObject* record) const;
    size_t numberOfErrors() const;
    // The list itself, unlocked: for reading after the run.
    const std::vector<std::shared_ptr<ZTTrovelError>>& errors() const { return errors_; }
    std::string description() const;

private:
    mutable std::recursive_mutex lock_;
    std::vector<std::shared_ptr<ZTTrovelError>> errors_;
};

}  // namespace trovel
