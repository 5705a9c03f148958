/*
 * Checks the images compiled into the Qt resource bundle. The window icon must be 32 by 32 RGBA
 * with transparent corners and an opaque centre. The three tray images must be 44 by 44 with an
 * alpha channel. Each test calls init_resources first, because the resources must be registered
 * before any ":/" path loads.
 */
#include <QImage>

#include <gtest/gtest.h>

// Q_INIT_RESOURCE has to be used outside any namespace, so it is wrapped in a global function that
// the tests call.
static void init_resources() { Q_INIT_RESOURCE(resources); }

namespace {

TEST(Resources, WindowIconIs32SquareRgbaWithClearCorners) {
  init_resources();
  QImage icon(QStringLiteral(":/corvane/window-icon.png"));
  ASSERT_FALSE(icon.isNull());
  icon = icon.convertToFormat(QImage::Format_RGBA8888);
  EXPECT_EQ(icon.width(), 32);
  EXPECT_EQ(icon.height(), 32);
  // 32 × 32 pixels × 4 bytes = 4096, so the converted image has no row padding.
  EXPECT_EQ(icon.sizeInBytes(), 4096);
  // All four corner pixels must be fully transparent.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(qAlpha(icon.pixel(x, y)), 0);
  EXPECT_EQ(qAlpha(icon.pixel(16, 16)), 255);
}

TEST(Resources, TrayImagesAre44Square) {
  init_resources();
  for (const char* name : {"tray-idle", "tray-serving", "tray-attention"}) {
    QImage img(QStringLiteral(":/corvane/%1.png").arg(QLatin1String(name)));
    ASSERT_FALSE(img.isNull()) << name;
    EXPECT_EQ(img.size(), QSize(44, 44)) << name;
    EXPECT_TRUE(img.hasAlphaChannel()) << name;
  }
}

}  // namespace
