// trovel integrate nautilus|nemo|thunar: the user's file manager hook that opens the Trovel
// window with the selection, written where that file manager looks for it.
#include "integrate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "coordinator_run.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/paths.h"
#include "terminal.h"

namespace trovel::cli {

namespace fs = std::filesystem;

namespace {

// What the menus show; the file name of a script is its menu item.
const char* const kMenuTitle = "Send to SmugMug\u2026";
const char* const kThunarActionId = "org.trovel.TrovelForLinux.send-to-smugmug";

// The window's program beside this one (an installed Trovel), else found on PATH when run.
std::string windowProgram() {
    fs::path beside = paths::executableDirectory() / "trovel-gui";
    std::error_code ec;
    if (!paths::executableDirectory().empty() && fs::is_regular_file(beside, ec) &&
        ::access(beside.c_str(), X_OK) == 0)
        return beside.string();
    return "trovel-gui";
}

// One word for a POSIX shell and for GLib's g_shell_parse_argv (Thunar's commands).
std::string shellWord(const std::string& text) {
    std::string out = "'";
    for (char c : text) c == '\'' ? out.append("'\\''") : out.append(1, c);
    return out.append("'");
}

std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Writes the file whole or not at all (a temporary beside it, then renamed over it).
void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::path temporary = path;
    temporary += ".trovel-new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw CliError(format(localized("cannot write %@"), temporary.string()), 1);
    }
    fs::permissions(temporary, mode, ec);
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        throw CliError(format(localized("cannot write %@"), path.string()), 1);
    }
}

// Nautilus and Nemo run a script of their scripts folder with the selected local files, one
// path a line, in an environment variable of their own.
int installScript(const std::string& manager, const char* variable) {
    fs::path script = paths::dataHome() / manager / "scripts" / kMenuTitle;
    std::string text = "#!/bin/sh\n";
    text += "# Trovel: opens the Trovel window with the selected photos and folders (written by\n";
    text += "# \"trovel integrate " + manager + "\"). " + variable + " holds one path a line.\n";
    text += "IFS='\n'\nset -f\n";
    text += "exec " + shellWord(windowProgram()) + " $" + variable + "\n";
    writeFile(script, text,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    std::cout << format(localized("\"%@\" is in %@'s Scripts menu: %@"), kMenuTitle, manager,
                        printable(script.string()))
              << "\n";
    return 0;
}

// Thunar's custom actions live in one file of the user's; ours is added to those there.
int installThunarAction() {
    fs::path file = paths::configHome() / "Thunar" / "uca.xml";
    std::string action;
    action += "<action>\n";
    action += "\t<icon>org.trovel.TrovelForLinux</icon>\n";
    action += std::string("\t<name>") + kMenuTitle + "</name>\n";
    action += std::string("\t<unique-id>") + kThunarActionId + "</unique-id>\n";
    action += "\t<command>" + xmlText(shellWord(windowProgram())) + " %F</command>\n";
    action += "\t<description>" +
              xmlText(localized("Open the Trovel window with the selected photos and folders")) +
              "</description>\n";
    action += "\t<patterns>*</patterns>\n";
    action += "\t<directories/>\n\t<image-files/>\n\t<video-files/>\n";
    action += "</action>\n";

    std::error_code ec;
    std::string text;
    if (fs::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        if (text.find(std::string("<unique-id>") + kThunarActionId + "</unique-id>") !=
            std::string::npos) {
            std::cout << format(localized("Thunar already offers \"%@\" (%@)"), kMenuTitle,
                                printable(file.string()))
                      << "\n";
            return 0;
        }
        size_t end = text.rfind("</actions>");
        // Not Thunar's layout: the user's own actions are never put at risk.
        if (end == std::string::npos)
            throw CliError(format(localized("%@ holds no <actions> list; nothing was changed"),
                                  printable(file.string())),
                           1);
        text.insert(end, action);
    } else {
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + action + "</actions>\n";
    }
    writeFile(file, text, fs::perms::owner_read | fs::perms::owner_write);
    std::cout << format(localized("Thunar offers \"%@\" for photos, movies and folders (%@); it "
                                  "shows once Thunar is started again"),
                        kMenuTitle, printable(file.string()))
              << "\n";
    return 0;
}

}  // namespace

IntegrateCommand::IntegrateCommand(CLI::App& app) {
    command_ = app.add_subcommand(
        "integrate",
        localized("put \"Send to SmugMug\u2026\" into a file manager's menu (Dolphin has it "
                  "once Trovel is installed)"));
    command_->add_option("file-manager", manager_, localized("nautilus, nemo or thunar"))
        ->required()
        ->check(CLI::IsMember({"nautilus", "nemo", "thunar"}));
}

int IntegrateCommand::run() const {
    if (manager_ == "nautilus")
        return installScript("nautilus", "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS");
    if (manager_ == "nemo") return installScript("nemo", "NEMO_SCRIPT_SELECTED_FILE_PATHS");
    return installThunarAction();
}

}  // namespace trovel::cli
