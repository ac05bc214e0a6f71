// The sensor service's platform-free parts: HWiNFO's block and
// LibreHardwareMonitor's data.json read into readings, each reading given
// its place and the block's units, the admin's settings, and the block
// written as the agent reads it.
#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "sensors/sensor_snapshot.h"
#include "tests/support/hwinfo_block.h"
#include "tests/support/test_support.h"
#include "tools/publisher/readings.h"
#include "tools/sensor_service/block_writer.h"
#include "tools/sensor_service/hwinfo_layout.h"
#include "tools/sensor_service/lhm_json.h"
#include "tools/sensor_service/reading_map.h"
#include "tools/sensor_service/relay_section.h"

namespace {

namespace fs = std::filesystem;

std::string Fixture(const char *name) {
  std::ifstream file(std::string(DRALVO_SENSOR_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// "KIND LABEL (ORIGIN) = VALUE" for each reading, to compare in one go.
std::vector<std::string> Shown(const SourceReadings &readings) {
  std::vector<std::string> shown;
  for (const SourceReading &reading : readings) {
    std::ostringstream line;
    line << KindName(reading.kind) << " " << reading.label << " (" << reading.origin << ") = ";
    if (isnan(reading.value))
      line << "none";
    else
      line << reading.value << " " << reading.unit;
    shown.push_back(line.str());
  }
  return shown;
}

const std::vector<FakeHwinfoSensor> Sensors = {
    {0xF0000400, 0, "CPU [#0]: AMD Ryzen 7 7700X", ""},
    {0xE0002000, 1, "ASUS ROG STRIX B650E-F (Nuvoton NCT6799D)", "Board"},
};

TEST(HwinfoLayoutTest, ReadsTemperaturesFansAndVoltagesByTheHeadersSizes) {
  const std::vector<FakeHwinfoReading> readings = {
      {1, 0, 1, "CPU Package", "", "°C", 45.25},
      {2, 0, 2, "Vcore", "CPU Core Voltage", "V", 1.106},
      {3, 1, 3, "CPU", "", "RPM", 1204},
      {4, 0, 4, "CPU Core Current", "", "A", 30.5},
      {5, 0, 5, "CPU Package Power", "", "W", 88},
      {6, 0, 6, "Core 0 Clock", "", "MHz", 5400},
      {7, 0, 7, "Total CPU Usage", "", "%", 12},
      {8, 0, 8, "Thermal Throttling", "", "Yes/No", 0},
      {0, 0, 9, "Nothing", "", "", 0},
      {1, 1, 10, "Motherboard", "", "°F", 93.2},
      {2, 1, 11, "+3.3V", "", "mV", 3312},
      {1, 7, 12, "Orphan", "", "°C", 20},
  };
  // Elements as long as the fields, and longer (as a newer HWiNFO may write).
  for (size_t padding : {0, 24}) {
    std::vector<uint8_t> block = FakeHwinfoBlock(Sensors, readings, padding);
    SourceReadings parsed;
    std::string error;
    ASSERT_EQ(HwinfoBlockState::Live, ParseHwinfoBlock(block.data(), block.size(), &parsed, &error))
        << error;
    EXPECT_EQ((std::vector<std::string>{
                  "temperature CPU Package (HWiNFO \"CPU [#0]: AMD Ryzen 7 7700X\") = 45.25 °C",
                  "voltage CPU Core Voltage (HWiNFO \"CPU [#0]: AMD Ryzen 7 7700X\") = 1.106 V",
                  "fan speed CPU (HWiNFO \"Board\") = 1204 RPM",
                  "temperature Motherboard (HWiNFO \"Board\") = 93.2 °F",
                  "voltage +3.3V (HWiNFO \"Board\") = 3312 mV",
                  "temperature Orphan (HWiNFO \"sensor 7\") = 20 °C",
              }),
              Shown(parsed))
        << "padding " << padding;
    // Keyed by the sensor's ID and instance and the reading's own label, not
    // the label the user gave it.
    EXPECT_EQ("hwinfo 0xF0000400.0 Vcore", parsed[1].key);
    EXPECT_EQ("hwinfo 0xE0002000.1 CPU", parsed[2].key);
    EXPECT_EQ(HwinfoHeaderSize + padding + 2 * (264 + padding) + 12 * (316 + padding),
              HwinfoBlockExtent(block.data(), HwinfoHeaderSize, 1 << 20));
  }
}

TEST(HwinfoLayoutTest, AStoppedOrFaultyBlockGivesNoReadings) {
  const std::vector<FakeHwinfoReading> one = {{1, 0, 1, "CPU Package", "", "°C", 45}};
  std::vector<uint8_t> live = FakeHwinfoBlock(Sensors, one);
  auto withDword = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> block = live;
    for (size_t i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return block;
  };
  const struct {
    const char *what;
    std::vector<uint8_t> block;
    HwinfoBlockState state;
    const char *reason;
  } cases[] = {
      {"marked stopped", FakeHwinfoBlock(Sensors, one, 0, FakeHwinfoDead),
       HwinfoBlockState::Stopped, ""},
      {"no signature", withDword(0, 0x12345678), HwinfoBlockState::Malformed, "signature"},
      {"shorter than a header", std::vector<uint8_t>(live.begin(), live.begin() + 40),
       HwinfoBlockState::Malformed, "shorter"},
      {"readings past the end", withDword(40, 2), HwinfoBlockState::Malformed, "ends past"},
      {"sensors far past the end", withDword(20, 0xFFFFFFF0), HwinfoBlockState::Malformed,
       "ends past"},
      {"a huge count", withDword(40, 0xFFFFFFFF), HwinfoBlockState::Malformed, "ends past"},
      {"elements too short", withDword(36, 100), HwinfoBlockState::Malformed, "fewer than"},
  };
  for (const auto &each : cases) {
    SourceReadings parsed = {{SensorKind::Fan, "old", "old", "old", "RPM", 1}};
    std::string error;
    EXPECT_EQ(each.state, ParseHwinfoBlock(each.block.data(), each.block.size(), &parsed, &error))
        << each.what;
    EXPECT_TRUE(parsed.empty()) << each.what;
    EXPECT_NE(std::string::npos, error.find(each.reason)) << each.what << ": " << error;
  }
  // A header that names more than the mapping holds is not copied at all.
  std::vector<uint8_t> huge = withDword(40, 0xFFFFFFFF);
  EXPECT_EQ(0u, HwinfoBlockExtent(huge.data(), huge.size(), 1 << 20));
  EXPECT_EQ(0u, HwinfoBlockExtent(live.data(), 43, 1 << 20));
}

TEST(LhmJsonTest, ValuesInAnyLocale) {
  const struct {
    const char *text;
    bool ok;
    double value;
    const char *unit;
  } cases[] = {
      {"45.3 °C", true, 45.3, "°C"},
      {"45,3 °C", true, 45.3, "°C"},
      {"1200 RPM", true, 1200, "RPM"},
      {"-1,25 V", true, -1.25, "V"},
      {"1.234,5 RPM", true, 1234.5, "RPM"},
      {"1,234.5 RPM", true, 1234.5, "RPM"},
      {"850 mV", true, 850, "mV"},
      {"12", true, 12, ""},
      {"-", false, 0, ""},
      {"", false, 0, ""},
      {"NaN °C", false, 0, ""},
      {"°C", false, 0, ""},
  };
  for (const auto &each : cases) {
    double value = -1;
    std::string unit;
    EXPECT_EQ(each.ok, ParseLhmValue(each.text, &value, &unit)) << each.text;
    if (!each.ok) continue;
    EXPECT_DOUBLE_EQ(each.value, value) << each.text;
    EXPECT_EQ(each.unit, unit) << each.text;
  }
}

TEST(LhmJsonTest, ReadsTheTreesSensorsNamedAfterTheirHardware) {
  SourceReadings parsed;
  std::string error;
  ASSERT_TRUE(ParseLhmData(Fixture("lhm-data.json"), &parsed, &error)) << error;
  EXPECT_EQ((std::vector<std::string>{
                "voltage Core (SVI3 TFN) (LibreHardwareMonitor \"AMD Ryzen 7 7700X\") = 1.106 V",
                "temperature Core (Tctl/Tdie) (LibreHardwareMonitor \"AMD Ryzen 7 7700X\") = "
                "45.3 °C",
                "temperature CCD1 (Tdie) (LibreHardwareMonitor \"AMD Ryzen 7 7700X\") = 43.5 °C",
                "voltage +12V (LibreHardwareMonitor \"Nuvoton NCT6799D\") = 12.192 V",
                "voltage +3.3V (LibreHardwareMonitor \"Nuvoton NCT6799D\") = 3.312 V",
                "temperature Motherboard (LibreHardwareMonitor \"Nuvoton NCT6799D\") = 34 °C",
                "fan speed CPU Fan (LibreHardwareMonitor \"Nuvoton NCT6799D\") = 1204 RPM",
                "fan speed Chassis Fan #2 (LibreHardwareMonitor \"Nuvoton NCT6799D\") = none",
                "fan speed Pump Fan (LibreHardwareMonitor \"Nuvoton NCT6799D\") = 1903 RPM",
                "temperature GPU Core (LibreHardwareMonitor \"NVIDIA GeForce RTX 4070\") = 41 °C",
                "fan speed GPU Fan 1 (LibreHardwareMonitor \"NVIDIA GeForce RTX 4070\") = 0 RPM",
            }),
            Shown(parsed));
  EXPECT_EQ("lhm /amdcpu/0/temperature/2", parsed[1].key);

  for (const char *bad : {"", "{\"Text\": ", "[1, 2]", "{\"Text\": \"x\", \"Children\": 3}",
                          "{\"Children\": [{\"Children\": [7]}]}"}) {
    parsed = {{SensorKind::Fan, "old", "old", "old", "RPM", 1}};
    EXPECT_FALSE(ParseLhmData(bad, &parsed, &error)) << bad;
    EXPECT_TRUE(parsed.empty()) << bad;
  }
}

TEST(ReadingMapTest, UnitsBecomeTheBlocksAndOthersAreLeftOut) {
  const struct {
    SensorKind kind;
    const char *unit;
    double value;
    bool ok;
    int32_t reading;
  } cases[] = {
      {SensorKind::Temperature, "°C", 45.255, true, 4526},
      {SensorKind::Temperature, "°F", 212, true, 10000},
      {SensorKind::Temperature, "°F", -40, true, -4000},
      {SensorKind::Temperature, "K", 300, false, 0},
      {SensorKind::Temperature, "V", 1, false, 0},
      {SensorKind::Voltage, "mV", 3312, true, 331},
      {SensorKind::Voltage, "V", -1.25, true, -125},
      {SensorKind::Fan, "RPM", 1203.6, true, 1204},
      {SensorKind::Fan, "RPM", -1, false, 0},
      {SensorKind::Temperature, "°C", 3e7, false, 0},
  };
  for (const auto &each : cases) {
    int32_t reading = 0;
    EXPECT_EQ(each.ok, ToBlockUnits(each.kind, each.unit, each.value, &reading))
        << each.value << " " << each.unit;
    if (each.ok) {
      EXPECT_EQ(each.reading, reading) << each.value << " " << each.unit;
    }
  }
}

SourceReading Temp(const std::string &name, double value) {
  return {SensorKind::Temperature, "k " + name, name, "test", "°C", value};
}
SourceReading Fan(const std::string &name, double value) {
  return {SensorKind::Fan, "k " + name, name, "test", "RPM", value};
}

TEST(ReadingMapTest, EachSensorKeepsItsPlaceAcrossAReorderedListAndARestart) {
  fs::path folder =
      fs::temp_directory_path() / ("dralvo-order-" + std::to_string(std::random_device()()));
  fs::create_directories(folder);
  std::string path = (folder / "dralvo-sensors.order").string(), error;
  SensorSettings settings;

  SlotOrder order;
  ASSERT_TRUE(LoadSlotOrder(path, &order, &error)) << error;  // none yet
  bool changed;
  MappedReadings first =
      MapReadings({Temp("cpu", 45), Fan("pump", 1900), Temp("gpu", 41), Temp("board", 34)},
                  settings, &order, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ((std::vector<int32_t>{4500, 4100, 3400}), first.readings[SensorKind::Temperature]);
  EXPECT_EQ((std::vector<int32_t>{1900}), first.readings[SensorKind::Fan]);
  EXPECT_EQ(
      "temperature 1: cpu (test), key \"k cpu\"\ntemperature 2: gpu (test), key \"k gpu\"\n"
      "temperature 3: board (test), key \"k board\"\nfan speed 1: pump (test), key \"k pump\"\n",
      TableText(first.table));
  ASSERT_TRUE(SaveSlotOrder(path, order, &error)) << error;

  // Restarted: the order comes from the file. The monitor lists its sensors
  // the other way round, without gpu and with a new one.
  SlotOrder restarted;
  ASSERT_TRUE(LoadSlotOrder(path, &restarted, &error)) << error;
  MappedReadings second =
      MapReadings({Temp("new", 60), Temp("board", 35), Fan("pump", 1800), Temp("cpu", 46)},
                  settings, &restarted, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ((std::vector<int32_t>{4600, 3500, 6000}), second.readings[SensorKind::Temperature]);
  // gpu comes back to its old place, before board.
  MappedReadings third = MapReadings({Temp("board", 35), Temp("gpu", 42), Temp("cpu", 46)},
                                     settings, &restarted, &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ((std::vector<int32_t>{4600, 4200, 3500}), third.readings[SensorKind::Temperature]);

  std::ofstream(path, std::ios::app) << "humidity k x\n";
  EXPECT_FALSE(LoadSlotOrder(path, &restarted, &error));
  EXPECT_NE(std::string::npos, error.find(":5: expected")) << error;
  fs::remove_all(folder);
}

TEST(ReadingMapTest, AtMost32OfAKindNoZeroForAMissingReadingAndTheAdminsChoice) {
  SourceReadings source;
  for (int i = 1; i <= 40; ++i) source.push_back(Temp("t" + std::to_string(i), i));
  source.insert(source.begin() + 2, Temp("missing", NAN));
  source.push_back({SensorKind::Temperature, "k kelvin", "kelvin", "test", "K", 300});
  source.push_back(Temp("t5", 99));  // the same key twice: told apart
  SensorSettings settings;
  SlotOrder order;
  bool changed;
  MappedReadings mapped = MapReadings(source, settings, &order, &changed);
  const std::vector<int32_t> &temperatures = mapped.readings[SensorKind::Temperature];
  ASSERT_EQ(32u, temperatures.size());
  EXPECT_EQ(100, temperatures[0]);
  EXPECT_EQ(300, temperatures[2]);  // "missing" takes no place
  EXPECT_EQ(3200, temperatures[31]);
  EXPECT_EQ("k t5 #2", order.keys[0].back());
  std::string notes;
  for (const std::string &note : mapped.notes) notes += note + "\n";
  EXPECT_NE(std::string::npos,
            notes.find("temperature missing (test) is left out while it has no"));
  EXPECT_NE(std::string::npos, notes.find("temperature kelvin (test) is left out: its unit \"K\""));
  EXPECT_NE(std::string::npos,
            notes.find("temperature t33 (test) is left out: the block holds 32"));
  EXPECT_NE(std::string::npos, notes.find("temperature t5 (test) is left out: the block holds 32"));

  // The admin's include and exclude, by key or by label.
  settings.include = {"k t1", "t2", "t3", "t40"};
  settings.exclude = {"t3"};
  mapped = MapReadings(source, settings, &order, &changed);
  EXPECT_EQ((std::vector<int32_t>{100, 200, 4000}), mapped.readings[SensorKind::Temperature]);
}

TEST(SensorSettingsTest, ReadsTheFileAndNamesTheBadLine) {
  fs::path path =
      fs::temp_directory_path() / ("dralvo-settings-" + std::to_string(std::random_device()()));
  std::string error;
  SensorSettings settings;
  ASSERT_TRUE(ReadSensorSettings(path.string(), &settings, &error));  // missing: defaults
  EXPECT_EQ(SourceName::Hwinfo, settings.source);
  std::ofstream(path) << "# the monitor\r\nsource lhm\nport 8086   # its web server\n\n"
                         "include CPU Package\nexclude hwinfo 0xF0000400.0 Core 0\n";
  ASSERT_TRUE(ReadSensorSettings(path.string(), &settings, &error)) << error;
  EXPECT_EQ(SourceName::Lhm, settings.source);
  EXPECT_EQ(8086, settings.port);
  EXPECT_EQ(std::vector<std::string>{"CPU Package"}, settings.include);
  EXPECT_EQ(std::vector<std::string>{"hwinfo 0xF0000400.0 Core 0"}, settings.exclude);
  for (const char *bad : {"source speedfan", "port 0", "port 80x", "include", "colour blue"}) {
    std::ofstream(path) << "port 9000\n" << bad << "\n";
    EXPECT_FALSE(ReadSensorSettings(path.string(), &settings, &error)) << bad;
    EXPECT_NE(std::string::npos, error.find(":2: ")) << error;
  }
  fs::remove(path);
}

TEST(BlockWriterTest, TheAgentReadsWhatIsWrittenAndNeverABlockOfAnotherProgram) {
  Readings readings({4550, -500}, {980}, {-125, 330, 1200});
  // The layout, against the tests' own.
  SensorBlock laidOut = LaidOutBlock(readings);
  std::vector<BYTE> expected = MakeBlock(readings);
  SetWord(&expected, 2, 0);  // the reserved fields, which the tests' own block fills
  SetDword(&expected, 8, 0);
  ASSERT_EQ(0, memcmp(expected.data(), &laidOut, SensorBlockSize));

  BlockWriter writer;
  std::string error;
  ASSERT_EQ(BlockOpen::Opened, OpenSensorBlock(&writer, &error)) << error;
  WriteSensorBlock(&writer, readings);
  SensorBlock read;
  ASSERT_TRUE(ReadSensorBlock(&read));
  EXPECT_EQ(0, memcmp(expected.data(), &read, SensorBlockSize));
  CloseSensorBlock(&writer);
  EXPECT_FALSE(ReadSensorBlock(&read));

  for (const char *name : {SensorMappingName, SensorGlobalMappingName}) {
    PublishedBlock other(name, MakeBlock(Readings({1000})));
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(BlockOpen::TakenByOther, OpenSensorBlock(&writer, &error)) << name;
    EXPECT_NE(std::string::npos, error.find("another program publishes")) << error;
    ASSERT_TRUE(ReadSensorBlock(&read));
    EXPECT_EQ(1, read.temperatureCount) << "the other program's block is left as it is";
  }
}

// The relay's copy of SpeedFan's block: whole writes only, even against a
// reader that keeps reading while the relay writes; a write a relay left
// under way is refused until it is taken over.
TEST(RelaySectionTest, AReaderSeesWholeWritesOnly) {
  RelaySection section = {};
  InitRelaySection(&section, 0);
  RelaySection copy;
  ASSERT_TRUE(ReadRelaySection(&section, &copy));
  EXPECT_EQ(RelayNothingYet, copy.state);

  const SensorBlock blocks[2] = {LaidOutBlock(Readings({4525, -300}, {1500}, {121})),
                                 LaidOutBlock(Readings({100, 200, 300}, {}, {-5, 7}))};
  constexpr int Writes = 200000;
  std::atomic<bool> written{false};
  std::thread relay([&] {
    for (int i = 0; i < Writes; ++i)
      EXPECT_TRUE(WriteRelaySection(&section, 1, 250, RelayCopied, &blocks[i % 2], false));
    written = true;
  });
  int torn = 0, reads = 0;
  while (!written) {
    if (!ReadRelaySection(&section, &copy) || copy.state == RelayNothingYet) continue;
    ++reads;
    if (copy.sequence % 2 != 0 || (memcmp(&copy.block, &blocks[0], SensorBlockSize) != 0 &&
                                   memcmp(&copy.block, &blocks[1], SensorBlockSize) != 0))
      ++torn;
  }
  relay.join();
  EXPECT_EQ(0, torn) << "of " << reads << " reads";
  ASSERT_TRUE(ReadRelaySection(&section, &copy));
  EXPECT_EQ(2u * Writes, copy.sequence) << "2 more for each write";
  EXPECT_EQ(0, memcmp(&copy.block, &blocks[1], SensorBlockSize));
  EXPECT_EQ(1u, copy.writerSession);
  EXPECT_EQ(250u, copy.intervalMs);

  // A relay that stopped in the middle of its write.
  section.sequence += 1;
  EXPECT_FALSE(ReadRelaySection(&section, &copy));
  EXPECT_FALSE(WriteRelaySection(&section, 2, 1000, RelayNoMonitor, nullptr, false));
  ASSERT_TRUE(WriteRelaySection(&section, 2, 1000, RelayNoMonitor, nullptr, true));
  ASSERT_TRUE(ReadRelaySection(&section, &copy));
  EXPECT_EQ(RelayNoMonitor, copy.state);
  EXPECT_EQ(2u, copy.writerSession);
  EXPECT_EQ(0u, copy.sequence % 2);
}

// What the relay passes on is what the agent would serve from SpeedFan's
// block, republished through the service's mapping; what it would refuse is
// refused.
TEST(RelaySectionTest, TheRelayedReadingsAreTheBlocksAndABadBlockIsRefused) {
  std::vector<int32_t> fans(40);
  for (size_t i = 0; i < fans.size(); ++i) fans[i] = static_cast<int32_t>(1000 + i);
  SensorBlock block =
      LaidOutBlock(Readings({4507, -300, 2147483647, -2147483647}, {}, {121, -1250}));
  // A count above the 32 slots, as a faulty monitor may write: the agent
  // serves the 32 slots there are.
  block.fanCount = 40;
  for (size_t i = 0; i < SensorSlots; ++i)
    for (size_t b = 0; b < 4; ++b)
      block.fans[i][b] = static_cast<BYTE>(static_cast<uint32_t>(fans[i]) >> (8 * b));
  EXPECT_EQ(nullptr, SensorBlockFault(block));
  SourceReadings readings = RelayedReadings(block);
  ASSERT_EQ(4u + 32u + 2u, readings.size());
  EXPECT_EQ("relay temperature 2", readings[1].key);
  EXPECT_EQ("Temperature 2", readings[1].label);
  EXPECT_EQ("relay fan 32", readings[35].key);

  SlotOrder order;
  bool changed;
  MappedReadings mapped = MapReadings(readings, SensorSettings{}, &order, &changed);
  EXPECT_EQ((std::vector<int32_t>{4507, -300, 2147483647, -2147483647}),
            mapped.readings[SensorKind::Temperature]);
  EXPECT_EQ(std::vector<int32_t>(fans.begin(), fans.begin() + 32),
            mapped.readings[SensorKind::Fan]);
  EXPECT_EQ((std::vector<int32_t>{121, -1250}), mapped.readings[SensorKind::Voltage]);

  struct Bad {
    WORD version;
    DWORD size;
  };
  for (Bad bad : {Bad{2, SensorBlockSize}, Bad{0, SensorBlockSize}, Bad{1, 401}, Bad{1, 0}}) {
    SensorBlock faulty = block;
    faulty.version = bad.version;
    faulty.size = bad.size;
    EXPECT_NE(nullptr, SensorBlockFault(faulty)) << bad.version << " " << bad.size;
  }
  SourceName source;
  ASSERT_TRUE(ParseSourceName("relay", &source));
  EXPECT_STREQ("relay", SourceNameText(source));
}

}  // namespace
