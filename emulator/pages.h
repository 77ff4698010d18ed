// The small HTML pages the emulator serves: the authorisation page, and a page per user,
// gallery, image and sharegroup at the addresses its answers hand out.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace trovel::emulator::pages {

std::string escape(const std::string& text);

std::string authorize(const std::string& application, const std::string& token,
                      const std::string& access, const std::string& permissions,
                      const std::vector<std::string>& users);
std::string authorizeDone(bool approved, const std::string& application);
std::string message(const std::string& title, const std::string& text);
// The page a web tier shows with an error status ("503 Service Unavailable").
std::string httpError(int status);
const char* statusText(int status);

std::string user(const nlohmann::json& view);
std::string gallery(const nlohmann::json& view);
std::string image(const nlohmann::json& view, const std::string& photoAddress);
std::string shareGroup(const nlohmann::json& view);

}  // namespace trovel::emulator::pages
