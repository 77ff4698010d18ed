// The host-facing side of the coordinator: answers the host's questions, carries the progress
// record the host reads, and writes the photos to files for the upload side.
#pragma once

#include <atomic>

#include "app/trovel_base.h"
#include "platform/export_protocols.h"

namespace trovel {

class ZTTroveliPhotoController : public ZTTrovelBase {
public:
    // The host's export manager is not owned; it must outlive the controller.
    static std::shared_ptr<ZTTroveliPhotoController> initWithExportImageObj(
        ExportImageProtocol* exportManager);
    explicit ZTTroveliPhotoController(ExportImageProtocol* exportManager);

    // -- the host's questions --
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
    void clickExport();
    void viewWillBeActivated();
    // The settings pane's keys: Return, Enter, line feed and form feed press the host's export
    // button (true); any other key is left to the pane (false).
    bool performKeyEquivalent(char32_t key);
    void viewWillBeDeactivated();

    // -- the export --
    void startExport(const std::string& path = {});
    bool shouldStartExport();
    bool canStartExport(int32_t* count);
    void performExport(const std::string& path = {});
    bool exportManagerShouldExportImageAtIndex(uint32_t index);
    void cancelExport() override;
    // The options each photo is rendered with, from the preferences (a host may render ahead
    // with them before the export starts).
    static ImageExportOptions exportOptions();
    // Rewrites the file smaller when it is larger than the export size; false when left alone.
    bool resizeImageToPath(const std::string& path);

    // -- the progress record --
    ExportProgress* progress() { return &progress_; }
    ExportProgress progressSnapshot();
    void lockProgress();
    void unlockProgress();
    void setProgressCurrentValue(uint64_t value) override;
    void setProgressTotalValue(uint64_t value) override;
    void setProgressMessage(const std::string& message) override;
    void setProgressMessage(const std::string& message, uint64_t total, uint64_t current) override;
    void closeProgress() override;
    bool progressClosed();

    // The path for a photo's file in the folder: base.ext, else base_1.ext, base_2.ext, ...
    static std::string uniqueFilePath(const std::string& folder, const std::string& base,
                                      const std::string& ext);

private:
    void showAlert(const std::string& text);
    // Puts a movie where its upload reads it: a hard link at file, else file becomes the
    // source's path. False when the source cannot be read.
    static bool placeMovie(const std::string& source, std::string& file);

    ExportImageProtocol* exportManager_;
    ExportProgress progress_;
    bool messageSet_ = false;
    std::atomic<bool> cancelExport_{false};
};

}  // namespace trovel
