// Where the publisher's readings come from: the command line's real units,
// a readings file, and a hardware-monitor tree like Linux's /sys/class/hwmon.
#include "tools/publisher/readings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Temperatures and voltages are held in hundredths, fans in whole RPM. What lies beyond a
// hundredth is dropped toward zero: 45.5 becomes 4550, while -0.015 is -1.5 hundredths and becomes
// -1, not -2.
TEST(ReadingsTest, RealUnitsBecomeTheBlocksUnits) {
  Readings readings;
  std::string error;
  ASSERT_TRUE(AddReading(SensorKind::Temperature, "45.5", &readings, &error)) << error;
  ASSERT_TRUE(AddReading(SensorKind::Temperature, "-0.015", &readings, &error)) << error;
  ASSERT_TRUE(AddReading(SensorKind::Fan, "980", &readings, &error)) << error;
  ASSERT_TRUE(AddReading(SensorKind::Voltage, "-1.25", &readings, &error)) << error;
  EXPECT_EQ((std::vector<int32_t>{4550, -1}), readings[SensorKind::Temperature]);
  EXPECT_EQ((std::vector<int32_t>{980}), readings[SensorKind::Fan]);
  EXPECT_EQ((std::vector<int32_t>{-125}), readings[SensorKind::Voltage]);
}

TEST(ReadingsTest, BadValuesAreRefusedWithAReason) {
  // Each text fails in its own way: nothing to parse, trailing letters, values that are not
  // finite, and numbers too large for the block. 30000000 degrees would be 3000000000 hundredths,
  // above the int32_t limit of 2147483647.
  for (const char *text : {"", "abc", "45.5C", "nan", "inf", "1e300", "30000000"}) {
    Readings readings;
    std::string error;
    EXPECT_FALSE(AddReading(SensorKind::Temperature, text, &readings, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    // A refused value must leave no entry behind, or the readings after it would shift by one
    // slot.
    EXPECT_TRUE(readings[SensorKind::Temperature].empty());
  }
  // -0.5 cut to a whole number would be 0 and pass, so its refusal shows that the sign is judged
  // before the fraction is dropped.
  for (const char *speed : {"-5", "-0.5"}) {
    Readings readings;
    std::string error;
    EXPECT_FALSE(AddReading(SensorKind::Fan, speed, &readings, &error)) << speed;
    EXPECT_NE(std::string::npos, error.find("0 RPM or more")) << error;
  }
  // The fan list takes 32 readings; the 33rd is refused although its value is good, and the error
  // names the limit.
  Readings full;
  std::string error;
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(AddReading(SensorKind::Fan, "1", &full, &error));
  EXPECT_FALSE(AddReading(SensorKind::Fan, "1", &full, &error));
  EXPECT_NE(std::string::npos, error.find("32"));
}

// Gives each test an empty folder of its own. SetUp also clears it first, since a run that was cut
// short never reached TearDown.
class ReadingsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(ScratchPath("readings"));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Makes the folders on the way and replaces what the file held. The stream is a temporary, so it
  // is flushed and closed by the end of the statement, before the tested code reads the file.
  void Write(const fs::path &relative, const std::string &content) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << content;
  }
  fs::path root_;
};

TEST_F(ReadingsFilesTest, AReadingsFileGivesItsLinesInOrder) {
  Write("r.txt", "# sample\ntemp 45.5\n\nfan 980   # front\nvolt -1.25\ntemp 30\n");
  Readings readings;
  std::string error;
  ASSERT_TRUE(ReadReadingsFile((root_ / "r.txt").string(), &readings, &error)) << error;
  EXPECT_EQ((std::vector<int32_t>{4550, 3000}), readings[SensorKind::Temperature]);
  EXPECT_EQ((std::vector<int32_t>{980}), readings[SensorKind::Fan]);
  EXPECT_EQ((std::vector<int32_t>{-125}), readings[SensorKind::Voltage]);

  for (const char *bad : {"temp\n", "pressure 3\n", "temp 1 2\n", "fan x\n", "fan -5\n"}) {
    Write("bad.txt", std::string("temp 1\n") + bad);
    Readings ignored;
    EXPECT_FALSE(ReadReadingsFile((root_ / "bad.txt").string(), &ignored, &error)) << bad;
    EXPECT_NE(std::string::npos, error.find(":2:")) << error;
  }
  EXPECT_FALSE(ReadReadingsFile((root_ / "missing.txt").string(), &readings, &error));
}

// Millidegrees and millivolts become hundredths, in device and channel order;
// unreadable inputs and other files are passed over; each sensor is named by
// its chip and its label, or its input where it has no label.
TEST_F(ReadingsFilesTest, HwmonSensorsAreConvertedAndNamedInOrder) {
  // Numbers in names must sort as numbers: as text, hwmon10 would come before hwmon2 and temp10
  // before temp2. This device is written first and has no name file, so it also shows that the
  // folder's name then stands in for the chip's.
  Write("hwmon10/temp1_input", "30000\n");
  Write("hwmon2/name", "coretemp\n");
  Write("hwmon2/temp2_input", "45500\n");
  Write("hwmon2/temp10_input", "51234\n");
  Write("hwmon2/temp1_input", "40000\n");
  Write("hwmon2/temp1_label", "Package id 0\n");
  Write("hwmon2/temp3_input", "");  // a sensor that reports nothing
  Write("hwmon2/fan1_input", "1200\n");
  Write("hwmon2/in0_input", "1250\n");
  Write("hwmon2/in1_input", "-3300\n");
  // Its folder is not a hwmon device, so no 9900 may turn up among the temperatures.
  Write("other/temp1_input", "99000\n");
  std::vector<HwmonSensor> sensors;
  std::string error;
  ASSERT_TRUE(FindHwmonSensors(root_.string(), &sensors, &error)) << error;
  Readings readings = HwmonReadings(sensors);
  // Thousandths divided by ten, the rest dropped: 51234 gives 5123.
  EXPECT_EQ((std::vector<int32_t>{4000, 4550, 5123, 3000}), readings[SensorKind::Temperature]);
  EXPECT_EQ((std::vector<int32_t>{1200}), readings[SensorKind::Fan]);
  EXPECT_EQ((std::vector<int32_t>{125, -330}), readings[SensorKind::Voltage]);
  std::vector<std::string> names;
  for (const HwmonSensor &sensor : sensors) names.push_back(sensor.name);
  // The list is grouped by kind before device, which is why hwmon10's temperature stands ahead of
  // coretemp's fan.
  EXPECT_EQ(
      (std::vector<std::string>{"coretemp Package id 0", "coretemp temp2", "coretemp temp10",
                                "hwmon10 temp1", "coretemp fan1", "coretemp in0", "coretemp in1"}),
      names);
}

// Every round reads the inputs anew; one that fails keeps its last reading
// and is reported once, however long it keeps failing.
TEST_F(ReadingsFilesTest, HwmonSensorsAreReadAnewAndAFailingOneKeepsItsReading) {
  Write("hwmon0/temp1_input", "45500\n");
  Write("hwmon0/temp2_input", "30000\n");
  std::vector<HwmonSensor> sensors;
  std::string error;
  ASSERT_TRUE(FindHwmonSensors(root_.string(), &sensors, &error)) << error;

  Write("hwmon0/temp1_input", "60000\n");
  Write("hwmon0/temp2_input", "oops\n");
  std::vector<std::string> warnings;
  // The sensors are updated in place: temp1 moves from 4550 to 6000, while temp2 cannot be parsed
  // and stays at 3000.
  RereadHwmonSensors(&sensors, &warnings);
  EXPECT_EQ((std::vector<int32_t>{6000, 3000}), HwmonReadings(sensors)[SensorKind::Temperature]);
  ASSERT_EQ(1u, warnings.size());
  EXPECT_NE(std::string::npos, warnings[0].find("temp2_input")) << warnings[0];

  // The failure now has another cause, a missing file instead of bad text, yet it counts as the
  // same one going on and brings no second warning. The sensor also keeps its place in the list.
  fs::remove(root_ / "hwmon0/temp2_input");
  warnings.clear();
  RereadHwmonSensors(&sensors, &warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ((std::vector<int32_t>{6000, 3000}), HwmonReadings(sensors)[SensorKind::Temperature]);
}

// A device whose only input is empty counts as no sensor at all, so the search fails just as it
// does for a folder that is absent.
TEST_F(ReadingsFilesTest, AMachineWithoutSensorsIsSaidPlainly) {
  Write("hwmon0/name", "acpitz\n");
  Write("hwmon0/temp1_input", "");
  std::vector<HwmonSensor> sensors;
  std::string error;
  EXPECT_FALSE(FindHwmonSensors(root_.string(), &sensors, &error));
  EXPECT_NE(std::string::npos, error.find("no hardware sensors")) << error;
  EXPECT_FALSE(FindHwmonSensors((root_ / "absent").string(), &sensors, &error));
}

TEST(ReadingsTest, DriftStaysNearTheStart) {
  // The second temperature lies 47 below the int32_t maximum, so a drift of up to 100 could pass
  // it. A wrapped result would be negative and fail the lower bound of 2147483500.
  Readings base{{4550, 2147483600}, {980}, {-125}};
  bool moved = false;
  for (double t = 0; t < 60; t += 1) {
    Readings drifted = Drifted(base, t);
    ASSERT_EQ(base[SensorKind::Temperature].size(), drifted[SensorKind::Temperature].size());
    EXPECT_LE(std::abs(drifted[SensorKind::Temperature][0] - 4550), 100);
    EXPECT_GE(drifted[SensorKind::Temperature][1], 2147483500);  // no overflow
    EXPECT_LE(std::abs(drifted[SensorKind::Fan][0] - 980), 30);
    EXPECT_LE(std::abs(drifted[SensorKind::Voltage][0] + 125), 2);
    // A drift may be zero at some moments, so one change in the 60 samples is enough. Without this
    // check, returning the base unchanged would pass every bound above.
    moved = moved || drifted[SensorKind::Temperature][0] != 4550;
  }
  EXPECT_TRUE(moved);
}

}  // namespace
