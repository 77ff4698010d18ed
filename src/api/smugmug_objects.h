// The service's objects: galleries (albums), categories, subcategories, themes, album
// templates and sharegroups, each keeping the service's dictionary, with the calls that list
// and create them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace trovel {

// Wraps the JSON dictionaries of a photo service in typed objects. A base class holds the
// dictionary, and each derived class adds its own fields, such as an id and a name, beside it.
// Static calls take a session and return lists of these objects or one newly created object, held
// by shared pointers, with an optional Error for details. Categories own a locked list of
// subcategories, and galleries can point to both. The typed fields and the dictionary are separate
// state, so changing one doesn't in general change the other.
class ZTSmugmugSession;

// These are pointers to C strings defined once elsewhere; extern is needed because a const at
// namespace scope would otherwise be private to each source file. Compare their text, not the
// pointers. SM_NICENAME_KEY and SM_NICE_NAME_KEY are two separate constants, so one can't stand in
// for the other without checking the text.
extern const char* const SM_ALBUMID_KEY;
extern const char* const SM_ALBUMS_KEY;
extern const char* const SM_CATEGORY_ID_KEY;
extern const char* const SM_CATEGORY_KEY;
extern const char* const SM_CHECK_AUTH;
extern const char* const SM_FALSE_VALUE;
extern const char* const SM_KEY_KEY;
extern const char* const SM_NICENAME_KEY;
extern const char* const SM_NICE_NAME_KEY;
extern const char* const SM_PASSWORD_KEY;
extern const char* const SM_PUBLIC_KEY;
extern const char* const SM_SHAREGROUPID_KEY;
extern const char* const SM_SHAREGROUPNAME_KEY;
extern const char* const SM_SHAREGROUPS_KEY;
extern const char* const SM_SQUARE_THUMBS_KEY;
extern const char* const SM_SUBCATEGORY_ID_KEY;
extern const char* const SM_SUBCATEGORY_KEY;
extern const char* const SM_TEMPLATE_ID_KEY;
extern const char* const SM_THEME_ID_KEY;
extern const char* const SM_TITLE_KEY;
extern const char* const SM_TRUE_VALUE;
extern const char* const SM_URL_KEY;
extern const char* const GALLERY_LIST;

// Reads a service id as the unsigned 64-bit number it is (a number, or a text of decimal
// digits); 0, which no object has, for anything else: a negative, a fraction, a text that is
// no number, a value out of range.
uint64_t readServiceId(const nlohmann::json& value);

class ZTSmugMugObject {
public:
    ZTSmugMugObject() = default;  // NOLINT(bugprone-exception-escape): a null json throws nothing
    // Keeps its own copy of the dictionary; a null one is a programming error.
    explicit ZTSmugMugObject(const nlohmann::json& dictionary);
    // Virtual because the derived classes add strings and shared pointers, which must be released
    // even when an object is deleted through a base pointer.
    virtual ~ZTSmugMugObject() = default;

    // Returns a reference into the object, so it lives no longer than the object does and shows
    // later setValue calls. Copy it to keep a snapshot.
    const nlohmann::json& allValues() const { return allValues_; }
    // The value comes first and the key second. A string literal converts to either type, so
    // swapped arguments still compile: setValue("Name", "Trips") files the text "Name" under the
    // key "Trips". The method isn't virtual and the derived fields are private, so a typed field
    // such as title_ keeps its old value.
    void setValue(const nlohmann::json& value, const std::string& key);
    virtual std::string description() const;

protected:
    nlohmann::json allValues_;
};

class ZTSmugMugSubCategory : public ZTSmugMugObject {
public:
    explicit ZTSmugMugSubCategory(const nlohmann::json& dictionary);
    // The default entry: id 0, category 0, "None selected".
    static std::shared_ptr<ZTSmugMugSubCategory> initWithDefaults();

    uint64_t subCategoryId() const { return subCategoryId_; }
    const std::string& name() const { return name_; }
    const std::string& niceName() const { return niceName_; }
    uint64_t categoryId() const { return categoryId_; }
    // This setter and the three below change the typed field alone; allValues() still gives what
    // the dictionary held before. As isEqual and hash read the ids, don't change an id while the
    // object is a key in a hashed container.
    void setSubCategoryId(uint64_t id) { subCategoryId_ = id; }
    void setName(const std::string& name) { name_ = name; }
    void setNiceName(const std::string& niceName) { niceName_ = niceName; }
    void setCategoryId(uint64_t id) { categoryId_ = id; }

    // Negative, zero or positive, by character code and not by language rules: "Zoo" sorts before
    // "apple" because capitals have lower codes. Zero means equal names, not the same subcategory;
    // isEqual decides that by the ids.
    int compare(const ZTSmugMugSubCategory& other) const { return name_.compare(other.name_); }
    bool isEqual(const ZTSmugMugSubCategory& other) const {
        return subCategoryId_ == other.subCategoryId_ && categoryId_ == other.categoryId_;
    }
    // Leaves out the category id, which is still consistent with isEqual: equal objects have equal
    // ids and so equal hashes. Subcategory 5 in category 1 and subcategory 5 in category 2 both
    // hash to 5 but aren't equal, a mere collision.
    uint64_t hash() const { return subCategoryId_; }
    std::string description() const override;

    // The optional keeps having no list apart from having an empty one, so test it before reading
    // the vector. The type is spelled out because the SubCategoryList alias can only follow this
    // class.
    static std::optional<std::vector<std::shared_ptr<ZTSmugMugSubCategory>>>
    subCategoriesForSession(const std::shared_ptr<ZTSmugmugSession>& session,
                            Error* error = nullptr);
    // The nullptr default for options becomes a JSON null value, not a null pointer, so the
    // reference is valid even when the argument is left out. The default for error is a real null
    // pointer.
    static std::shared_ptr<ZTSmugMugSubCategory> createSubcategoryForSession(
        const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name,
        uint64_t categoryId, const nlohmann::json& options = nullptr, Error* error = nullptr);

private:
    // NOLINTNEXTLINE(bugprone-exception-escape): a null json throws nothing
    ZTSmugMugSubCategory() = default;
    // Starts at 0, the id no service object has, so an entry whose id was never set can't be
    // mistaken for a real one.
    uint64_t subCategoryId_ = 0;
    std::string name_;
    std::string niceName_;
    uint64_t categoryId_ = 0;
};

using SubCategoryList = std::vector<std::shared_ptr<ZTSmugMugSubCategory>>;

class ZTSmugMugCategory : public ZTSmugMugObject {
public:
    explicit ZTSmugMugCategory(const nlohmann::json& dictionary);
    static std::shared_ptr<ZTSmugMugCategory> initWithName(const std::string& name, uint64_t id);

    uint64_t categoryId() const { return categoryId_; }
    const std::string& name() const { return name_; }
    const std::string& niceName() const { return niceName_; }
    // Also stores the name under "Name" in allValues.
    void setName(const std::string& name);
    // A copy of the list: the default first, then by name.
    SubCategoryList subCategories() const;
    // Takes the list by value, so the caller's vector stays its own, but the entries are shared:
    // renaming a subcategory through either list shows in both.
    void setSubCategories(SubCategoryList subCategories);
    void addSubCategory(std::shared_ptr<ZTSmugMugSubCategory> subCategory);
    void sortSubCategories();

    int compare(const ZTSmugMugCategory& other) const { return name_.compare(other.name_); }
    bool isEqual(const ZTSmugMugCategory& other) const { return categoryId_ == other.categoryId_; }
    uint64_t hash() const { return categoryId_; }
    std::string description() const override;

    static std::optional<std::vector<std::shared_ptr<ZTSmugMugCategory>>> categoriesForSession(
        const std::shared_ptr<ZTSmugmugSession>& session, Error* error = nullptr);
    // Unlike the call of the same name in ZTSmugMugSubCategory, this one takes a category id as
    // well.
    static std::optional<SubCategoryList> subCategoriesForSession(
        const std::shared_ptr<ZTSmugmugSession>& session, uint64_t categoryId,
        Error* error = nullptr);
    // The account's subcategories and categories into the session's lists, each as far as it
    // can be had: without them the galleries still load.
    static void loadListsIntoSession(const std::shared_ptr<ZTSmugmugSession>& session);
    // The result is a pointer with no separate status, so check it for null before use and pass an
    // Error if the reason matters.
    static std::shared_ptr<ZTSmugMugCategory> createCategoryForSession(
        const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name,
        const nlohmann::json& options = nullptr, Error* error = nullptr);

private:
    void sortLocked();
    uint64_t categoryId_ = 0;
    std::string name_;
    std::string niceName_;
    // Mutable so that const methods such as subCategories() can lock it, and recursive so that a
    // method holding it can call another that locks it on the same thread without deadlock. A
    // mutex can't be copied, so neither can a category, which is why categories are passed around
    // by shared pointer.
    mutable std::recursive_mutex lock_;
    SubCategoryList subCategories_;
};

using CategoryList = std::vector<std::shared_ptr<ZTSmugMugCategory>>;

class ZTSmugMugAlbum : public ZTSmugMugObject {
public:
    explicit ZTSmugMugAlbum(const nlohmann::json& dictionary);
    static std::shared_ptr<ZTSmugMugAlbum> initWithTitle(const std::string& title,
                                                         const std::string& key, uint64_t id);

    uint64_t albumId() const { return albumId_; }
    const std::string& title() const { return title_; }
    const std::string& key() const { return key_; }
    uint64_t categoryId() const { return categoryId_; }
    uint64_t subCategoryId() const { return subCategoryId_; }
    // May be null, as the pointer starts empty. The reference is to the gallery's own pointer, so
    // a later setCategory changes what it shows; copy the shared pointer to hold on to the
    // category.
    const std::shared_ptr<ZTSmugMugCategory>& category() const { return category_; }
    const std::shared_ptr<ZTSmugMugSubCategory>& subCategory() const { return subCategory_; }
    // Replaces the pointer and leaves categoryId_ alone. A gallery with categoryId 3 that is given
    // category 7 still reports 3 until setCategoryId(7) is called, so change both together. The
    // same goes for setSubCategory and setSubCategoryId.
    void setCategory(std::shared_ptr<ZTSmugMugCategory> category) {
        category_ = std::move(category);
    }
    void setSubCategory(std::shared_ptr<ZTSmugMugSubCategory> subCategory) {
        subCategory_ = std::move(subCategory);
    }
    void setCategoryId(uint64_t id) { categoryId_ = id; }
    void setSubCategoryId(uint64_t id) { subCategoryId_ = id; }

    // Orders by title alone, so two galleries with the same title but different ids compare as 0.
    // Don't use it to test for identity or to remove duplicates.
    int compare(const ZTSmugMugAlbum& other) const { return title_.compare(other.title_); }
    std::string description() const override;

    static std::optional<std::vector<std::shared_ptr<ZTSmugMugAlbum>>> albumsForSession(
        const std::shared_ptr<ZTSmugmugSession>& session, Error* error = nullptr);
    static std::shared_ptr<ZTSmugMugAlbum> createAlbumForSession(
        const std::shared_ptr<ZTSmugmugSession>& session, const std::string& title,
        const nlohmann::json& options = nullptr, Error* error = nullptr);

private:
    uint64_t albumId_ = 0;
    std::string title_;
    std::string key_;
    uint64_t categoryId_ = 0;
    uint64_t subCategoryId_ = 0;
    std::shared_ptr<ZTSmugMugCategory> category_;
    std::shared_ptr<ZTSmugMugSubCategory> subCategory_;
};

using AlbumList = std::vector<std::shared_ptr<ZTSmugMugAlbum>>;

class ZTSmugMugTheme : public ZTSmugMugObject {
public:
    explicit ZTSmugMugTheme(const nlohmann::json& dictionary);
    // Themes have getters but no setters for their typed fields; setValue from the base class can
    // still alter the dictionary behind them.
    uint64_t themeId() const { return themeId_; }
    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }
    std::string description() const override;

    static std::optional<std::vector<std::shared_ptr<ZTSmugMugTheme>>> themesForSession(
        const std::shared_ptr<ZTSmugmugSession>& session, Error* error = nullptr);

private:
    uint64_t themeId_ = 0;
    std::string name_;
    std::string type_;
};

class ZTSmugMugAlbumTemplate : public ZTSmugMugObject {
public:
    explicit ZTSmugMugAlbumTemplate(const nlohmann::json& dictionary);
    uint64_t templateId() const { return templateId_; }
    const std::string& name() const { return name_; }
    std::string description() const override;

    static std::optional<std::vector<std::shared_ptr<ZTSmugMugAlbumTemplate>>>
    albumTemplatesForSession(const std::shared_ptr<ZTSmugmugSession>& session,
                             Error* error = nullptr);

private:
    uint64_t templateId_ = 0;
    std::string name_;
};

class ZTSmugMugShareGroup : public ZTSmugMugObject {
public:
    explicit ZTSmugMugShareGroup(const nlohmann::json& dictionary);
    static std::shared_ptr<ZTSmugMugShareGroup> initWithName(const std::string& name, uint64_t id);
    uint64_t sharegroupId() const { return sharegroupId_; }
    const std::string& name() const { return name_; }
    int compare(const ZTSmugMugShareGroup& other) const { return name_.compare(other.name_); }
    std::string description() const override;

    // Const, so the group's own fields and dictionary aren't updated by the call; allValues()
    // reads the same before and after. The bool is the result to test, and error can be left out.
    bool addAlbumToSharegroup(const ZTSmugMugAlbum& album,
                              const std::shared_ptr<ZTSmugmugSession>& session,
                              Error* error = nullptr) const;

    static std::optional<std::vector<std::shared_ptr<ZTSmugMugShareGroup>>> sharegroupsForSession(
        const std::shared_ptr<ZTSmugmugSession>& session, Error* error = nullptr);
    static std::shared_ptr<ZTSmugMugShareGroup> createSharegroupForSession(
        const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name,
        const nlohmann::json& options = nullptr, Error* error = nullptr);

private:
    uint64_t sharegroupId_ = 0;
    std::string name_;
};

using ThemeList = std::vector<std::shared_ptr<ZTSmugMugTheme>>;
using AlbumTemplateList = std::vector<std::shared_ptr<ZTSmugMugAlbumTemplate>>;
using ShareGroupList = std::vector<std::shared_ptr<ZTSmugMugShareGroup>>;

}  // namespace trovel
