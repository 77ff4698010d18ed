// The subcommands of trovel; each returns the exit status or throws CliError.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trovel::cli {

struct LoginOptions {
    bool noBrowser = false;
};
int runLogin(const LoginOptions& options);

int runAccountsList();
int runAccountsUse(const std::string& name);
int runAccountsRemove(const std::string& name);

int runGalleries(bool asList);

struct GalleryOptions {
    std::string title;
    std::string category, subcategory, theme, albumTemplate, sharegroup;
    std::optional<bool> isPublic;
    bool squareThumbs = false;
    bool askPassword = false;
};
int runCreateGallery(const GalleryOptions& options);
int runCreateCategory(const std::string& name);
int runCreateSubcategory(const std::string& name, const std::string& category);
int runCreateSharegroup(const std::string& name, const std::string& description);

struct UploadOptions {
    std::vector<std::string> files;
    std::string gallery;              // an id, or "Category > Subcategory > Title"
    std::optional<bool> replace;      // replace earlier uploads of the same photos
    std::optional<int> updateMethod;  // 0 upload again, 1 upload and update, 2 update only
    bool dryRun = false;              // print the plan, send nothing
    bool verify = true;               // the closing check of what the service holds
    bool resume = false;              // continue the interrupted run
    bool recursive = false;           // folders: their subfolders too
    bool noWait = false;              // refuse, rather than wait, while another run has the account
};
int runUpload(const UploadOptions& options);

int runPrefsList();
int runPrefsGet(const std::string& key);
int runPrefsSet(const std::string& key, const std::string& value);
int runPrefsReset();

int runCheckUpdate();
int runDemo(const std::string& workFolder, bool keep);

}  // namespace trovel::cli
