// The application's name as the desktop and the keychain know it.
#pragma once

namespace trovel {

// Names the desktop notices' sender and the keychain items of accounts.
inline constexpr const char* kTrovelApplicationName = "TrovelForiPhoto";

}  // namespace trovel
