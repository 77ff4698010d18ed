// Why each control of the export pane is off, or why Export would refuse though it is on:
// the texts its tooltip and the status line give, from the pane's state alone.
#pragma once

#include <cstddef>
#include <string>

namespace trovel {

struct PaneState {
    bool loggedIn = false;
    bool loggingIn = false;
    // The gallery menu is filled (the account's galleries are in).
    bool galleriesLoaded = false;
    bool galleryChosen = false;
    bool readingFiles = false;
    bool exportRunning = false;
    size_t photos = 0;
    size_t selected = 0;
    // Every selected photo replaces its copy on the service: it goes back to that gallery.
    bool selectionReplacing = false;
};

// Each empty when nothing stands in the way.
struct PaneReasons {
    // What Export would answer ("Log in first", "Choose a gallery"); the status line says it
    // too, before the button is pressed.
    std::string exportRefusal;
    // Export's tooltip: the refusal, or why the button is off (files still being read).
    std::string exportButton;
    std::string addButton, removeButton;
    std::string loginButton, preferencesButton, newGalleryButton;
    std::string galleryMenu, photoGalleryMenu, sortMenu;
};

PaneReasons paneReasons(const PaneState& state);

}  // namespace trovel
