// Rows for the copies a gallery holds when the ledger has lost them: only a name held by one
// copy and sent by one photo is taken; a copy with the very bytes the photo would be sent as
// is recorded as made from the photo as it is now (a skip), another one as made from what is
// not known (a replacement); a row the ledger holds, or a photo bound elsewhere, is left alone.
#include "app/service_copies.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/ledger_records.h"
#include "platform/crypto.h"
#include "settings/test_support.h"
#include "upload/fake_host.h"
#include "upload/made_from.h"

namespace trovel {
namespace {

constexpr uint64_t kGallery = 5;

TEST(ServiceCopies, OnlyACopyThatCanBeNoOtherPhotosIsTakenAndOnlyTheSameBytesAreASkip) {
    testing::TempHome home;
    auto ledger = UploadLedger::open(home.root() / "Uploads.sqlite", {});
    ASSERT_TRUE(ledger);
    struct Photo {
        const char* title;
        uint64_t gallery;
    };
    // Same and Edited are there once; Twice twice; Shared is the name of two photos; Known has
    // its row; Elsewhere goes to another gallery.
    const Photo photos[] = {{"Same", kGallery},   {"Edited", kGallery}, {"Twice", kGallery},
                            {"Shared", kGallery}, {"Shared", kGallery}, {"Known", kGallery},
                            {"Elsewhere", 9}};
    testing::FakeHost host;
    for (size_t i = 0; i < std::size(photos); ++i) {
        auto source = home.root() / ("p" + std::to_string(i) + ".jpg");
        std::ofstream(source) << "photo " << i;
        host.photos.push_back({.title = photos[i].title, .sourcePath = source.string()});
    }
    std::vector<std::shared_ptr<ZTSmugMugImageObject>> records;
    for (uint32_t i = 0; i < host.photos.size(); ++i) {
        auto r = ZTSmugMugImageObject::initWithImageProtocol(host, i);
        r->setShouldExport(true);
        r->smugMugImage()->setAlbumId(photos[i].gallery);
        records.push_back(r);
    }
    LedgerEntry known;
    known.account = "tester";
    known.source = records[5]->imageUID();
    known.imageId = 77;
    known.albumId = kGallery;
    known.md5 = "known";
    ASSERT_TRUE(ledger->record(known));
    std::vector<SmugMugImageEntry> listing;
    uint64_t id = 100;
    for (const char* title : {"Same", "Edited", "Twice", "Twice", "Shared", "Known", "Elsewhere"})
        listing.push_back({.imageId = ++id,
                           .key = "k" + std::to_string(id),
                           .fileName = serviceFileName(*records[0]).replace(0, 4, title),
                           .md5Sum = "sum of " + std::string(title)});
    ASSERT_EQ(listing[0].fileName, serviceFileName(*records[0]));
    ASSERT_EQ(listing[1].fileName, serviceFileName(*records[1]));
    // What each photo would be sent as: the Same one's bytes are its copy's.
    auto sent = [](const ZTSmugMugImageObject& record) -> std::optional<std::string> {
        return record.versionName() == "Same" ? "sum of Same" : "sum of something new";
    };

    EXPECT_EQ(recordListedCopies(*ledger, "tester", records, kGallery, listing, sent), 2);
    auto same = ledger->latest("tester", records[0]->imageUID());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->imageId, 101u);
    EXPECT_EQ(same->albumId, kGallery);
    EXPECT_EQ(same->md5, "sum of Same");
    EXPECT_EQ(same->sourceMd5,
              madeFrom(*crypto::md5HexOfFile(records[0]->imageUID()), renderOf(*records[0])));
    auto edited = ledger->latest("tester", records[1]->imageUID());
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->imageId, 102u);
    EXPECT_EQ(edited->sourceMd5, "") << "what it was made from is not known";
    for (size_t i : {size_t{2}, size_t{3}, size_t{4}, size_t{6}})
        EXPECT_FALSE(ledger->latest("tester", records[i]->imageUID())) << photos[i].title;
    EXPECT_EQ(ledger->latest("tester", records[5]->imageUID())->imageId, 77u);

    EXPECT_FALSE(ledgerLostUploads(*ledger, "tester", true)) << "it holds the account's rows";
    EXPECT_TRUE(ledgerLostUploads(*ledger, "another", true));
    EXPECT_FALSE(ledgerLostUploads(*ledger, "another", false)) << "a first upload";
}

}  // namespace
}  // namespace trovel
