// The about text of the preferences sheet: a small rich text (HTML markup) built into the
// program from data/About.html.
#pragma once

#include <optional>
#include <string>

namespace trovel {

// The markup, or nothing when the build carried no about text.
std::optional<std::string> aboutResourceText();

}  // namespace trovel
