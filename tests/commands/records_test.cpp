// The compact layouts of the results the command layer builds itself.
#include <gtest/gtest.h>

#include <cmath>

#include "commands/app_status.h"
#include "commands/geolocation.h"

namespace {

using namespace records;

TEST(CommandRecords, Layouts) {
  EXPECT_EQ(write_json(AppStatus{"岚狸桌面", "0.4.1"}), R"({"app_name":"岚狸桌面","version":"0.4.1","platform":"windows"})");
  EXPECT_EQ(write_json(std::optional<GeoPosition>{}), "null");
  // JSON has no NaN, so that coordinate is written as null while the other keeps its value. An
  // empty optional, above, makes the whole result null instead.
  EXPECT_EQ(write_json(std::optional<GeoPosition>{GeoPosition{NAN, 120.5}}), R"({"latitude":null,"longitude":120.5})");
  EXPECT_EQ(write_json(std::optional<GeoPosition>{GeoPosition{31.2304, 121.4737}}), R"({"latitude":31.2304,"longitude":121.4737})");
}

}  // namespace
