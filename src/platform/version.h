// The program's own version, the one place it is written down: the version label, the update
// check and the User-Agent of every request take it from here.
#pragma once

// Kept in step with the project version in the top-level CMakeLists.txt (major.minor there as
// 1.4.0); a test compares the two.
#define TROVEL_SHORT_VERSION "1.4"

namespace trovel {

// Of the form major.minor or major.minor.build, optionally followed by "b" and a beta number.
inline constexpr const char* kTrovelShortVersionString = TROVEL_SHORT_VERSION;
// The User-Agent every request of the program sends.
inline constexpr const char* kTrovelUserAgentText = "TrovelForiPhoto/" TROVEL_SHORT_VERSION;

}  // namespace trovel
