// trovel integrate: puts "Send to SmugMug…" into a file manager's menu for this user (a
// Nautilus or Nemo script, a Thunar custom action), each opening the Trovel window with the
// selected photos and folders.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace trovel::cli {

class IntegrateCommand {
public:
    // Adds the subcommand to the program's options.
    explicit IntegrateCommand(CLI::App& app);
    // Whether the command line asked for it.
    explicit operator bool() const { return command_->parsed(); }
    // Installs the hook; the exit status, or throws CliError.
    int run() const;

private:
    CLI::App* command_;
    std::string manager_;
};

}  // namespace trovel::cli
