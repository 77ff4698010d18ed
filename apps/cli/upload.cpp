// trovel upload: photos and movies to a gallery through the coordinator and the local host.
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <utility>

#include "api/smugmug_objects.h"
#include "app/export_plan.h"
#include "app/ledger_records.h"
#include "app/selection/selection_controller.h"
#include "app/service_copies.h"
#include "app/upload_ledger.h"
#include "commands.h"
#include "export_run.h"
#include "host/formats.h"
#include "platform/format.h"
#include "platform/image.h"
#include "platform/localize.h"
#include "settings/preferences.h"
#include "terminal.h"
#include "upload/notice_delegate.h"

namespace trovel::cli {

std::shared_ptr<ZTSmugMugAlbum> findGallery(ZTTrovelBase& coordinator, const std::string& wanted) {
    auto session = coordinator.session();
    if (wanted.empty()) {
        if (auto current = coordinator.currentAlbum()) return current;
        throw CliError(localized("no gallery chosen: give --gallery ID or --gallery \"Category > "
                                 "Subcategory > Title\""),
                       2);
    }
    try {
        size_t used = 0;
        uint64_t id = std::stoull(wanted, &used);
        if (used == wanted.size()) {
            if (auto album = session->albumForID(id)) return album;
        }
    } catch (const std::exception&) {
        // Not a number: the gallery is looked up by its title below.
    }
    std::vector<std::shared_ptr<ZTSmugMugAlbum>> byTitle;
    for (const auto& album : session->albums()) {
        if (album->category() && ZTTrovelBase::fullTitle(*album) == wanted) return album;
        if (album->title() == wanted) byTitle.push_back(album);
    }
    if (byTitle.size() == 1) return byTitle.front();
    if (byTitle.size() > 1)
        throw CliError(
            format(localized(
                       "%lu galleries are titled '%@': name it as \"Category > Title\" or by id"),
                   byTitle.size(), wanted),
            2);
    throw CliError(format(localized("no gallery '%@': 'trovel galleries' lists them"), wanted), 2);
}

namespace {

// What a folder gave: its photos and movies in name order, and how many files it left out by
// reason.
struct FolderFiles {
    std::vector<std::string> files;
    std::map<std::string, size_t> leftOut;
};

void collectFolder(const std::filesystem::path& folder, bool recursive, FolderFiles& out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) {
        ++out.leftOut[format(localized("folder cannot be read (%@)"), ec.message())];
        return;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    for (const auto& entry : entries) {
        const fs::path& path = entry.path();
        if (path.filename().string().starts_with(".")) {
            ++out.leftOut[localized("hidden")];
            continue;
        }
        bool link = entry.is_symlink(ec);
        if (entry.is_directory(ec)) {
            if (!recursive)
                ++out.leftOut[localized("subfolder (--recursive takes them)")];
            else if (link)
                ++out.leftOut[localized("link to a folder")];
            else
                collectFolder(path, recursive, out);
            continue;
        }
        if (!entry.is_regular_file(ec)) {
            ++out.leftOut[localized("not a regular file")];
            continue;
        }
        // A movie by its name; a photo when its header reads as one.
        if (host::isSidecar(path)) {
            ++out.leftOut[localized("XMP sidecar (read with its photo)")];
        } else if (host::movieFormatForPath(path) != 0 || Image::readInfo(path)) {
            out.files.push_back(path.string());
        } else {
            ++out.leftOut[localized("not a photo or movie")];
        }
    }
}

// The names given, each folder replaced by its photos and movies; a line on stderr for each
// folder that left files out.
std::vector<std::string> expandFolders(const std::vector<std::string>& names, bool recursive) {
    std::vector<std::string> files;
    for (const auto& name : names) {
        std::error_code ec;
        if (!std::filesystem::is_directory(name, ec)) {
            files.push_back(name);
            continue;
        }
        FolderFiles found;
        collectFolder(name, recursive, found);
        files.insert(files.end(), found.files.begin(), found.files.end());
        size_t total = 0;
        std::string reasons;
        for (const auto& [why, count] : found.leftOut) {
            total += count;
            reasons += (reasons.empty() ? "" : ", ") + std::to_string(count) + " " + why;
        }
        std::cerr << "trovel: "
                  << (total > 0
                          ? format(localized("%@: %lu photo(s) and movie(s), %lu file(s) left "
                                             "out: %@"),
                                   printable(name), found.files.size(), total, printable(reasons))
                          : format(localized("%@: %lu photo(s) and movie(s)"), printable(name),
                                   found.files.size()))
                  << "\n";
    }
    return files;
}

// Each file once, in the order first named: "a.jpg ./a.jpg", a symbolic link to it or a hard
// link of it is the same file (the same device and inode), and one upload is all it gets.
// A name that cannot be looked up stays, for the host to report.
std::vector<std::filesystem::path> eachFileOnce(const std::vector<std::string>& names) {
    std::vector<std::filesystem::path> files;
    std::map<std::pair<dev_t, ino_t>, std::string> seen;
    for (const auto& name : names) {
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0) {
            auto [it, added] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), name);
            if (!added) {
                std::cerr << "trovel: "
                          << format(localized("%@ is the same file as %@; it is uploaded once"),
                                    printable(name), printable(it->second))
                          << "\n";
                continue;
            }
        }
        files.emplace_back(name);
    }
    return files;
}

// How the plan names each photo's file: its name, or its whole path where two files of the
// plan share a name.
std::vector<std::string> planFileNames(const ExportPlan& plan) {
    std::map<std::string, int> uses;
    for (const auto& p : plan.photos) ++uses[std::filesystem::path(p.file).filename().string()];
    std::vector<std::string> names;
    for (const auto& p : plan.photos) {
        std::string name = std::filesystem::path(p.file).filename().string();
        names.push_back(uses[name] > 1 ? p.file : name);
    }
    return names;
}

// The plan as a table (photo, file, gallery, outcome, size) and a count per outcome; nothing
// is sent.
int printPlan(ZTTrovelBase& c) {
    ExportPlan plan = c.exportPlan();
    auto session = c.session();
    std::vector<std::vector<std::string>> rows = {{localized("photo"), localized("file"),
                                                   localized("gallery"), localized("outcome"),
                                                   localized("size")}};
    std::vector<std::string> files = planFileNames(plan);
    for (size_t i = 0; i < plan.photos.size(); ++i) {
        const PlannedPhoto& p = plan.photos[i];
        auto album = session->albumForID(p.galleryId);
        rows.push_back(
            {printable(p.name), printable(files[i]),
             album ? printable(ZTTrovelBase::fullTitle(*album)) : std::to_string(p.galleryId),
             p.convertedFrom.empty() ? localized(badgeText(p.outcome))
                                     : format(localized("%@, %@ to JPEG"),
                                              localized(badgeText(p.outcome)), p.convertedFrom),
             format(localized("%0.2f Mb"), static_cast<double>(p.size) / 1048576.0)});
    }
    // Padded by the columns a terminal gives each text, not its bytes: "Zürich" or "東京" are
    // longer in bytes than on screen.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], displayWidth(row[i]));
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - displayWidth(row[i]) + 2, ' ');
        }
        std::cout << line << "\n";
    }
    for (PlannedOutcome outcome : kPlannedOutcomes) {
        auto it = plan.counts.find(outcome);
        if (it != plan.counts.end() && it->second > 0)
            std::cout << localized(badgeText(outcome)) << ": " << it->second << "\n";
    }
    std::cout << plan.summary() << "\n";
    return 0;
}

// Before sending: the photos that go up beside the copy their gallery already holds, told once.
// Without --replace no photo has a copy to compare, so the plan reads no file for this.
void warnOfNewCopies(ZTTrovelBase& c, bool replace) {
    if (replace) return;
    ExportPlan plan = c.exportPlan();
    auto it = plan.counts.find(PlannedOutcome::NewCopy);
    long copies = it == plan.counts.end() ? 0 : static_cast<long>(it->second);
    if (copies == 0) return;
    std::cerr << "trovel: "
              << (copies == 1 ? localized("1 photo is on SmugMug already and goes up again as a "
                                          "new copy; --replace replaces it")
                              : format(localized("%ld photos are on SmugMug already and go up "
                                                 "again as new copies; --replace replaces them"),
                                       copies))
              << "\n";
}

// The photos of the account's interrupted run still to be accounted for, in run order.
std::vector<std::string> interruptedFiles() {
    auto name = ZTTrovelPreferences::sharedDefaults()->stringForKey(kTrovelSmugMugUserNameKey);
    if (!name) throw CliError(localized("no account is logged in: run 'trovel login' first"));
    Error error;
    auto ledger = UploadLedger::open(UploadLedger::defaultPath(), {}, &error);
    if (!ledger) throw CliError(error.localizedDescription());
    auto interrupted = ledger->journal().interruptedRun(*name);
    std::vector<std::string> files;
    if (interrupted)
        for (const auto& p : interrupted->toResume()) files.push_back(p.source);
    return files;
}

// Runs the export and prints its outcome; the exit status.
int finishUpload(CoordinatorRun& run, host::LocalFilesHost& host);

}  // namespace

namespace {

// The account's run lock, taken before the ledger is read for the photos: a second run waits
// for the first (saying whose it is) and then sees what the first recorded; with --no-wait it
// refuses. Nothing to take for a dry run, or before any account has logged in.
std::optional<RunLock> takeRunLock(const UploadOptions& options) {
    auto name = ZTTrovelPreferences::sharedDefaults()->stringForKey(kTrovelSmugMugUserNameKey);
    if (options.dryRun || !name) return std::nullopt;
    auto file = ZTTrovelBase::runLockPath(UploadLedger::defaultPath(), *name);
    RunLock::Holder holder;
    if (auto lock = RunLock::tryTake(file, &holder)) return lock;
    std::string busy = ZTTrovelBase::runLockBusyText(*name, holder);
    if (options.noWait) throw CliError(busy);
    std::cerr << "trovel: " << printable(format(localized("%@; waiting for it to end"), busy))
              << std::endl;
    return RunLock::take(file);
}

// Whether the logged-in account has uploaded from here before: its run lock stays between runs.
// Asked before this run takes the lock (and so makes the file).
bool uploadedHereBefore() {
    auto name = ZTTrovelPreferences::sharedDefaults()->stringForKey(kTrovelSmugMugUserNameKey);
    std::error_code ec;
    return name && std::filesystem::exists(
                       ZTTrovelBase::runLockPath(UploadLedger::defaultPath(), *name), ec);
}

// A ledger that has lost the account's uploads (damaged and moved aside, or deleted) is told
// again what the gallery holds, so the plan and the run skip or replace the photos already
// there instead of sending each one beside its copy.
void recheckLostUploads(ZTTroveliPhotoController& c, bool before) {
    auto account = c.session()->userName();
    auto ledger = c.ledger();
    auto album = c.currentAlbum();
    if (!account || !ledger || !album || !ledgerLostUploads(*ledger, *account, before)) return;
    Error error;
    auto listing =
        ZTSmugMugImage::imagesForAlbum(album->albumId(), album->key(), c.session(), &error);
    if (!listing) {
        std::cerr << "trovel: "
                  << printable(format(localized("%@ cannot be listed to check the photos uploaded "
                                                "before (%@); they may be sent again"),
                                      ZTTrovelBase::fullTitle(*album),
                                      error.localizedDescription()))
                  << "\n";
        return;
    }
    int found = recordListedCopies(
        *ledger, *account, c.imageDetails(), album->albumId(), *listing,
        [&c](const ZTSmugMugImageObject& record) { return c.sentChecksum(record); });
    if (found == 0) return;
    applyLedger(*ledger, *account, c.imageDetails(), c.session()->dialect().api());
    std::string title = ZTTrovelBase::fullTitle(*album);
    std::cerr << "trovel: "
              << printable(found == 1
                               ? format(localized("1 photo is in %@ already under the name it is "
                                                  "sent as and is taken as its copy"),
                                        title)
                               : format(localized("%ld photos are in %@ already under the names "
                                                  "they are sent as and are taken as their copies"),
                                        static_cast<long>(found), title))
              << "\n";
}

}  // namespace

int runUpload(const UploadOptions& options) {
    requireServiceConfig();
    bool before = uploadedHereBefore();
    std::optional<RunLock> lock = takeRunLock(options);
    std::vector<std::string> names = options.files;
    if (options.resume) {
        if (!options.files.empty())
            throw CliError(
                localized("--resume takes no files: it continues the interrupted upload"), 2);
        names = interruptedFiles();
        if (names.empty()) {
            std::cerr << "trovel: " << localized("no interrupted upload to resume") << "\n";
            return 0;
        }
    }
    std::vector<std::filesystem::path> files =
        eachFileOnce(options.resume ? names : expandFolders(names, options.recursive));
    host::HostOptions hostOptions;
    // Thumbnails are only ever shown by a desktop notice; without a server to show them the
    // notices are printed and no photo is decoded for one.
    hostOptions.thumbnails = ZTTrovelNoticeDelegate::defaultInstance()->usesNotificationServer();
    hostOptions.sendOriginals =
        ZTTrovelPreferences::sharedDefaults()->boolForKey(kTrovelSendOriginalsKey);
    try {
        // Rendering starts while the files are read and the session logs in.
        hostOptions.expectedExport = ZTTroveliPhotoController::exportOptions();
    } catch (const std::exception&) {
        // A broken preference fails the export itself, where it is reported.
    }
    host::LocalFilesHost host(files, hostOptions);
    // Each file left out is told once, in one line (the reason names the file when it can).
    std::vector<std::string> leftOut;
    for (const auto& skipped : host.skippedFiles()) {
        std::string path = skipped.path.string(), why = skipped.error.localizedDescription();
        leftOut.push_back(why.find(path) != std::string::npos
                              ? why
                              : format(localized("left out %@: %@"), path, why));
    }
    if (host.imageCount() == 0 && leftOut.size() == 1) throw CliError(leftOut.front(), 2);
    for (const auto& line : leftOut) std::cerr << "trovel: " << printable(line) << "\n";
    if (host.imageCount() == 0)
        throw CliError(localized("none of the files can be read as a photo or movie"), 2);

    CoordinatorRun run(&host);
    run.loginAndLoad();
    auto& c = run.controller();
    if (lock) c.adoptRunLock(std::move(*lock));
    if (options.resume) {
        auto interrupted = c.interruptedExport();
        ResumeResult resumed =
            interrupted ? resumeInterrupted(c, *interrupted) : ResumeResult::NothingReadable;
        if (resumed == ResumeResult::GalleryGone)
            throw CliError(
                localized("the gallery of the interrupted upload is gone: upload the photos again"),
                1);
        if (resumed != ResumeResult::Resumed)
            throw CliError(localized("the interrupted upload is no longer there to resume"));
        if (options.dryRun) return printPlan(c);
        std::cerr << format(localized("Resuming the upload of %lu file(s)"),
                            interrupted->photos.size())
                  << "\n";
        c.verifiesUploads = options.verify;
        return finishUpload(run, host);
    }
    c.setCurrentAlbum(findGallery(c, options.gallery));
    recheckLostUploads(c, before);
    // The flags, else the preferences ("TrovelReplaceExisting", the replace method).
    auto prefs = ZTTrovelPreferences::sharedDefaults();
    bool replace = options.replace.value_or(prefs->shouldReplaceExistingImages());
    int method = options.updateMethod.value_or(prefs->replaceMethod());
    for (const auto& record : c.imageDetails()) {
        // Only a photo with a copy on the service can replace it.
        record->setReplaceExisting(replace && record->smugMugImage()->imageId() != 0);
        record->setUpdateMethodOnReplace(method);
    }
    if (options.dryRun) return printPlan(c);
    warnOfNewCopies(c, replace);
    c.verifiesUploads = options.verify;
    std::cerr << format(localized("Uploading %d file(s) to %@"), host.imageCount(),
                        printable(ZTTrovelBase::fullTitle(*c.currentAlbum())))
              << "\n";
    return finishUpload(run, host);
}

namespace {

int finishUpload(CoordinatorRun& run, host::LocalFilesHost& host) {
    ExportOutcome outcome = runExport(run, host, true);
    std::cout << format(localized("%ld uploaded, %ld skipped, %ld failed"),
                        static_cast<long>(outcome.uploaded), static_cast<long>(outcome.skipped),
                        static_cast<long>(outcome.failed));
    if (outcome.updated > 0)
        std::cout << format(localized(", %ld updated"), static_cast<long>(outcome.updated));
    if (outcome.unconfirmed > 0)
        std::cout << format(localized(", %ld unconfirmed"), static_cast<long>(outcome.unconfirmed));
    if (!outcome.notSent.empty())
        std::cout << format(localized(", %ld not sent"), static_cast<long>(outcome.notSent.size()));
    std::cout << (outcome.verified ? localized(", verified") : "")
              << (outcome.cancelled ? localized(" (cancelled)") : "")
              << (outcome.stoppedAnswering ? localized(" (SmugMug stopped answering)") : "")
              << "\n";
    for (const auto& line : outcome.failures)
        std::cout << "  " << format(localized("failed: %@"), printable(line)) << "\n";
    for (const auto& line : outcome.unconfirmedPhotos)
        std::cout << "  " << format(localized("unconfirmed: %@"), printable(line)) << "\n";
    // Every photo named is accounted for: those a cancel left are named, with the way on.
    for (const auto& name : outcome.notSent)
        std::cout << "  " << format(localized("not sent: %@"), printable(name)) << "\n";
    if (!outcome.notSent.empty())
        std::cout << localized("Run 'trovel upload --resume' to send the rest.") << "\n";
    if (outcome.unrecorded) std::cerr << "trovel: " << *outcome.unrecorded << "\n";
    if (outcome.cancelled) return 130;
    return outcome.status != 0 || !host.skippedFiles().empty() ? 1 : 0;
}

}  // namespace

}  // namespace trovel::cli
