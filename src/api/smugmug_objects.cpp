// The service's objects and their list and create calls.
#include "api/smugmug_objects.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "api/dialect_130.h"
#include "api/request_method_helper.h"
#include "api/service_dialect.h"
#include "api/smugmug_session.h"
#include "api/trovel_errors.h"
#include "platform/format.h"
#include "platform/localize.h"
#include "platform/log.h"

namespace trovel {

// Builds the gallery objects from the service's JSON and runs the 1.3.0 calls that list and create
// them. A static method such as albumsForSession forwards to the session's dialect; its v130
// function describes the call in a ListCall or CreateCall, and fetchList or create sends it, deals
// with refusals and exceptions, and has a lambda build the objects. The session is shared state:
// new categories pick up its subcategories, and new albums look up its categories and
// subcategories. The lists therefore have to be loaded in the order subcategories, categories,
// albums.
const char* const SM_ALBUMID_KEY = "id";
const char* const SM_ALBUMS_KEY = "Albums";
const char* const SM_CATEGORY_ID_KEY = "CategoryID";
const char* const SM_CATEGORY_KEY = "Category";
// This one is a method name of the API, unlike the field keys around it.
const char* const SM_CHECK_AUTH = "smugmug.auth.checkAccessToken";
const char* const SM_FALSE_VALUE = "false";
const char* const SM_KEY_KEY = "Key";
const char* const SM_NICENAME_KEY = "NiceName";
const char* const SM_NICE_NAME_KEY = "NiceName";
const char* const SM_PASSWORD_KEY = "Password";
const char* const SM_PUBLIC_KEY = "Public";
// The same "id" as for albums: an object's own record calls its number "id", while a request that
// refers to it uses a longer key such as "ShareGroupID".
const char* const SM_SHAREGROUPID_KEY = "id";
const char* const SM_SHAREGROUPNAME_KEY = "Name";
const char* const SM_SHAREGROUPS_KEY = "ShareGroups";
const char* const SM_SQUARE_THUMBS_KEY = "SquareThumbs";
const char* const SM_SUBCATEGORY_ID_KEY = "SubCategoryID";
const char* const SM_SUBCATEGORY_KEY = "SubCategory";
const char* const SM_TEMPLATE_ID_KEY = "AlbumTemplateID";
const char* const SM_THEME_ID_KEY = "ThemeID";
const char* const SM_TITLE_KEY = "Title";
// The two truth values are texts, so a JSON argument made from them is a string and not a boolean.
const char* const SM_TRUE_VALUE = "true";
const char* const SM_URL_KEY = "URL";
const char* const GALLERY_LIST = "Galleries";

// Reads an id that may arrive as a number or as digits, and gives 0 for whatever cannot be one.
// Callers treat 0 as "no object", so a bad id must not come out as some other number.
uint64_t readServiceId(const nlohmann::json& value) {
    // Has to come first: is_number_integer is also true for unsigned values, and reading one above
    // 2^63-1 as int64_t would make it negative and lose it as 0.
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) {
        int64_t id = value.get<int64_t>();
        return id < 0 ? 0 : static_cast<uint64_t>(id);
    }
    // A double holds integers exactly only up to 2^53; beyond that it is no id we can trust.
    if (value.is_number_float()) {
        double d = value.get<double>();
        // The range is tested before the cast because converting a negative or too large double to
        // uint64_t is undefined; NaN fails the first comparison. The round trip then rejects
        // fractions: 12.0 gives 12, while 12.5 casts to 12, differs from 12.0 and gives 0.
        return d >= 1.0 && d <= 9007199254740992.0 &&
                       d == static_cast<double>(static_cast<uint64_t>(d))
                   ? static_cast<uint64_t>(d)
                   : 0;
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // strtoull alone would accept leading blanks and a sign, and would wrap "-1" to a huge
        // number, so only pure digits pass. Twenty characters is the length of the largest 64-bit
        // value, 18446744073709551615.
        if (text.empty() || text.size() > 20 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return 0;
        // strtoull leaves errno alone on success, so a stale ERANGE from an earlier call would
        // reject a good id. The length test does not catch every overflow: "99999999999999999999"
        // has 20 digits and ends here as 0.
        errno = 0;
        unsigned long long id = std::strtoull(text.c_str(), nullptr, 10);
        return errno == ERANGE ? 0 : static_cast<uint64_t>(id);
    }
    return 0;
}

namespace {

// A value that is no string comes back as its JSON text, so a name sent as the number 42 reads as
// "42". Absent and null both give an empty string.
std::string stringField(const nlohmann::json& dictionary, const char* key) {
    if (!dictionary.is_object()) return {};
    auto it = dictionary.find(key);
    if (it == dictionary.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Gives null instead of failing when the key is missing or the value is no object. That lets
// lookups be nested, as in field(field(dictionary, "Category"), "id"), which readServiceId then
// turns into 0.
nlohmann::json field(const nlohmann::json& dictionary, const char* key) {
    if (!dictionary.is_object()) return nullptr;
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nlohmann::json() : *it;
}

// Unsigned integer of the platform's word size, as the new sharegroup's id is read.
uint64_t readUnsigned(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) return static_cast<uint64_t>(value.get<int64_t>());
    if (value.is_number_float())
        return value.get<double>() < 0 ? 0 : static_cast<uint64_t>(value.get<double>());
    if (value.is_string()) {
        try {
            // stoull throws both for text without a leading number and for a number too large for
            // the type; the handler below answers 0 for either.
            return std::stoull(value.get<std::string>());
        } catch (const std::exception&) {
            // Not a number: no id, as for a value of any other type.
            return 0;
        }
    }
    return 0;
}

// Used for the success logs: two elements give "(first, second)" and an empty list gives "()". The
// elements are dereferenced, so none may be null.
template <typename T>
std::string describeList(const std::vector<std::shared_ptr<T>>& list) {
    std::string out = "(";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i]->description();
    return out + ")";
}

// How one list call differs from the others.
struct ListCall {
    // The v130 functions fill this struct by position. A new or moved field means changing each of
    // those initializers, and two neighbouring texts that changed places would still compile.
    const char* method;
    // Null for a call that takes no arguments.
    nlohmann::json arguments;
    // The key in the answer under which the array of entries lies.
    const char* payloadKey;
    long errorCode;
    const char* errorDescription;
    // Passed on to setServiceFailure when the service refuses the call; the value differs between
    // the calls.
    bool keepExistingError;
    // Both log texts are format strings with one %@: this one receives the described list,
    // failureLog the refused response.
    const char* successLog;
    const char* failureLog;
};

// Runs a list call; build turns each entry of the payload array into an element.
template <typename T, typename Build>
std::optional<std::vector<std::shared_ptr<T>>> fetchList(
    const std::shared_ptr<ZTSmugmugSession>& session, const ListCall& call, Error* error,
    Build build, std::vector<std::shared_ptr<T>> leading = {}) {
    // Nullopt means the call failed. An accepted answer without an array under payloadKey is a
    // success and gives a list with just the leading elements, or an empty one.
    try {
        ZTSmugMugRequestMethodHelper helper(session);
        auto response = helper.makeSynchronousRequest(call.method, call.arguments, error);
        if (!response) return std::nullopt;
        if (!response->isOk()) {
            // A caller that passes no error slot gets neither the warning nor a stored failure,
            // only the nullopt.
            if (error) {
                TROVEL_LOG_WARN(call.failureLog, *response);
                setServiceFailure(error, call.errorCode, call.errorDescription, &*response,
                                  call.keepExistingError);
            }
            return std::nullopt;
        }
        const nlohmann::json& payload = response->objectForKey(call.payloadKey);
        // The leading elements go in before the service's own, so a fixed first choice keeps its
        // place: one leading element and three entries make a list of four.
        std::vector<std::shared_ptr<T>> list = std::move(leading);
        if (payload.is_array()) {
            list.reserve(list.size() + payload.size());
            // Entries that are no objects are skipped, so build can rely on getting a JSON object.
            // The list may for that reason be shorter than the payload.
            for (const auto& entry : payload)
                if (entry.is_object()) list.push_back(build(entry));
        }
        TROVEL_LOG_DEBUG(call.successLog, describeList(list));
        return list;
    } catch (const std::exception& e) {
        // A list call fails as a value: the menus and sheets are built without the list.
        TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
        return std::nullopt;
    }
}

// How one create call differs from the others.
struct CreateCall {
    // Filled by position like ListCall, with the same care needed when fields change.
    const char* method;
    nlohmann::json arguments;
    const char* payloadKey;
    long errorCode;
    const char* errorDescription;
    bool keepExistingError;
    // The four log texts take different values in their one %@: this one the arguments, successLog
    // and systemLog the object made, failureLog the response.
    const char* beforeLog;
    const char* successLog;
    const char* systemLog;
    const char* failureLog;
};

// Takes the call by value because the options are merged into its arguments. Build runs once, on
// an accepted answer, and must return a non-null object, since the result is dereferenced for the
// logs straight afterwards.
template <typename T, typename Build>
std::shared_ptr<T> create(const std::shared_ptr<ZTSmugmugSession>& session, CreateCall call,
                          const nlohmann::json& options, Error* error, Build build) {
    try {
        // The options are laid over the fixed arguments, so an option with the same key wins: with
        // "Title" in both, the option's title is sent. Options that are null or no object add
        // nothing.
        if (options.is_object())
            for (auto it = options.begin(); it != options.end(); ++it)
                call.arguments[it.key()] = it.value();
        // The options are the caller's and can hold any key, so the merged arguments pass through
        // redactedForLog before they reach the log.
        TROVEL_LOG_DEBUG(call.beforeLog, redactedForLog(call.arguments));
        ZTSmugMugRequestMethodHelper helper(session);
        auto response = helper.makeSynchronousRequest(call.method, call.arguments, error);
        if (!response) return nullptr;
        if (!response->isOk()) {
            if (error) {
                TROVEL_LOG_WARN(call.failureLog, *response);
                setServiceFailure(error, call.errorCode, call.errorDescription, &*response,
                                  call.keepExistingError);
            }
            return nullptr;
        }
        // The payload is handed over unchecked. The lambdas read it through field and stringField,
        // which accept a value that is no object.
        std::shared_ptr<T> made = build(response->objectForKey(call.payloadKey));
        TROVEL_LOG_DEBUG(call.successLog, *made);
        // Goes to the system log as well as the debug log, with a text of its own.
        log::system(format(call.systemLog, *made));
        return made;
    } catch (const std::exception& e) {
        // A create call fails as a value: the sheet's step ends without the new object.
        TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
        return nullptr;
    }
}

}  // namespace

// Files a listed gallery under the session's category and subcategory of its entry. Without a
// "Category" entry the gallery has none, even when the account has a category of id 0.
void fileAlbumInCategories(ZTSmugMugAlbum& album, const nlohmann::json& entry,
                           ZTSmugmugSession& session) {
    // The ids were already read by the album's constructor; the entry is needed here to tell a
    // missing category from one whose id is 0, and to build a category the session lacks.
    auto categoryEntry = field(entry, "Category");
    if (categoryEntry.is_object()) {
        TROVEL_LOG_DEBUG("Album category %d %d", album.categoryId(), album.subCategoryId());
        // The session's own object is preferred, so albums of one category share it along with its
        // subcategories.
        album.setCategory(session.categoryForID(album.categoryId()));
        if (!album.category()) {
            album.setCategory(std::make_shared<ZTSmugMugCategory>(categoryEntry));
            // Registers the new category with the session, where the following albums look for
            // theirs. Without this each of them would build a separate object for the same
            // category.
            session.addCategory(album.category());
        }
    }
    // Id 0 stands for no subcategory. The lookup is skipped for it, since the default "None
    // selected" entry also counts as id 0.
    if (album.subCategoryId() != 0)
        album.setSubCategory(session.subCategoryForID(album.subCategoryId()));
}

// ---- ZTSmugMugObject ----

ZTSmugMugObject::ZTSmugMugObject(const nlohmann::json& dictionary) {
    // Runs before the body of any derived constructor, so a null dictionary is refused before
    // fields are read from it.
    require(!dictionary.is_null(), "Values must not be nil");
    // Keeps the complete dictionary, including fields for which the derived classes have no
    // member.
    allValues_ = dictionary;
}

void ZTSmugMugObject::setValue(const nlohmann::json& value, const std::string& key) {
    require(!key.empty(), "Key must not be nil");
    require(!value.is_null(), "Value must not be nil");
    // An object made without a dictionary starts with no JSON object to write into. Any other kind
    // of value held so far is replaced, not merged.
    if (!allValues_.is_object()) allValues_ = nlohmann::json::object();
    allValues_[key] = value;
}

std::string ZTSmugMugObject::description() const {
    return describe(allValues_);
}

// ---- ZTSmugMugSubCategory ----

ZTSmugMugSubCategory::ZTSmugMugSubCategory(const nlohmann::json& dictionary)
    : ZTSmugMugObject(dictionary) {
    subCategoryId_ = readServiceId(field(dictionary, "id"));
    // A missing name is made from the id, so an entry with id 12 and no "Name" is called
    // "SubCategory 12". A "Name" that is present but null gives an empty name instead.
    name_ = dictionary.contains("Name")
                ? stringField(dictionary, "Name")
                : format("SubCategory %ld", static_cast<long>(subCategoryId_));
    niceName_ = stringField(dictionary, "NiceName");
    // The parent's id lies one level down, under "Category". Without that object it is 0, and
    // v130::categories then matches the subcategory only to a category of id 0.
    categoryId_ = readServiceId(field(field(dictionary, "Category"), "id"));
}

std::shared_ptr<ZTSmugMugSubCategory> ZTSmugMugSubCategory::initWithDefaults() {
    auto s = std::shared_ptr<ZTSmugMugSubCategory>(new ZTSmugMugSubCategory());
    // The name is localized, so code must recognise this placeholder by its id of 0, as sortLocked
    // does, and not by its text.
    s->name_ = localized("None selected");
    return s;
}

std::string ZTSmugMugSubCategory::description() const {
    return format("Subcategory: %@ %ld %ld", name_, static_cast<long>(subCategoryId_),
                  static_cast<long>(categoryId_));
}

std::optional<SubCategoryList> ZTSmugMugSubCategory::subCategoriesForSession(
    const std::shared_ptr<ZTSmugmugSession>& session, Error* error) {
    return session->dialect().subCategories(session, error);
}

// Asks without a category id. Each subcategory carries its parent's id from its own entry, and
// v130::categories uses that to distribute them.
std::optional<SubCategoryList> v130::subCategories(const std::shared_ptr<ZTSmugmugSession>& session,
                                                   Error* error) {
    return fetchList<ZTSmugMugSubCategory>(
        session,
        {"smugmug.subcategories.getAll", nullptr, "SubCategories", kTrovelErrorSubCategories,
         TROVEL_N_("Failed to get sub categories from SmugMug."), false, "SubCategory %@",
         "Get subcategories failed %@"},
        error, [](const nlohmann::json& e) { return std::make_shared<ZTSmugMugSubCategory>(e); });
}

std::shared_ptr<ZTSmugMugSubCategory> ZTSmugMugSubCategory::createSubcategoryForSession(
    const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name, uint64_t categoryId,
    const nlohmann::json& options, Error* error) {
    return session->dialect().createSubCategory(session, name, categoryId, options, error);
}

std::shared_ptr<ZTSmugMugSubCategory> v130::createSubCategory(
    const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name, uint64_t categoryId,
    const nlohmann::json& options, Error* error) {
    return create<ZTSmugMugSubCategory>(
        session,
        {"smugmug.subcategories.create",
         {{"Name", name}, {"CategoryID", categoryId}},
         "SubCategory",
         kTrovelErrorCreateSubCategory,
         TROVEL_N_("Failed to create subcategory."),
         false,
         "Create subcategory with arguments %@",
         "Created subcategory %@",
         "SubCategory Created : %@",
         "createSubCategory failed %@"},
        options, error, [&](const nlohmann::json& payload) {
            // Starts from the placeholder and overwrites its name. Only the id comes from the
            // answer; the name and the parent are those the caller passed in.
            auto s = ZTSmugMugSubCategory::initWithDefaults();
            s->setName(name);
            s->setNiceName(name);
            s->setCategoryId(categoryId);
            s->setSubCategoryId(readServiceId(field(payload, "id")));
            return s;
        });
}

// ---- ZTSmugMugCategory ----

ZTSmugMugCategory::ZTSmugMugCategory(const nlohmann::json& dictionary)
    : ZTSmugMugObject(dictionary) {
    categoryId_ = readServiceId(field(dictionary, "id"));
    name_ = dictionary.contains("Name") ? stringField(dictionary, "Name")
                                        : format("Category %ld", static_cast<long>(categoryId_));
    niceName_ = stringField(dictionary, "NiceName");
    subCategories_.reserve(5);
    // Puts the "None selected" entry into every category built from a dictionary, so a category
    // without subcategories still offers one choice.
    subCategories_.push_back(ZTSmugMugSubCategory::initWithDefaults());
}

std::shared_ptr<ZTSmugMugCategory> ZTSmugMugCategory::initWithName(const std::string& name,
                                                                   uint64_t id) {
    // Goes through the dictionary constructor, so the name and id also stand in allValues_ and the
    // default subcategory is added as for a listed category.
    return std::make_shared<ZTSmugMugCategory>(nlohmann::json{{"Name", name}, {"id", id}});
}

void ZTSmugMugCategory::setName(const std::string& name) {
    name_ = name;
    // Keeps the stored dictionary in step with name_. The JSON library throws here if allValues_
    // is neither an object nor null.
    allValues_["Name"] = name;
}

SubCategoryList ZTSmugMugCategory::subCategories() const {
    std::lock_guard lock(lock_);
    // Returns a copy made under the lock, so the caller can walk it while another thread adds to
    // the original. The elements themselves are still shared.
    return subCategories_;
}

void ZTSmugMugCategory::setSubCategories(SubCategoryList subCategories) {
    std::lock_guard lock(lock_);
    // Vectors of shared pointers compare by pointer, so only a list of the very same objects in
    // the same order is skipped. New objects with equal contents replace the old ones.
    if (subCategories == subCategories_) return;
    subCategories_ = std::move(subCategories);
    sortLocked();
}

void ZTSmugMugCategory::addSubCategory(std::shared_ptr<ZTSmugMugSubCategory> subCategory) {
    std::lock_guard lock(lock_);
    // Nothing checks for duplicates: adding the same subcategory twice lists it twice.
    subCategories_.push_back(std::move(subCategory));
    sortLocked();
}

void ZTSmugMugCategory::sortSubCategories() {
    std::lock_guard lock(lock_);
    sortLocked();
}

// Takes no lock itself; callers must hold lock_ already.
void ZTSmugMugCategory::sortLocked() {
    if (subCategories_.size() < 2) return;
    // A stable sort keeps entries that compare equal in the order they were added, so repeated
    // sorting does not make them change places.
    std::stable_sort(subCategories_.begin(), subCategories_.end(),
                     [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
    // The default entry ("None selected") stays first whatever its name sorts as.
    auto it = std::find_if(subCategories_.begin(), subCategories_.end(),
                           [](const auto& s) { return s->subCategoryId() == 0; });
    // Moves one element to the front and shifts those before it, keeping their order: names A, B,
    // "None selected", Z become "None selected", A, B, Z. A swap would move A behind B.
    if (it != subCategories_.end() && it != subCategories_.begin())
        std::rotate(subCategories_.begin(), it, it + 1);
}

std::string ZTSmugMugCategory::description() const {
    return format("Category: %@", name_);
}

std::optional<CategoryList> ZTSmugMugCategory::categoriesForSession(
    const std::shared_ptr<ZTSmugmugSession>& session, Error* error) {
    return session->dialect().categories(session, error);
}

std::optional<CategoryList> v130::categories(const std::shared_ptr<ZTSmugmugSession>& session,
                                             Error* error) {
    // The session's subcategories are read once, before the request, and serve all categories in
    // the answer. If they are not loaded yet, each category ends up with only its default entry.
    SubCategoryList known = session->subCategories();
    return fetchList<ZTSmugMugCategory>(
        session,
        {"smugmug.categories.get", nullptr, "Categories", kTrovelErrorCategories,
         TROVEL_N_("Failed to get categories from SmugMug."), false, "Category %@",
         "Get categories failed %@"},
        error, [&](const nlohmann::json& e) {
            auto category = std::make_shared<ZTSmugMugCategory>(e);
            // Compares each known subcategory with each category; addSubCategory sorts again after
            // every insertion, so no final sort is needed.
            for (const auto& sub : known)
                if (sub->categoryId() == category->categoryId()) category->addSubCategory(sub);
            return category;
        });
}

std::optional<SubCategoryList> ZTSmugMugCategory::subCategoriesForSession(
    const std::shared_ptr<ZTSmugmugSession>& session, uint64_t categoryId, Error* error) {
    return session->dialect().subCategoriesOf(session, categoryId, error);
}

// Asks for the subcategories of one category and returns them without touching the session or the
// category object.
std::optional<SubCategoryList> v130::subCategoriesOf(
    const std::shared_ptr<ZTSmugmugSession>& session, uint64_t categoryId, Error* error) {
    return fetchList<ZTSmugMugSubCategory>(
        session,
        {"smugmug.subcategories.get",
         {{"CategoryID", categoryId}},
         "SubCategories",
         kTrovelErrorSubCategories,
         TROVEL_N_("Failed to get subcategories from SmugMug."),
         true,
         "SubCategories %@",
         "get subcategories failed %@"},
        error, [](const nlohmann::json& e) { return std::make_shared<ZTSmugMugSubCategory>(e); });
}

std::shared_ptr<ZTSmugMugCategory> ZTSmugMugCategory::createCategoryForSession(
    const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name,
    const nlohmann::json& options, Error* error) {
    return session->dialect().createCategory(session, name, options, error);
}

std::shared_ptr<ZTSmugMugCategory> v130::createCategory(
    const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name,
    const nlohmann::json& options, Error* error) {
    return create<ZTSmugMugCategory>(session,
                                     {"smugmug.categories.create",
                                      {{"Name", name}},
                                      "Category",
                                      kTrovelErrorCreateCategory,
                                      TROVEL_N_("Failed to create category."),
                                      true,
                                      "Create category with arguments %@",
                                      "Created category %@",
                                      "Category Created : %@",
                                      "createCategory failed %@"},
                                     options, error, [&](const nlohmann::json& payload) {
                                         // The name is the one requested and only the id is taken
                                         // from the answer; an unusable id becomes 0.
                                         return ZTSmugMugCategory::initWithName(
                                             name, readServiceId(field(payload, "id")));
                                     });
}

// ---- ZTSmugMugAlbum ----

ZTSmugMugAlbum::ZTSmugMugAlbum(const nlohmann::json& dictionary) : ZTSmugMugObject(dictionary) {
    albumId_ = readServiceId(field(dictionary, "id"));
    title_ = stringField(dictionary, "Title");
    key_ = stringField(dictionary, "Key");
    auto category = field(dictionary, "Category");
    // The subcategory is read only inside an object-valued "Category", so an entry with
    // "SubCategory" alone leaves both ids at their initial values. fileAlbumInCategories follows
    // the same condition for the category.
    if (category.is_object()) {
        categoryId_ = readServiceId(field(category, "id"));
        subCategoryId_ = readServiceId(field(field(dictionary, "SubCategory"), "id"));
    }
}

std::shared_ptr<ZTSmugMugAlbum> ZTSmugMugAlbum::initWithTitle(const std::string& title,
                                                              const std::string& key, uint64_t id) {
    // The dictionary has no "Category", so the constructor sets no category ids. Filing is a
    // separate step, which v130::albums does for listed galleries.
    return std::make_shared<ZTSmugMugAlbum>(
        nlohmann::json{{"Title", title}, {"Key", key}, {"id", id}});
}

std::string ZTSmugMugAlbum::description() const {
    return format("Album: %lu %@ %@/%@", albumId_, title_, category_, subCategory_);
}

std::optional<AlbumList> ZTSmugMugAlbum::albumsForSession(
    const std::shared_ptr<ZTSmugmugSession>& session, Error* error) {
    return session->dialect().albums(session, error);
}

std::optional<AlbumList> v130::albums(const std::shared_ptr<ZTSmugmugSession>& session,
                                      Error* error) {
    return fetchList<ZTSmugMugAlbum>(
        session,
        {"smugmug.albums.get", nullptr, SM_ALBUMS_KEY, kTrovelErrorGalleries,
         TROVEL_N_("Failed to get galleries from SmugMug."), false, "Albums %@",
         "get albums failed %@"},
        error, [&](const nlohmann::json& entry) {
            auto album = std::make_shared<ZTSmugMugAlbum>(entry);
            // Can add a missing category to the session, so listing galleries may change the
            // session's categories as well as read them.
            fileAlbumInCategories(*album, entry, *session);
            return album;
        });
}

std::shared_ptr<ZTSmugMugAlbum> ZTSmugMugAlbum::createAlbumForSession(
    const std::shared_ptr<ZTSmugmugSession>& session, const std::string& title,
    const nlohmann::json& options, Error* error) {
    return session->dialect().createAlbum(session, title, options, error);
}

std::shared_ptr<ZTSmugMugAlbum> v130::createAlbum(const std::shared_ptr<ZTSmugmugSession>& session,
                                                  const std::string& title,
                                                  const nlohmann::json& options, Error* error) {
    return create<ZTSmugMugAlbum>(session,
                                  {"smugmug.albums.create",
                                   {{"Title", title}},
                                   "Album",
                                   kTrovelErrorCreateGallery,
                                   TROVEL_N_("Failed to create gallery."),
                                   false,
                                   "Create album with arguments %@",
                                   "Created album %@",
                                   "Gallery Created : %@",
                                   "createAlbum failed %@"},
                                  options, error, [&](const nlohmann::json& payload) {
                                      // Title comes from the argument; key and id come from the
                                      // answer, since the service assigns them.
                                      return ZTSmugMugAlbum::initWithTitle(
                                          title, stringField(payload, "Key"),
                                          readServiceId(field(payload, "id")));
                                  });
}

// ---- ZTSmugMugTheme and ZTSmugMugAlbumTemplate ----

ZTSmugMugTheme::ZTSmugMugTheme(const nlohmann::json& dictionary) : ZTSmugMugObject(dictionary) {
    themeId_ = readServiceId(field(dictionary, "id"));
    // A missing name stays empty here, where categories and templates substitute a text.
    name_ = stringField(dictionary, "Name");
    type_ = stringField(dictionary, "Type");
}

std::string ZTSmugMugTheme::description() const {
    return format("Theme: %ld %@ %@", static_cast<long>(themeId_), name_, type_);
}

std::optional<ThemeList> ZTSmugMugTheme::themesForSession(
    const std::shared_ptr<ZTSmugmugSession>& session, Error* error) {
    return session->dialect().themes(session, error);
}

std::optional<ThemeList> v130::themes(const std::shared_ptr<ZTSmugmugSession>& session,
                                      Error* error) {
    return fetchList<ZTSmugMugTheme>(
        session,
        {"smugmug.themes.get", nullptr, "Themes", kTrovelErrorThemes,
         TROVEL_N_("Failed to get themes from SmugMug."), true, "Themes %@",
         "Get themes failed %@"},
        error, [](const nlohmann::json& e) { return std::make_shared<ZTSmugMugTheme>(e); });
}

ZTSmugMugAlbumTemplate::ZTSmugMugAlbumTemplate(const nlohmann::json& dictionary)
    : ZTSmugMugObject(dictionary) {
    templateId_ = readServiceId(field(dictionary, "id"));
    // The fixed text stands in only when "Name" is absent; a null "Name" gives an empty string.
    name_ = dictionary.contains("Name") ? stringField(dictionary, "Name")
                                        : std::string("AlbumTemplateName");
}

std::string ZTSmugMugAlbumTemplate::description() const {
    return format("AlbumTemplate: %ld %@", static_cast<long>(templateId_), name_);
}

std::optional<AlbumTemplateList> ZTSmugMugAlbumTemplate::albumTemplatesForSession(
    const std::shared_ptr<ZTSmugmugSession>& session, Error* error) {
    return session->dialect().albumTemplates(session, error);
}

std::optional<AlbumTemplateList> v130::albumTemplates(
    const std::shared_ptr<ZTSmugmugSession>& session, Error* error) {
    return fetchList<ZTSmugMugAlbumTemplate>(
        session,
        {"smugmug.albumtemplates.get", nullptr, "AlbumTemplates", kTrovelErrorAlbumTemplates,
         TROVEL_N_("Failed to get album templates from SmugMug."), true, "AlbumTemplates %@",
         "Get templates failed %@"},
        error, [](const nlohmann::json& e) { return std::make_shared<ZTSmugMugAlbumTemplate>(e); });
}

// ---- ZTSmugMugShareGroup ----

ZTSmugMugShareGroup::ZTSmugMugShareGroup(const nlohmann::json& dictionary)
    : ZTSmugMugObject(dictionary) {
    sharegroupId_ = readServiceId(field(dictionary, "id"));
    name_ = stringField(dictionary, "Name");
}

std::shared_ptr<ZTSmugMugShareGroup> ZTSmugMugShareGroup::initWithName(const std::string& name,
                                                                       uint64_t id) {
    auto group = std::make_shared<ZTSmugMugShareGroup>(nlohmann::json{{"Name", name}, {"id", id}});
    // Assigned directly so that the group holds exactly the id passed in, whatever the constructor
    // read from the dictionary.
    group->sharegroupId_ =
        id;  // a new sharegroup's id may not fit the 32 bits other ids are read in
    return group;
}

std::string ZTSmugMugShareGroup::description() const {
    return format("Sharegroup %@ %ld", name_, static_cast<long>(sharegroupId_));
}

bool ZTSmugMugShareGroup::addAlbumToSharegroup(const ZTSmugMugAlbum& album,
                                               const std::shared_ptr<ZTSmugmugSession>& session,
                                               Error* error) const {
    return session->dialect().addAlbumToSharegroup(*this, album, session, error);
}

// Written out in full because the answer carries nothing to build: success is just true. Both
// objects need their service ids beforehand, as only the ids are sent.
bool v130::addAlbumToSharegroup(const ZTSmugMugShareGroup& group, const ZTSmugMugAlbum& album,
                                const std::shared_ptr<ZTSmugmugSession>& session, Error* error) {
    try {
        nlohmann::json arguments = {{"ShareGroupID", group.sharegroupId()},
                                    {"AlbumID", album.albumId()}};
        TROVEL_LOG_DEBUG("Add album %@ to sharegroup %@ with args %@", album, group.name(),
                         arguments);
        ZTSmugMugRequestMethodHelper helper(session);
        auto response =
            helper.makeSynchronousRequest("smugmug.sharegroups.albums.add", arguments, error);
        if (!response) return false;
        if (response->isOk()) {
            TROVEL_LOG_DEBUG("Added album to sharegroup %@", *response);
            return true;
        }
        // Without an error slot a refusal is not logged either; the caller sees only false.
        if (error) {
            TROVEL_LOG_WARN("Adding album to sharegroup failed %@", *response);
            setServiceFailure(error, kTrovelErrorAddToShareGroup,
                              TROVEL_N_("Failed to add album to sharegroup."), &*response, false);
        }
        return false;
    } catch (const std::exception& e) {
        // Fails as a value: the gallery already made stays made.
        TROVEL_LOG_WARN("Unexpected Exception %@", e.what());
        return false;
    }
}

std::optional<ShareGroupList> ZTSmugMugShareGroup::sharegroupsForSession(
    const std::shared_ptr<ZTSmugmugSession>& session, Error* error) {
    return session->dialect().sharegroups(session, error);
}

std::optional<ShareGroupList> v130::sharegroups(const std::shared_ptr<ZTSmugmugSession>& session,
                                                Error* error) {
    // The final argument puts a localized "None" of id 0 ahead of the service's groups. It is
    // there even when the account has no groups, but a failed call returns no list at all, not a
    // list with "None" alone.
    return fetchList<ZTSmugMugShareGroup>(
        session,
        {"smugmug.sharegroups.get", nullptr, SM_SHAREGROUPS_KEY, kTrovelErrorShareGroups,
         TROVEL_N_("Failed to get sharegroups from SmugMug."), false, "Sharegroups %@",
         "get sharegroups failed %@"},
        error, [](const nlohmann::json& e) { return std::make_shared<ZTSmugMugShareGroup>(e); },
        ShareGroupList{ZTSmugMugShareGroup::initWithName(localized("None"), 0)});
}

std::shared_ptr<ZTSmugMugShareGroup> ZTSmugMugShareGroup::createSharegroupForSession(
    const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name,
    const nlohmann::json& options, Error* error) {
    return session->dialect().createSharegroup(session, name, options, error);
}

std::shared_ptr<ZTSmugMugShareGroup> v130::createSharegroup(
    const std::shared_ptr<ZTSmugmugSession>& session, const std::string& name,
    const nlohmann::json& options, Error* error) {
    return create<ZTSmugMugShareGroup>(session,
                                       {"smugmug.sharegroups.create",
                                        {{"Name", name}},
                                        "ShareGroup",
                                        kTrovelErrorCreateShareGroup,
                                        TROVEL_N_("Failed to create sharegroup."),
                                        false,
                                        "Create sharegroup with arguments %@",
                                        "Created sharegroup %@",
                                        "Sharegroup Created : %@",
                                        "createSharegroup failed %@"},
                                       options, error, [&](const nlohmann::json& payload) {
                                           // Reads the id with readUnsigned, which is less strict
                                           // than readServiceId: the number 12.5 gives 12 here and
                                           // 0 there.
                                           return ZTSmugMugShareGroup::initWithName(
                                               name, readUnsigned(field(payload, "id")));
                                       });
}

// Subcategories must be stored first, because v130::categories takes them from the session while
// it builds the categories. Each half has its own try block, so a failure in the first does not
// stop the second.
void ZTSmugMugCategory::loadListsIntoSession(const std::shared_ptr<ZTSmugmugSession>& s) {
    try {
        // On failure nothing is stored, so the session keeps the list it had. No error slot is
        // passed, so the caller is not told why a list is missing.
        if (auto subs = ZTSmugMugSubCategory::subCategoriesForSession(s)) {
            s->setSubCategories(*subs);
        }
    } catch (const std::exception&) {
        // Without the subcategories the galleries still load.
        TROVEL_LOG_WARN("Unexpected Exception loading subcategories ");
    }
    try {
        if (auto categories = ZTSmugMugCategory::categoriesForSession(s)) {
            s->setCategories(*categories);
        }
    } catch (const std::exception&) {
        // Without the categories the galleries still load.
        TROVEL_LOG_WARN("Unexpected Exception loading categories ");
    }
}

}  // namespace trovel
