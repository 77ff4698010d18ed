// Gallery objects: parsing, ordering, the session's grouping, and the list and create calls
// against canned answers from a loopback server.
#include "api/smugmug_objects.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/loopback_server.h"
#include "api/smugmug_session.h"
#include "api/trovel_errors.h"
#include "platform/service_config.h"

namespace trovel {
namespace {

// Builds gallery objects from hand-written JSON, files them in a session, and then runs the list
// and create calls over real HTTP against prepared answers. newSession() sets a token directly, so
// no sign-in is needed before a call. In the CannedService tests, the test fills bodies_ or
// httpStatus_ first, the server's handler looks them up when a request arrives, and the test then
// checks the returned object, the error or the recorded request. The order of loading matters
// there: subcategories go into the session before categories, and categories before galleries.
std::shared_ptr<ZTSmugmugSession> newSession() {
    auto s = ZTSmugmugSession::initWithConsumer(
        {"0123456789abcdef0123456789abcdef", "00112233445566778899aabbccddeeff"});
    s->setAccessToken(OAuthToken{"token", "secret", std::nullopt});
    return s;
}

std::shared_ptr<ZTSmugMugAlbum> album(const nlohmann::json& d) {
    return std::make_shared<ZTSmugMugAlbum>(d);
}

TEST(GalleryObjects, ParsesEntriesWithTheirDefaults) {
    // Without a "Name" entry the name is made from the kind of object and its id, here "Category"
    // and 12.
    ZTSmugMugCategory unnamed(nlohmann::json{{"id", 12}});
    EXPECT_EQ(unnamed.name(), "Category 12");
    ZTSmugMugSubCategory sub(nlohmann::json{{"id", 7}, {"Category", {{"id", 3}}}});
    EXPECT_EQ(sub.name(), "SubCategory 7");
    EXPECT_EQ(sub.categoryId(), 3u);
    // The template's fallback name is a fixed text and does not include the id, unlike the two
    // above.
    EXPECT_EQ(ZTSmugMugAlbumTemplate(nlohmann::json{{"id", 2}}).name(), "AlbumTemplateName");

    ZTSmugMugAlbum plain(
        nlohmann::json{{"id", 1234}, {"Key", "xCXXu"}, {"Title", "My Birthday 2008"}});
    // An id of 0 stands for an absent category or subcategory, and category() is then empty too.
    EXPECT_EQ(plain.categoryId(), 0u);
    EXPECT_EQ(plain.subCategoryId(), 0u);
    EXPECT_FALSE(plain.category());
    ZTSmugMugAlbum categorised(
        nlohmann::json{{"id", 1}, {"Title", "T"}, {"Category", {{"id", 4}, {"Name", "Other"}}}});
    EXPECT_EQ(categorised.categoryId(), 4u);
    EXPECT_EQ(categorised.subCategoryId(), 0u);

    // The two "(null)" parts stand for the category and subcategory that this gallery lacks.
    EXPECT_EQ(plain.description(), "Album: 1234 My Birthday 2008 (null)/(null)");
    // The text ends with the subcategory's own id, 7, followed by its parent's id, 3.
    EXPECT_EQ(sub.description(), "Subcategory: SubCategory 7 7 3");
    EXPECT_EQ(ZTSmugMugShareGroup::initWithName("Family", 5)->description(), "Sharegroup Family 5");
    // A null dictionary, a null value and an empty key are each refused with an exception, so they
    // never end up among an object's values.
    EXPECT_THROW(ZTSmugMugObject(nullptr), ConsistencyError);
    EXPECT_THROW(plain.setValue(nullptr, "k"), ConsistencyError);
    EXPECT_THROW(plain.setValue("v", ""), ConsistencyError);

    auto renamed = ZTSmugMugCategory::initWithName("Old", 3);
    renamed->setName("New");
    // setName() writes into the object's value map, so the "Name" entry and the name cannot drift
    // apart.
    EXPECT_EQ(renamed->allValues()["Name"], "New");
}

TEST(GalleryObjects, ServiceIdsAreUnsigned64BitAndKeptExactly) {
    // The expected id is 0 wherever the value does not hold a usable one.
    struct Row {
        const char* name;
        nlohmann::json value;
        uint64_t id;
    };
    // A value counts only if the whole of it is an id: 4294967296.0 is accepted because it has no
    // fraction, while 12.5 is not cut to 12, "12a" is not read as 12, and true is not taken as 1.
    // The twenty nines lie above the 64-bit limit of 18446744073709551615 and give 0 instead of
    // being clamped to that limit.
    const Row rows[] = {
        {"a small id", 2001, 2001},
        {"just past 32 bits signed", 2147483648LL, 2147483648u},
        {"2^40", 1099511627776LL, 1099511627776u},
        {"the largest unsigned 64-bit", UINT64_MAX, UINT64_MAX},
        {"a text of digits", "1099511627776", 1099511627776u},
        {"a whole number written as a double", 4294967296.0, 4294967296u},
        {"negative: no id", -5, 0},
        {"a fraction: no id", 12.5, 0},
        {"a text that is no number", "12a", 0},
        {"a text out of range", "99999999999999999999", 0},
        {"null", nullptr, 0},
        {"true", true, 0},
    };
    for (const Row& row : rows) {
        // Names the row in any failure message, since all rows share one check.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readServiceId(row.value), row.id);
    }
    // Every object the service describes keeps its id whole.
    const uint64_t big = 1099511627776u;
    // The three ids differ by one so that a mix-up between gallery, category and subcategory would
    // show. Since 2^40 is a multiple of 2^32, cutting them to 32 bits would leave 0, 1 and 2.
    ZTSmugMugAlbum album(nlohmann::json{{"id", big},
                                        {"Title", "T"},
                                        {"Category", {{"id", big + 1}}},
                                        {"SubCategory", {{"id", big + 2}}}});
    EXPECT_EQ(album.albumId(), big);
    EXPECT_EQ(album.categoryId(), big + 1);
    EXPECT_EQ(album.subCategoryId(), big + 2);
    EXPECT_EQ(ZTSmugMugCategory(nlohmann::json{{"id", big}}).categoryId(), big);
    EXPECT_EQ(ZTSmugMugSubCategory(nlohmann::json{{"id", big}, {"Category", {{"id", big}}}})
                  .subCategoryId(),
              big);
    EXPECT_EQ(ZTSmugMugTheme(nlohmann::json{{"id", big}}).themeId(), big);
    EXPECT_EQ(ZTSmugMugAlbumTemplate(nlohmann::json{{"id", big}}).templateId(), big);
    EXPECT_EQ(ZTSmugMugShareGroup(nlohmann::json{{"id", big}}).sharegroupId(), big);
    ZTSmugMugAccount account(nlohmann::json{{"User", {{"id", big}, {"NickName", "n"}}}});
    // The account's id is compared as a signed 64-bit number, which holds 2^40 without loss.
    EXPECT_EQ(account.userId(), static_cast<int64_t>(big));
}

TEST(GalleryObjects, CategoryListsNoneSelectedFirstThenByName) {
    auto category = ZTSmugMugCategory::initWithName("Travel", 1);
    // Every subcategory made here names category 1 as its parent, the id of the "Travel" category
    // it is added to.
    auto sub = [](const char* name, int id) {
        return std::make_shared<ZTSmugMugSubCategory>(
            nlohmann::json{{"id", id}, {"Name", name}, {"Category", {{"id", 1}}}});
    };
    // Added out of alphabetical order on purpose, so that the expected order can only come from
    // the category's own sorting.
    category->addSubCategory(sub("Zanzibar", 3));
    category->addSubCategory(sub("Alps", 4));
    category->addSubCategory(sub("Mexico", 5));
    std::vector<std::string> names;
    for (const auto& s : category->subCategories()) names.push_back(s->name());
    // "None selected" was never added by the test; the category supplies it.
    EXPECT_EQ(names, (std::vector<std::string>{"None selected", "Alps", "Mexico", "Zanzibar"}));

    // Replacing the list keeps the same rule, whatever order it came in.
    SubCategoryList replacement = {sub("Beta", 8), ZTSmugMugSubCategory::initWithDefaults(),
                                   sub("Alpha", 9)};
    // The replacement already carries its own "None selected" in the middle. It moves to the front
    // and appears once, not twice.
    category->setSubCategories(replacement);
    names.clear();
    for (const auto& s : category->subCategories()) names.push_back(s->name());
    EXPECT_EQ(names, (std::vector<std::string>{"None selected", "Alpha", "Beta"}));
}

TEST(Session, GroupsGalleriesByCategoryAndSubcategory) {
    auto session = newSession();
    auto travel = ZTSmugMugCategory::initWithName("Travel", 1);
    auto alps =
        std::make_shared<ZTSmugMugSubCategory>(nlohmann::json{{"id", 10}, {"Name", "Alps"}});
    auto a1 = album({{"id", 1}, {"Title", "Zermatt"}});
    a1->setCategory(travel);
    a1->setSubCategory(alps);
    auto a2 =
        album({{"id", 2}, {"Title", "Lisbon"}});  // subcategory 0 or unknown: no subcategory object
    a2->setCategory(travel);
    auto a3 = album({{"id", 3}, {"Title", "Loose"}});  // no category: in no group
    auto a4 = album({{"id", 4}, {"Title", "Matterhorn"}});
    a4->setCategory(travel);
    a4->setSubCategory(alps);

    AlbumList list = {a1, a2, a3, a4};
    // Handing over the list also files each gallery, so the groups can be read straight
    // afterwards.
    session->setAlbums(list);
    auto groups = session->albumGroups();
    // The only group is "Travel", because a3 has no category. It is still held by the session, as
    // the size of 4 and the lookup of id 3 show.
    ASSERT_EQ(groups.size(), 1u);
    // The lists hold the same objects that were passed in, in the order they were given: "Zermatt"
    // stays ahead of "Matterhorn".
    EXPECT_EQ(groups["Travel"]["Alps"], (AlbumList{a1, a4}));
    // GALLERY_LIST is the key, beside the subcategory names, for a category's galleries that have
    // no subcategory.
    EXPECT_EQ(groups["Travel"][GALLERY_LIST], (AlbumList{a2}));
    EXPECT_EQ(session->albums().size(), 4u);
    EXPECT_EQ(session->albumForID(3), a3);
    // An unknown id gives a null pointer, so callers must test the result before using it.
    EXPECT_EQ(session->albumForID(99), nullptr);

    // The same array again leaves the groups alone (a changed album is not refiled) ...
    a3->setCategory(travel);
    session->setAlbums(list);
    EXPECT_EQ(session->albumGroups()["Travel"][GALLERY_LIST], (AlbumList{a2}));
    // ... while one more gallery regroups everything.
    auto a5 = album({{"id", 5}, {"Title", "New"}});
    // The new gallery has no category and joins no group itself; its arrival makes the session
    // file a3 under the category it was given earlier.
    session->addAlbum(a5);
    EXPECT_EQ(session->albumGroups()["Travel"][GALLERY_LIST], (AlbumList{a2, a3}));

    // Categories and sharegroups take their sorted place.
    session->setCategories(
        {ZTSmugMugCategory::initWithName("b", 2), ZTSmugMugCategory::initWithName("a", 3)});
    // "ab" is added last but must land between "a" and "b", so adding keeps the list sorted.
    session->addCategory(ZTSmugMugCategory::initWithName("ab", 4));
    std::vector<std::string> names;
    for (const auto& c : session->categories()) names.push_back(c->name());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b"}));
    EXPECT_EQ(session->categoryForID(4)->name(), "ab");
}

// A server that answers each API method with the body the test gives for it.
class CannedService : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler reads the fixture's members on each request, so a test can set its answers
        // after SetUp() has run and change them between calls.
        server_ = std::make_unique<testing::LoopbackServer>(
            [this](const httplib::Request& req, httplib::Response& res) {
                std::string method = req.get_param_value("method");
                // A status other than 200 outranks any prepared body, and the page sent is HTML,
                // so the caller cannot read it as an API answer.
                if (httpStatus_ != 200) {
                    res.status = httpStatus_;
                    res.set_content("<html><body>Not Found</body></html>", "text/html");
                    return;
                }
                // A method with no prepared body gets a refusal in JSON with HTTP status 200, so a
                // forgotten entry shows up as a service error, not as a broken connection.
                auto it = bodies_.find(method);
                res.set_content(it == bodies_.end()
                                    ? R"({"stat":"fail","code":17,"message":"invalid method"})"
                                    : it->second.dump(),
                                "application/json");
            });
        ServiceConfig config;
        // The server's address is known only once it exists. Both bases point to it, so calls
        // meant for the secure address arrive here too.
        config.apiBase = config.secureApiBase = server_->base();
        ServiceConfig::setCurrent(config);
        session_ = newSession();
    }
    std::unique_ptr<testing::LoopbackServer> server_;
    // Keyed by the API method name exactly as it is sent in the "method" parameter.
    std::map<std::string, nlohmann::json> bodies_;
    int httpStatus_ = 200;
    std::shared_ptr<ZTSmugmugSession> session_;
};

TEST_F(CannedService, ListsLinkGalleriesToTheSessionsStructure) {
    // "Coast" belongs to category 2, which the category answer below does not list, so it must not
    // turn up under "Travel".
    bodies_["smugmug.subcategories.getAll"] = {
        {"stat", "ok"},
        {"SubCategories",
         {{{"id", 10}, {"Name", "Alps"}, {"Category", {{"id", 1}}}},
          {{"id", 11}, {"Name", "Coast"}, {"Category", {{"id", 2}}}}}}};
    bodies_["smugmug.categories.get"] = {
        {"stat", "ok"},
        {"Categories", {{{"id", 1}, {"Name", "Travel"}}, {{"id", 0}, {"Name", "Other"}}}}};
    bodies_["smugmug.albums.get"] = {{"stat", "ok"},
                                     {"Albums",
                                      {{{"id", 100},
                                        {"Key", "k1"},
                                        {"Title", "Zermatt"},
                                        {"Category", {{"id", 1}, {"Name", "Travel"}}},
                                        {"SubCategory", {{"id", 10}, {"Name", "Alps"}}}},
                                       {{"id", 101},
                                        {"Key", "k2"},
                                        {"Title", "Garden"},
                                        {"Category", {{"id", 7}, {"Name", "Home"}}}},
                                       {{"id", 102}, {"Key", "k3"}, {"Title", "Loose"}}}}};
    bodies_["smugmug.sharegroups.get"] = {{"stat", "ok"}, {"ShareGroups", nlohmann::json::array()}};
    bodies_["smugmug.themes.get"] = {{"stat", "ok"}, {"Themes", nlohmann::json::array()}};

    auto subs = ZTSmugMugSubCategory::subCategoriesForSession(session_);
    ASSERT_TRUE(subs);
    // The subcategories must be in the session before the categories are fetched, as the
    // categories take their children from there.
    session_->setSubCategories(*subs);
    auto categories = ZTSmugMugCategory::categoriesForSession(session_);
    ASSERT_TRUE(categories);
    session_->setCategories(*categories);
    auto travel = session_->categoryForID(1);
    ASSERT_TRUE(travel);
    // The two entries are "None selected" and "Alps".
    ASSERT_EQ(travel->subCategories().size(), 2u);
    EXPECT_EQ(travel->subCategories()[1]->name(), "Alps");

    auto albums = ZTSmugMugAlbum::albumsForSession(session_);
    ASSERT_TRUE(albums);
    ASSERT_EQ(albums->size(), 3u);
    // This compares pointers: the gallery refers to the session's own category object, not to a
    // copy built from its entry.
    EXPECT_EQ((*albums)[0]->category(), travel);
    EXPECT_EQ((*albums)[0]->subCategory()->name(), "Alps");
    // An unknown category named in the entry is made from it and joins the session.
    ASSERT_TRUE((*albums)[1]->category());
    EXPECT_EQ((*albums)[1]->category()->name(), "Home");
    // Id 7 was not in the category answer, so finding it in the session shows that listing
    // galleries also changes the session's categories.
    EXPECT_EQ(session_->categoryForID(7), (*albums)[1]->category());
    EXPECT_FALSE((*albums)[2]->category());

    auto sharegroups = ZTSmugMugShareGroup::sharegroupsForSession(session_);
    ASSERT_TRUE(sharegroups);
    // The service sent an empty list, so the single entry is the placeholder with id 0. Themes get
    // no such placeholder, and their empty list below still counts as success.
    ASSERT_EQ(sharegroups->size(), 1u);
    EXPECT_EQ((*sharegroups)[0]->name(), "None");
    EXPECT_EQ((*sharegroups)[0]->sharegroupId(), 0u);
    auto themes = ZTSmugMugTheme::themesForSession(session_);
    ASSERT_TRUE(themes);
    EXPECT_TRUE(themes->empty());
}

TEST_F(CannedService, CreateCallsSendTheirArgumentsAndBuildTheNewObject) {
    // The answers carry little more than ids, so names, titles and parent ids of the new objects
    // have to come from the arguments of the call.
    bodies_["smugmug.albums.create"] = {{"stat", "ok"}, {"Album", {{"id", 555}, {"Key", "NeWk"}}}};
    bodies_["smugmug.subcategories.create"] = {{"stat", "ok"}, {"SubCategory", {{"id", 77}}}};
    // The id 4000000000 lies above 2147483647, the largest signed 32-bit value, so it would turn
    // negative if it were kept in one.
    bodies_["smugmug.sharegroups.create"] = {{"stat", "ok"},
                                             {"ShareGroup", {{"id", 4000000000u}, {"Tag", "t"}}}};
    bodies_["smugmug.sharegroups.albums.add"] = {{"stat", "ok"}};

    // The title is given twice, as the base argument and as an option, to show which one is sent
    // and which one the object keeps.
    auto created = ZTSmugMugAlbum::createAlbumForSession(
        session_, "Base title",
        {{"Title", "Option title"}, {"CategoryID", 3}, {"Public", "false"}, {"Password", "p w"}});
    ASSERT_TRUE(created);
    EXPECT_EQ(created->albumId(), 555u);
    EXPECT_EQ(created->key(), "NeWk");
    EXPECT_EQ(created->title(), "Base title");  // the object keeps the title it was asked for
    auto sub = ZTSmugMugSubCategory::createSubcategoryForSession(session_, "Rome", 3);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->subCategoryId(), 77u);
    EXPECT_EQ(sub->niceName(), "Rome");
    EXPECT_EQ(sub->categoryId(), 3u);
    auto group = ZTSmugMugShareGroup::createSharegroupForSession(session_, "Family");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->sharegroupId(), 4000000000u);
    EXPECT_TRUE(group->addAlbumToSharegroup(*created, session_));

    auto requests = server_->requests();
    // One request for each of the four calls above, recorded in that order, which is what the
    // indexes below rely on.
    ASSERT_EQ(requests.size(), 4u);
    // An option of a base argument's name replaces it; numbers are sent plain.
    EXPECT_EQ(requests[0].query,
              "method=smugmug.albums.create&CategoryID=3&Password=p%20w&Public=false&Title=Option%"
              "20title");
    EXPECT_EQ(requests[1].query, "method=smugmug.subcategories.create&CategoryID=3&Name=Rome");
    // The large id goes out as plain digits, without a sign or an exponent.
    EXPECT_EQ(requests[3].query,
              "method=smugmug.sharegroups.albums.add&AlbumID=555&ShareGroupID=4000000000");
}

TEST_F(CannedService, AnHttpErrorIsKeptOrReplacedAsEachCallSays) {
    httpStatus_ = 404;
    // Gallery and group are built locally, because with this status no create call could supply
    // them.
    auto album = ZTSmugMugAlbum::initWithTitle("t", "k", 1);
    auto group = ZTSmugMugShareGroup::initWithName("g", 2);
    struct Row {
        const char* name;
        // The results differ in type from call to call, so the rows below use a double negation to
        // reduce each returned object or list to success or failure.
        std::function<bool(Error*)> call;
        long code;  // 99 where the HTTP error is kept
    };
    // Calls with their own code replace the HTTP error with it, such as 50 for listing galleries.
    // The rows marked 99 pass the HTTP error through, so listing the subcategories of one category
    // gives 99 while listing all of them gives 41.
    const Row rows[] = {
        {"albums", [&](Error* e) { return !!ZTSmugMugAlbum::albumsForSession(session_, e); }, 50},
        {"categories",
         [&](Error* e) { return !!ZTSmugMugCategory::categoriesForSession(session_, e); }, 40},
        {"subcategories of one",
         [&](Error* e) { return !!ZTSmugMugCategory::subCategoriesForSession(session_, 1, e); },
         99},
        {"all subcategories",
         [&](Error* e) { return !!ZTSmugMugSubCategory::subCategoriesForSession(session_, e); },
         41},
        {"themes", [&](Error* e) { return !!ZTSmugMugTheme::themesForSession(session_, e); }, 99},
        {"templates",
         [&](Error* e) { return !!ZTSmugMugAlbumTemplate::albumTemplatesForSession(session_, e); },
         99},
        {"sharegroups",
         [&](Error* e) { return !!ZTSmugMugShareGroup::sharegroupsForSession(session_, e); }, 90},
        {"create album",
         [&](Error* e) {
             return !!ZTSmugMugAlbum::createAlbumForSession(session_, "t", nullptr, e);
         },
         51},
        {"create category",
         [&](Error* e) {
             return !!ZTSmugMugCategory::createCategoryForSession(session_, "c", nullptr, e);
         },
         99},
        {"create subcategory",
         [&](Error* e) {
             return !!ZTSmugMugSubCategory::createSubcategoryForSession(session_, "s", 1, nullptr,
                                                                        e);
         },
         43},
        {"create sharegroup",
         [&](Error* e) {
             return !!ZTSmugMugShareGroup::createSharegroupForSession(session_, "g", nullptr, e);
         },
         91},
        {"add to sharegroup",
         [&](Error* e) { return group->addAlbumToSharegroup(*album, session_, e); }, 92},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh error for each row, so a code left by the row before cannot satisfy the check.
        Error error;
        EXPECT_FALSE(row.call(&error));
        EXPECT_TRUE(error.is(TrovelErrorDomain, row.code)) << error.description();
        if (row.code == 99) {
            // Where the HTTP error is kept, the body of the failed response is available as the
            // message.
            EXPECT_EQ(error.smugMugMessage(), "<html><body>Not Found</body></html>");
        }
        // Makes the request a second time without an error slot, so each call must cope with a
        // null pointer while it is reporting a failure.
        EXPECT_FALSE(row.call(nullptr)) << "no slot: still a plain failure";
    }
}

TEST_F(CannedService, AServiceRefusalCarriesTheServicesMessage) {
    // The request itself succeeds with HTTP 200; only the "stat" entry marks the failure.
    bodies_["smugmug.albums.get"] = {{"stat", "fail"}, {"code", 4}, {"message", "invalid user"}};
    Error error;
    EXPECT_FALSE(ZTSmugMugAlbum::albumsForSession(session_, &error));
    // The service's own code 4 does not become the error's code: the caller sees 50, the code for
    // listing galleries.
    EXPECT_TRUE(error.is(TrovelErrorDomain, 50));
    // The description belongs to the failed operation, while the service's wording is kept apart
    // in smugMugMessage(), so neither hides the other.
    EXPECT_EQ(error.localizedDescription(), "Failed to get galleries from SmugMug.");
    EXPECT_EQ(error.smugMugMessage(), "invalid user");
}

}  // namespace
}  // namespace trovel
