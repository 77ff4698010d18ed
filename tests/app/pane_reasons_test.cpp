// Why the export pane's controls are off, state by state: the texts their tooltips and the
// status line give.
#include "app/selection/pane_reasons.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace trovel {
namespace {

using Named = std::map<std::string, std::string>;

// The reasons given, by the name of their control.
Named named(const PaneReasons& r) {
    // All ten fields go into one map, so a single comparison catches a missing text, a wrong one
    // and one that should not be there. A field added to PaneReasons goes unchecked until it has a
    // row here.
    Named all = {{"exportRefusal", r.exportRefusal},
                 {"exportButton", r.exportButton},
                 {"addButton", r.addButton},
                 {"removeButton", r.removeButton},
                 {"loginButton", r.loginButton},
                 {"preferencesButton", r.preferencesButton},
                 {"newGalleryButton", r.newGalleryButton},
                 {"galleryMenu", r.galleryMenu},
                 {"photoGalleryMenu", r.photoGalleryMenu},
                 {"sortMenu", r.sortMenu}};
    // An empty text means the control has no reason to be off. Dropping those entries lets a case
    // list just the controls that do, and makes {} the expectation for the ready state.
    std::erase_if(all, [](const auto& entry) { return entry.second.empty(); });
    return all;
}

// Each state is a copy of an earlier one with a field or two changed, so the order of these lines
// matters: a change to noGallery also reaches ready and the four states copied from ready.
TEST(PaneReasons, EachControlSaysWhatStandsInItsWay) {
    PaneState loggedOut;
    loggedOut.photos = 3;
    PaneState loggingIn = loggedOut;
    loggingIn.loggingIn = true;
    PaneState loading = loggedOut;
    loading.loggedIn = true;
    PaneState noGallery = loading;
    noGallery.galleriesLoaded = true;
    // One of the three photos is selected from here on, which is why removeButton and
    // photoGalleryMenu have a reason while the galleries load but none here.
    noGallery.selected = 1;
    PaneState ready = noGallery;
    ready.galleryChosen = true;
    PaneState replacing = ready;
    replacing.selectionReplacing = true;
    PaneState reading = ready;
    reading.readingFiles = true;
    PaneState running = ready;
    running.exportRunning = true;
    PaneState empty = ready;
    // The selection drops to zero together with the photos, so the case expects the reasons for an
    // empty selection beside the one for an empty list.
    empty.photos = 0;
    empty.selected = 0;

    // exportRefusal and exportButton are separate texts: with files being read, an export running
    // or no photos, the button has a reason and exportRefusal stays empty.
    struct Case {
        const char* name;
        PaneState state;
        Named want;  // every reason not named is empty
    } cases[] = {
        {"logged out",
         loggedOut,
         {{"exportRefusal", "Log in first"},
          {"exportButton", "Log in first"},
          {"removeButton", "Select the photos to remove first"},
          {"newGalleryButton", "Log in first"},
          {"galleryMenu", "Log in first"},
          {"photoGalleryMenu", "Select a photo first"}}},
        {"logging in",
         loggingIn,
         {{"exportRefusal", "Log in first"},
          {"exportButton", "Log in first"},
          {"removeButton", "Select the photos to remove first"},
          {"loginButton", "Logging in\u2026"},
          {"preferencesButton", "Logging in\u2026"},
          {"newGalleryButton", "Logging in\u2026"},
          {"galleryMenu", "Logging in\u2026"},
          {"photoGalleryMenu", "Select a photo first"}}},
        {"galleries loading",
         loading,
         {{"removeButton", "Select the photos to remove first"},
          {"galleryMenu", "The galleries are loading\u2026"},
          {"photoGalleryMenu", "Select a photo first"}}},
        {"no gallery chosen",
         noGallery,
         {{"exportRefusal", "Choose a gallery"}, {"exportButton", "Choose a gallery"}}},
        {"ready", ready, {}},
        {"replacing",
         replacing,
         {{"photoGalleryMenu", "A photo that replaces its copy stays in that gallery"}}},
        {"reading files",
         reading,
         {{"exportButton", "The photos' files are being read"},
          {"sortMenu", "The photos' files are being read"}}},
        {"export running",
         running,
         {{"exportButton", "An export is running"},
          {"addButton", "Photos can be added when the export is over"},
          {"removeButton", "An export is running"},
          {"sortMenu", "An export is running"}}},
        {"no photos",
         empty,
         {{"exportButton", "Add photos first"},
          {"removeButton", "Select the photos to remove first"},
          {"photoGalleryMenu", "Select a photo first"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(named(paneReasons(c.state)), c.want);
    }
}

}  // namespace
}  // namespace trovel
