// The sheets the coordinator shows through its registry: each made once at its first showing,
// never begun again while it is up, and a kind nobody registered shown by nobody.
#include "app/sheet_registry.h"

#include <gtest/gtest.h>

#include "app/app_fixture.h"

namespace trovel {
namespace {

TEST(SheetRegistry, MakesEachSheetOnceAndBeginsItOnlyWhenItIsNotUp) {
    SheetRegistry registry;
    int made = 0;
    std::vector<std::string> shownFor;
    bool up = false;
    registry.add(sheets::accountManager, [&] {
        ++made;
        return Sheet<std::vector<std::string>>{
            [&](std::vector<std::string> names) {
                shownFor.push_back(names.empty() ? "" : names.front());
                up = true;
            },
            [&] { return up; }};
    });
    EXPECT_FALSE(registry.show(sheets::login, std::shared_ptr<ZTSmugmugSession>()));
    EXPECT_EQ(made, 0) << "made at its first showing, not when registered";
    EXPECT_TRUE(registry.show(sheets::accountManager, std::vector<std::string>{"alice"}));
    EXPECT_TRUE(registry.show(sheets::accountManager, std::vector<std::string>{"bob"}));
    up = false;
    EXPECT_TRUE(registry.show(sheets::accountManager, std::vector<std::string>{"carol"}));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(shownFor, (std::vector<std::string>{"alice", "carol"}));
    registry.clear();
    EXPECT_FALSE(registry.show(sheets::accountManager, std::vector<std::string>{"dave"}));
}

// The coordinator's steps reach the sheet of their kind, with what the sheet is shown for.
TEST(SheetRegistry, TheCoordinatorShowsEachKindThroughIt) {
    testing::TempHome home;
    testing::CoordinatorEnvironment env(home);
    testing::JpegHost host;
    auto controller = std::make_shared<testing::TestController>(&host);
    std::vector<std::string> asked;
    auto& registry = controller->sheetRegistry;
    registry.addAction(sheets::login, [&](auto) { asked.push_back("login"); });
    registry.addAction(sheets::preferences, [&](auto) { asked.push_back("preferences"); });
    registry.addAction(sheets::createGallery, [&](auto) { asked.push_back("create gallery"); });
    controller->addAccount();
    controller->showPreferences();
    controller->createGallery();
    EXPECT_EQ(asked, (std::vector<std::string>{"login", "preferences", "create gallery"}));
    env.drain();
}

}  // namespace
}  // namespace trovel
