#include <gtest/gtest.h>

#include "package/PackageFormat.h"

namespace {

TEST(PackageFormat, FooterRoundTrips) {
  uint8_t bytes[kFooterSize];
  EncodeFooter({kPackageMagic, 503, 502, 1}, bytes);
  EXPECT_EQ(DecodeFooter(bytes), (PackageFooter{kPackageMagic, 503, 502, 1}));
}

}  // namespace
