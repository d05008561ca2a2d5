/*
 * Checks grid references converted to latitude and longitude against a known spot and the bounds
 * of a zone and band, and that malformed text is refused both by the quick check and by the
 * conversion.
 */
#include "platform/geometry/grid_references.h"

#include "support/testing.h"

namespace zandrel {
namespace {

TEST(GridReferences, ReadMgrsAndUsngWithOrWithoutBlanks) {
  for (const char* reference : {"18SUJ2348706483", "18S UJ 23487 06483", "18s uj 2348706483"}) {
    double latitude = 0;
    double longitude = 0;
    ASSERT_OK(GridReferenceToLatLon(reference, latitude, longitude));
    // A thousandth of a degree of latitude is about 111 m.
    EXPECT_NEAR(latitude, 38.8895, 1e-3) << reference;
    EXPECT_NEAR(longitude, -77.0352, 1e-3) << reference;
  }
  // A square of 100 km gives its centre, in zone 33 (12 to 18 degrees east) and band T (40 to 48 north).
  double latitude = 0;
  double longitude = 0;
  ASSERT_OK(GridReferenceToLatLon("33TWN", latitude, longitude));
  EXPECT_GT(latitude, 40);
  EXPECT_LT(latitude, 48);
  EXPECT_GT(longitude, 12);
  EXPECT_LT(longitude, 18);
}

TEST(GridReferences, RefuseTextThatNamesNoSquare) {
  // Among these, "18SUJ234" has an odd number of digits, which cannot be halved into easting and
  // northing, and the last has seven for each where five are the most.
  for (const char* text : {"", "UTM", "Sale Price", "18SUJ234", "18IUJ2348706483", "12345", "18SUJ23487064831234"}) {
    EXPECT_FALSE(LooksLikeGridReference(text)) << text;
    double latitude = 0;
    double longitude = 0;
    EXPECT_EQ(GridReferenceToLatLon(text, latitude, longitude), E_INVALIDARG) << text;
  }
}

}  // namespace
}  // namespace zandrel
