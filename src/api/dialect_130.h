// The API 1.3.0 dialect's calls: the gallery objects' list and create calls, the image calls
// and the upload's form, as the service model made them before v2; the dialect object
// (dialect_130.cpp) hands each to the session's callers.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/smugmug_image.h"
#include "api/smugmug_objects.h"
#include "platform/error.h"

namespace trovel {

// Files a listed gallery (a dictionary in the 1.3.0 shape) under the session's category and
// subcategory of its entry, adding a category the session does not know yet.
void fileAlbumInCategories(ZTSmugMugAlbum& album, const nlohmann::json& entry,
                           ZTSmugmugSession& session);

class SmugMugDialect;
// The 1.3.0 dialect object.
const SmugMugDialect& dialect130();
// The v2 dialect object (dialect_v2.cpp).
const SmugMugDialect& dialectV2();

namespace v130 {

using Session = std::shared_ptr<ZTSmugmugSession>;

std::optional<AlbumList> albums(const Session& session, Error* error);
std::optional<CategoryList> categories(const Session& session, Error* error);
std::optional<SubCategoryList> subCategories(const Session& session, Error* error);
std::optional<SubCategoryList> subCategoriesOf(const Session& session, uint64_t categoryId,
                                               Error* error);
std::optional<ThemeList> themes(const Session& session, Error* error);
std::optional<AlbumTemplateList> albumTemplates(const Session& session, Error* error);
std::optional<ShareGroupList> sharegroups(const Session& session, Error* error);
std::shared_ptr<ZTSmugMugAlbum> createAlbum(const Session& session, const std::string& title,
                                            const nlohmann::json& options, Error* error);
std::shared_ptr<ZTSmugMugCategory> createCategory(const Session& session, const std::string& name,
                                                  const nlohmann::json& options, Error* error);
std::shared_ptr<ZTSmugMugSubCategory> createSubCategory(const Session& session,
                                                        const std::string& name,
                                                        uint64_t categoryId,
                                                        const nlohmann::json& options,
                                                        Error* error);
std::shared_ptr<ZTSmugMugShareGroup> createSharegroup(const Session& session,
                                                      const std::string& name,
                                                      const nlohmann::json& options, Error* error);
bool addAlbumToSharegroup(const ZTSmugMugShareGroup& group, const ZTSmugMugAlbum& album,
                          const Session& session, Error* error);
std::optional<std::vector<SmugMugImageEntry>> imagesForAlbum(uint64_t albumId,
                                                             const std::string& albumKey,
                                                             const Session& session, Error* error);
bool updateImage(const ZTSmugMugImage& image, const std::string& keywordString,
                 const Session& session, Error* error);

}  // namespace v130
}  // namespace trovel
