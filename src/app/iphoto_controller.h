// The host-facing side of the coordinator: answers the host's questions, carries the progress
// record the host reads, and writes the photos to files for the upload side. Each member says
// which thread may call it; "main thread" members check it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/trovel_base.h"
#include "platform/export_protocols.h"

namespace trovel {

class ZTTroveliPhotoController : public ZTTrovelBase {
public:
    // The host's export manager is not owned; it must outlive the controller. Main thread.
    static std::shared_ptr<ZTTroveliPhotoController> initWithExportImageObj(
        ExportImageProtocol* exportManager);
    explicit ZTTroveliPhotoController(ExportImageProtocol* exportManager);

    // -- the host's questions: any thread --
    std::string requiredFileType() const;
    bool wantsDestinationPrompt() const { return false; }
    std::string getDestinationPath() const { return tempDirectoryPath(); }
    std::string defaultFileName() const;
    std::string defaultDirectory() const { return "~/Pictures/"; }
    bool treatSingleSelectionDifferently() const { return false; }
    bool handlesMovieFiles() const { return true; }
    bool validateUserCreatedPath(const std::string&) const { return false; }
    std::string name() const { return "TrovelForiPhoto"; }
    std::string pluginName() const override { return "TrovelForiPhoto"; }
    // Main thread.
    void clickExport();
    void viewWillBeActivated();
    // The settings pane's keys: Return, Enter, line feed and form feed press the host's export
    // button (true); any other key is left to the pane (false). Main thread.
    bool performKeyEquivalent(char32_t key);
    void viewWillBeDeactivated();

    // -- the export --
    // Main thread: the start checks, then the host's export.
    void startExport(const std::string& path = {});
    bool shouldStartExport();
    // Any thread.
    bool canStartExport(int32_t* count);
    // The host's export thread. Every photo counted at the start reaches the upload side or
    // is listed as failed with its reason, whatever the host or a setting throws, so the run
    // always completes.
    void performExport(const std::string& path = {});
    bool exportManagerShouldExportImageAtIndex(uint32_t index);
    // Any thread: the host's cancel.
    void cancelExport() override;
    // The options each photo is rendered with, from the preferences (a host may render ahead
    // with them before the export starts). Any thread.
    static ImageExportOptions exportOptions();
    std::string convertedFrom(const ZTSmugMugImageObject& record) override;
    // Rewrites the file smaller when it is larger than the export size; false when left
    // alone. The host's export thread.
    bool resizeImageToPath(const std::string& path);
    // The checksum of what the record's photo would be sent as now, written as an export
    // writes it into a folder of its own (inside the export folder) that goes with it.
    // Nothing when it cannot be written.
    std::optional<std::string> sentChecksum(const ZTSmugMugImageObject& record);

    // -- the progress record: any thread --
    ExportProgress* progress() { return progress_.record(); }
    ExportProgress progressSnapshot() const { return progress_.snapshot(); }
    void lockProgress() { progress_.lock(); }
    void unlockProgress() { progress_.unlock(); }
    bool progressClosed() const { return progress_.closed(); }

    // The path for a photo's file in the folder: base.ext, else base_1.ext, base_2.ext, ...
    static std::string uniqueFilePath(const std::string& folder, const std::string& base,
                                      const std::string& ext);

private:
    void showAlert(const std::string& text, const std::string& informative = {});
    // The host's export thread: writes photo i and hands it over; false when it could not be
    // written (the photo is then listed as failed).
    void exportOne(uint32_t index, const ImageExportOptions& options);
    // Puts a movie where its upload reads it: a hard link at file, else file becomes the
    // source's path. False when the source cannot be read.
    static bool placeMovie(const std::string& source, std::string& file);

    ExportImageProtocol* exportManager_;
};

}  // namespace trovel
