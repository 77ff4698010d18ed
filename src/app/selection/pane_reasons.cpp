// The reasons the export pane's controls give.
#include "app/selection/pane_reasons.h"

#include "platform/localize.h"

namespace trovel {

// Works out from the pane's state why each control is off, leaving a text empty when nothing
// stands in the way. It keeps no state and touches no control. Where several reasons hold at once,
// the order of the tests decides which one is shown.
PaneReasons paneReasons(const PaneState& s) {
    PaneReasons r;
    const std::string running = localized("An export is running");
    const std::string loggingIn = localized("Logging in\u2026");
    const std::string logIn = localized("Log in first");
    const std::string loading = localized("The galleries are loading\u2026");

    // While the galleries are still loading there is no refusal yet: a choice is asked for only
    // once there is a list.
    if (!s.loggedIn)
        r.exportRefusal = logIn;
    else if (s.galleriesLoaded && !s.galleryChosen)
        r.exportRefusal = localized("Choose a gallery");
    // Comes after the refusal, which its last branch copies; a running export, files being read or
    // an empty pane outrank it.
    if (s.exportRunning)
        r.exportButton = running;
    else if (s.readingFiles)
        r.exportButton = localized("The photos' files are being read");
    else if (s.photos == 0)
        r.exportButton = localized("Add photos first");
    else
        r.exportButton = r.exportRefusal;

    if (s.exportRunning) {
        r.addButton = localized("Photos can be added when the export is over");
        r.removeButton = running;
        r.sortMenu = running;
    } else {
        if (s.selected == 0) r.removeButton = localized("Select the photos to remove first");
        // A name is known from the start; a date only once the file is read.
        if (s.readingFiles) r.sortMenu = localized("The photos' files are being read");
    }

    // Tested before the login itself, so a login under way does not read as "Log in first".
    if (s.loggingIn) {
        r.loginButton = loggingIn;
        r.preferencesButton = loggingIn;
        r.newGalleryButton = loggingIn;
        r.galleryMenu = loggingIn;
    } else if (!s.loggedIn) {
        r.newGalleryButton = logIn;
        r.galleryMenu = logIn;
    } else if (!s.galleriesLoaded) {
        r.galleryMenu = loading;
    }

    // The selection's own reasons come first, even when logged out.
    if (s.selected == 0)
        r.photoGalleryMenu = localized("Select a photo first");
    else if (s.selectionReplacing)
        r.photoGalleryMenu = localized("A photo that replaces its copy stays in that gallery");
    else if (!s.loggedIn)
        r.photoGalleryMenu = logIn;
    else if (!s.galleriesLoaded)
        r.photoGalleryMenu = loading;
    return r;
}

}  // namespace trovel
