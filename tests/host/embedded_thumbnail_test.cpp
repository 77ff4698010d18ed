// The thumbnail a camera embeds in the EXIF block: absent in a plain file, and read back as the
// JPEG that was put there, without touching the picture.
#include <gtest/gtest.h>

#include "host/metadata.h"
#include "platform/image.h"
#include "settings/test_support.h"

namespace trovel::host {
namespace {

TEST(EmbeddedThumbnail, AbsentUntilPutThereThenReadBack) {
    testing::TempHome home;
    auto path = home.root() / "camera.jpg";
    SamplePhoto sample;
    sample.width = 1200;
    sample.height = 800;
    ASSERT_TRUE(writeSamplePhoto(path, sample));
    EXPECT_FALSE(embeddedThumbnail(path).has_value());
    EXPECT_FALSE(embeddedThumbnail(home.root() / "missing.jpg").has_value());

    auto small = Image::thumbnail(path, 160);
    ASSERT_TRUE(small.has_value());
    Error error;
    ASSERT_TRUE(setEmbeddedThumbnail(path, *small, &error)) << error.description();
    auto back = embeddedThumbnail(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, *small);
    auto info = Image::readInfo(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->displayWidth(), 1200);
    auto metadata = readMetadata(path);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->title, sample.title);
}

}  // namespace
}  // namespace trovel::host
