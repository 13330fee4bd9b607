// A state file is the compact encoding of its document written through the
// atomic writer: the bytes on disk are exactly what a reader hashes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "core/atomic_file.h"
#include "json/record.h"

namespace tl::json {
namespace {

struct ManualRecord {
  std::string mac;
  std::string created_at;
};
void to_json(Value& v, const ManualRecord& r) {
  ObjectWriter(v).Field("mac", r.mac).Field("createdAt", r.created_at);
}

struct ManualDocument {
  int64_t schema_version = 1;
  std::map<std::string, ManualRecord> devices;
};
void to_json(Value& v, const ManualDocument& d) {
  ObjectWriter(v).Field("schemaVersion", d.schema_version).Field("devices", d.devices);
}

TEST(StateFile, MapKeysByBytesRecordFieldsDeclaredNoTrailingLineFeed) {
  ManualDocument doc;
  // Inserted out of order; upper case sorts before lower case and multi-byte
  // UTF-8 after ASCII, as bytes do.
  doc.devices["mac:b"] = {"B", "2026-03-01T08:15:30Z"};
  doc.devices["mac:é"] = {"E", "2026-03-01T08:15:31Z"};
  doc.devices["mac:a"] = {"A", "2026-03-01T08:15:32Z"};
  doc.devices["mac:Z"] = {"Z", "2026-03-01T08:15:33Z"};
  auto text = Encode(ToValue(doc));
  ASSERT_TRUE(text);

  tl::testing::TempDir dir("tl-state");
  const std::string path = dir.file("manual-devices.json");
  ASSERT_TRUE(WriteFileAtomic(path, *text));
  std::ifstream in(path, std::ios::binary);
  std::stringstream on_disk;
  on_disk << in.rdbuf();

  EXPECT_EQ(on_disk.str(),
            R"({"schemaVersion":1,"devices":{)"
            R"("mac:Z":{"mac":"Z","createdAt":"2026-03-01T08:15:33Z"},)"
            R"("mac:a":{"mac":"A","createdAt":"2026-03-01T08:15:32Z"},)"
            R"("mac:b":{"mac":"B","createdAt":"2026-03-01T08:15:30Z"},)"
            R"("mac:é":{"mac":"E","createdAt":"2026-03-01T08:15:31Z"}}})");
}

}  // namespace
}  // namespace tl::json
