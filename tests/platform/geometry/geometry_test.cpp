/*
 * Puts shapes through geometry operations and compares area, length, type or vertices with figures
 * that can be worked out by hand. Operations return an HRESULT and hand the result back through
 * their last argument, so the status is checked before a result is read. The JSON and XML tests
 * write a value, read it back and compare, and also feed in JSON that must be refused.
 */
#include "platform/geometry/geometry.h"

#include "platform/geometry/geometry_json.h"
#include "platform/geometry/geometry_xml.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A text that fails to parse is reported here without ending the test, as ASSERT_OK cannot be used
// in a function that returns a value.
Geometry Shape(std::string_view wkt) {
  Geometry geometry;
  EXPECT_OK(Geometry::FromWkt(wkt, {}, geometry));
  return geometry;
}

// Text that is not JSON fails the test here, so the returned HRESULT is the verdict of FromJson
// alone.
HRESULT Read(std::string_view text, Geometry& geometry) {
  JsonObject json;
  EXPECT_OK(JsonObject::Parse(text, json));
  return FromJson(json, geometry);
}

TEST(Geometry, ClipKeepsTheDimension) {
  const Envelope window{0, 0, 10, 10};
  // A polygon's length is its perimeter: the first square keeps 5 by 5, so 25 and 20. The second
  // only shares the edge x = 10 and must become an empty polygon, not a line.
  const struct {
    const char* wkt;
    double area, length;
  } cases[] = {
      {"POLYGON ((5 5, 15 5, 15 15, 5 15, 5 5))", 25, 20},
      {"POLYGON ((10 0, 20 0, 20 10, 10 10, 10 0))", 0, 0},
      {"LINESTRING (-5 5, 20 5)", 0, 10},
      {"POINT (11 5)", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wkt);
    Geometry shape = Shape(c.wkt);
    const GeometryType type = shape.Type();
    // The shape is source and target at once, so its type is saved beforehand.
    ASSERT_OK(shape.Clip(window, shape));
    EXPECT_EQ(shape.Type(), type);
    EXPECT_EQ(shape.Area(), c.area);
    EXPECT_EQ(shape.Length(), c.length);
    // This holds only while no case has a point inside the window, which would have length 0
    // without being empty.
    EXPECT_EQ(shape.IsEmpty(), c.length == 0);
  }
}

TEST(Geometry, MendsAndUnites) {
  Geometry result;
  // The ring crosses itself at (1, 1), leaving two triangles of area 1 that run opposite ways; a
  // plain signed sum would give 0.
  ASSERT_OK(Shape("POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))").Simplify(result));
  EXPECT_EQ(result.Area(), 2);
  // The squares overlap by 1, so 4 + 4 - 1 = 7, and the empty geometry adds nothing.
  ASSERT_OK(Geometry::Union({Geometry::FromEnvelope({0, 0, 2, 2}), Geometry::FromEnvelope({1, 1, 3, 3}), {}}, result));
  EXPECT_EQ(result.Area(), 7);
  ASSERT_OK(Geometry::Union({}, result));
  EXPECT_EQ(result.Type(), GeometryType::kPolygon);
  EXPECT_TRUE(result.IsEmpty());
}

TEST(Geometry, OverlaysAndPolygonizes) {
  const Geometry square = Shape("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))");
  const Geometry right = Shape("POLYGON ((5 0, 15 0, 15 10, 5 10, 5 0))");
  Geometry result;
  ASSERT_OK(square.Intersection(right, result));
  EXPECT_DOUBLE_EQ(result.Area(), 50);
  ASSERT_OK(square.Difference(right, result));
  EXPECT_DOUBLE_EQ(result.Area(), 50);
  EXPECT_EQ(result.Extent().xmax, 5);
  Point inside;
  ASSERT_OK(result.PointOnSurface(inside));
  EXPECT_TRUE(inside.x > 0 && inside.x < 5);

  // A square's edges and a line across it that ends on them: two faces, and the dangling line closes nothing.
  std::vector<Geometry> faces;
  // The crossing line meets the edges between their vertices, so they must be split there before
  // the two 5 by 10 faces can close.
  ASSERT_OK(Geometry::Polygonize({Shape("LINESTRING (0 0, 10 0, 10 10)"), Shape("LINESTRING (10 10, 0 10, 0 0)"),
                                  Shape("LINESTRING (5 0, 5 10)"), Shape("LINESTRING (20 20, 30 30)")},
                                 faces));
  ASSERT_EQ(faces.size(), 2U);
  EXPECT_DOUBLE_EQ(faces[0].Area() + faces[1].Area(), 100);
  EXPECT_DOUBLE_EQ(faces[0].Area(), 50);

  const Geometry line = Shape("LINESTRING (0 0, 10 0, 10 10)");
  Point first, last, along;
  ASSERT_OK(line.EndPoints(first, last));
  EXPECT_EQ(last, (Point{10, 10}));
  // The position is a fraction of the length: 0.75 of 20 is 15, which is 10 along the first
  // segment and 5 up the second.
  ASSERT_OK(line.PointAlong(0.75, along));
  EXPECT_EQ(along, (Point{10, 5}));
  double distance = 0;
  ASSERT_OK(line.Distance(Shape("POINT (13 5)"), distance));
  EXPECT_DOUBLE_EQ(distance, 3);
  // The vertex (10, 0) lies 0.001 from the point sought, within the tolerance of 0.01, so it alone
  // moves.
  EXPECT_EQ(line.MoveVertices({10.001, 0}, {11, 1}, 0.01).Vertices(), (std::vector<Point>{{0, 0}, {11, 1}, {10, 10}}));
  EXPECT_EQ(square.PointOnSurface(inside), S_OK);
  EXPECT_EQ(Geometry().PointOnSurface(inside), E_INVALIDARG);
}

TEST(Geometry, RelationsIgnoreSpatialReferences) {
  const Geometry big = Geometry::FromEnvelope({0, 0, 10, 10, SpatialReference::Wgs84()});
  const Geometry small = Geometry::FromEnvelope({1, 1, 2, 2, SpatialReference::WebMercator()});
  bool result = false;
  EXPECT_TRUE(SUCCEEDED(small.Within(big, result)) && result);
  EXPECT_TRUE(SUCCEEDED(small.Contains(big, result)) && !result);
  EXPECT_TRUE(SUCCEEDED(big.Touches(Shape("POINT (10 3)"), result)) && result);
  EXPECT_TRUE(SUCCEEDED(big.Disjoint({}, result)) && result);
}

TEST(GeometryJson, ReadsBackWhatItWrites) {
  for (const char* text : {
           R"({"x":1.5,"y":2,"z":3,"spatialReference":{"wkid":102100,"latestWkid":3857}})",
           R"({"x":null,"y":null})",
           R"({"hasM":true,"points":[[1,2,7],[3,4,null]]})",
           R"({"hasZ":true,"hasM":true,"paths":[[[0,0,1,2],[1,1,3,4]],[[5,5,0,0],[6,6,0,0]]]})",
           R"({"rings":[[[0,0],[0,9],[9,9],[9,0],[0,0]],[[1,1],[2,1],[2,2],[1,1]],[[20,0],[20,1],[21,0],[20,0]]]})",
           R"({"xmin":1,"ymin":2,"xmax":3,"ymax":4})",
       }) {
    SCOPED_TRACE(text);
    Geometry geometry;
    JsonValue expected;
    ASSERT_OK(Read(text, geometry));
    ASSERT_OK(JsonValue::Parse(text, expected));
    EXPECT_TRUE(JsonValue(ToJson(geometry)) == expected) << ToJson(geometry).ToString();
  }
}

TEST(GeometryJson, FindsHolesWhicheverWayRingsRun) {
  Geometry geometry;
  // Both rings run the same way, are left open and list the inner one first, so only containment
  // can tell the hole: 16 - 4 = 12.
  ASSERT_OK(Read(R"({"rings":[[[1,1],[3,1],[3,3],[1,3]],[[0,0],[4,0],[4,4],[0,4]]]})", geometry));
  EXPECT_EQ(geometry.Area(), 12);
  EXPECT_TRUE(Shape("POLYGON ((0 0, 1 0, 1 1, 0 0))") == Shape("MULTIPOLYGON (((0 0, 1 1, 1 0, 0 0)))"));
}

TEST(GeometryJson, RefusesWhatIsNoShape) {
  for (const char* text : {"{}", R"({"x":1})", R"({"paths":[[1,2]]})", R"({"rings":[[[0,0],[1,1]]]})",
                           R"({"xmin":0,"ymin":0})", R"({"x":1,"y":2,"spatialReference":{"wkid":7}})"}) {
    Geometry geometry;
    EXPECT_EQ(Read(text, geometry), E_INVALIDARG) << text;
  }
}

TEST(GeometryXml, ReadsBackAnEnvelope) {
  // Neither 0.1 nor 1e7 / 3 is exact in binary, so the XML must carry enough digits to restore the
  // same double.
  const Envelope envelope{0.1, -2, 1e7 / 3, 4, SpatialReference::WebMercator()};
  Envelope read;
  ASSERT_OK(FromXml(ToXml(envelope), read));
  EXPECT_TRUE(read == envelope);
  // The target still holds the previous envelope, so reading an empty one must overwrite it.
  ASSERT_OK(FromXml(ToXml(Envelope{}), read));
  EXPECT_TRUE(read.IsEmpty());
}

}  // namespace
}  // namespace zandrel
