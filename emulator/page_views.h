// What the HTML pages show, read from the state: a user's public galleries, a gallery, an
// image, a sharegroup, and the file behind a photo's address. Each is null (or nothing) when
// there is no such thing. The caller holds the service's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace trovel::emulator::views {

nlohmann::json user(const nlohmann::json& state, const std::string& base,
                    const std::string& nickName);
nlohmann::json gallery(const nlohmann::json& state, const std::string& base, uint64_t albumId,
                       const std::string& key);
nlohmann::json image(const nlohmann::json& state, const std::string& base, uint64_t imageId,
                     const std::string& key);
nlohmann::json shareGroup(const nlohmann::json& state, const std::string& base,
                          const std::string& tag);
// The stored file and its content type.
std::optional<std::pair<std::filesystem::path, std::string>> imageFile(const nlohmann::json& state,
                                                                       uint64_t imageId,
                                                                       const std::string& key);

}  // namespace trovel::emulator::views
