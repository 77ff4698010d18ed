// Test helper: sets COUNT integer keys "<PREFIX>.<n>" = n in the shared preferences, one write
// each, so that two of these running together exercise the domain's locking.
#include <cstdlib>
#include <string>

#include "settings/preferences.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string prefix = argv[1];
    int count = std::atoi(argv[2]);
    auto prefs = trovel::ZTTrovelPreferences::sharedDefaults();
    for (int n = 0; n < count; ++n)
        if (!prefs->setInteger(n, prefix + "." + std::to_string(n))) return 1;
    trovel::ZTTrovelPreferences::cleanup();
    return 0;
}
