// SPDX-License-Identifier: MIT
// Every JSON document kolt prints (list --json and test --json, of sound,
// damaged, locked, missing and unreadable archives) is valid against the
// schema in docs/, names no member the schema does not declare, and
// carries format_version. The validator is a small one for the keywords
// the schema uses; its own cases show that it refuses what it should.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "archiver/write/archive_writer.h"
#include "tests/support/kolt_runner.h"
#include "tests/support/test_support.h"
#include "tests/support/written_archive.h"

namespace kolt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks what kolt prints as JSON against the schema file in docs/. Schema loads that file,
// Validate walks schema and document side by side and collects messages, and Errors joins the two,
// so an empty list means a valid document. The first test makes small changes to one good document
// to prove that the validator can refuse; the second writes archives to a scratch folder, runs
// kolt on each and validates its output. Validate passes over keywords it has no code for, so a
// schema that gains one needs a check here too.
json Schema() {
  std::ifstream in(fs::path(KOLT_SOURCE_DIR) / "docs" / "kolt-listing.schema.json");
  // If the file cannot be opened, parse meets an empty input and throws, so a missing schema fails
  // the test.
  return json::parse(in);
}

// Checks value against schema (type, const, enum, minimum, maximum,
// pattern, required, properties, items, $ref to "#/$defs/..."); every
// object member must also be declared. Appends what is wrong to errors.
void Validate(const json& root, const json& schema, const json& value, const std::string& where,
              std::vector<std::string>& errors) {
  if (schema.contains("$ref")) {
    std::string ref = schema["$ref"];
    const std::string prefix = "#/$defs/";
    // rfind from position 0 matches only at the start of ref. ASSERT_EQ needs a function that
    // returns void, so messages leave through errors. A reference of another form fails the
    // running test but adds no message.
    ASSERT_EQ(ref.rfind(prefix, 0), 0u) << ref;
    Validate(root, root["$defs"][ref.substr(prefix.size())], value, where, errors);
    // Keywords beside $ref in the same schema are not looked at.
    return;
  }
  auto fail = [&](const std::string& what) { errors.push_back(where + ": " + what); };
  if (schema.contains("type")) {
    std::vector<std::string> types;
    if (schema["type"].is_array()) {
      for (const json& t : schema["type"]) types.push_back(t);
    } else {
      types.push_back(schema["type"]);
    }
    // With the types integer and null, a null passes and 1.5 does not. A type name not tested
    // here, such as "number", matches no value at all.
    bool any = false;
    for (const std::string& t : types) {
      any = any || (t == "object" && value.is_object()) || (t == "array" && value.is_array()) ||
            (t == "string" && value.is_string()) || (t == "boolean" && value.is_boolean()) ||
            (t == "null" && value.is_null()) ||
            (t == "integer" && (value.is_number_integer() || value.is_number_unsigned()));
    }
    // A wrong type ends the check, so one mistake does not bring a row of messages that follow
    // from it.
    if (!any) return fail("type " + schema["type"].dump() + ", not " + value.dump());
  }
  if (schema.contains("const") && value != schema["const"]) fail("not " + schema["const"].dump());
  if (schema.contains("enum") &&
      std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end()) {
    fail(value.dump() + " not in " + schema["enum"].dump());
  }
  // A null let in by a list of types must skip the limits: the library orders null before numbers,
  // so it would count as below the minimum. Both limits are themselves allowed values.
  if (value.is_number()) {
    if (schema.contains("minimum") && value < schema["minimum"]) fail("below the minimum");
    if (schema.contains("maximum") && value > schema["maximum"]) fail("above the maximum");
  }
  // regex_search is content with a match anywhere in the text, so a pattern that means the whole
  // string has to carry its own ^ and $.
  if (value.is_string() && schema.contains("pattern") &&
      !std::regex_search(value.get<std::string>(),
                         std::regex(schema["pattern"].get<std::string>()))) {
    fail(value.dump() + " does not match " + schema["pattern"].get<std::string>());
  }
  if (value.is_object()) {
    for (const json& key : schema.value("required", json::array())) {
      if (!value.contains(key.get<std::string>())) fail("no member " + key.dump());
    }
    // Stricter than JSON Schema, which lets undeclared members pass by default. An object schema
    // without properties gives an empty set here, so each member of the value is an error.
    const json properties = schema.value("properties", json::object());
    for (const auto& [key, member] : value.items()) {
      if (!properties.contains(key)) {
        fail("member \"" + key + "\" is not in the schema");
      } else {
        // The path grows with the depth, as in "$.entries[0].name", so a message tells where the
        // value stands.
        Validate(root, properties[key], member, where + "." + key, errors);
      }
    }
  }
  if (value.is_array() && schema.contains("items")) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      Validate(root, schema["items"], value[i], where + "[" + std::to_string(i) + "]", errors);
    }
  }
}

// The schema goes in twice: as the root, where $ref finds its definitions, and as the schema for
// the document itself.
std::vector<std::string> Errors(const json& document) {
  const json schema = Schema();
  std::vector<std::string> errors;
  Validate(schema, schema, document, "$", errors);
  return errors;
}

TEST(JsonSchema, TheValidatorRefusesWhatTheSchemaForbids) {
  // Must be valid as it stands, since each case below makes at most one change to it. If it were
  // not, the refusals would prove nothing; the case "as it is" guards that.
  const json good = {{"format_version", 1},     {"archive", "a.kolt"}, {"entries", json::array()},
                     {"entry_count", 0},        {"original_total", 0}, {"packed_total", 0},
                     {"ratio_percent", nullptr}};
  struct Case {
    std::string what;
    std::function<void(json&)> change;
    bool expected_valid;
  } cases[] = {
      {"as it is", [](json&) {}, true},
      {"no format_version", [](json& d) { d.erase("format_version"); }, false},
      {"another format_version", [](json& d) { d["format_version"] = 2; }, false},
      {"a count as text", [](json& d) { d["entry_count"] = "0"; }, false},
      {"an undeclared member", [](json& d) { d["compressed_size"] = 1; }, false},
      {"an error without status",
       [](json& d) {
         d["error"] = {{"message", "x"}};
       },
       false},
      {"an entry without data_offset",
       [](json& d) {
         d["entries"] = json::array({{{"name", "a"}}});
       },
       false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that no change carries over to the next.
    json d = good;
    c.change(d);
    EXPECT_EQ(Errors(d).empty(), c.expected_valid) << c.what;
  }
}

void WriteArchive(const fs::path& path, std::int32_t key) {
  // The first name is split because a hex escape takes all hex digits that follow: "\xDFe" would
  // be read as one character. Its bytes F6 DF are not valid UTF-8 and the second name holds a
  // control character, so json::parse would throw if kolt printed either one raw.
  const std::vector<test::ArchiveItem> entries = {
      {"Gr\xF6\xDF"
       "e.txt",
       test::TextBytes(5000, 1), 0x21},
      {"ctl\x01\x9D.bin", test::RandomBytes(300, 2), 0x21},
      {"empty", {}, 0x21},
  };
  test::WriteFile(path, test::WriteArchive(entries, {.key = key}));
}

TEST(JsonSchema, EveryDocumentKoltPrintsIsValid) {
  test::ScratchDir dir;
  WriteArchive(dir / "good.kolt", 0);
  WriteArchive(dir / "locked.kolt", 0x1234);
  // The damaged archives are copies of the good one with one change each: another first byte, 7
  // bytes cut off the end, or one byte added. missing.kolt is never written.
  test::Bytes bytes = test::ReadFile(dir / "good.kolt");
  test::Bytes magic = bytes;
  magic[0] = 'X';
  test::WriteFile(dir / "magic.kolt", magic);
  test::Bytes cut(bytes.begin(), bytes.end() - 7);
  test::WriteFile(dir / "cut.kolt", cut);
  test::Bytes trailing = bytes;
  trailing.push_back(0);
  test::WriteFile(dir / "trailing.kolt", trailing);
  test::WriteFile(dir / "short.kolt", test::Bytes(7, 0));
  fs::create_directories(dir / "folder.kolt");

  struct Case {
    std::string archive;
    int expected_status;  // of list --json; test --json may be worse
  } cases[] = {
      {"good.kolt", 0},     {"locked.kolt", 0}, {"magic.kolt", 4},   {"cut.kolt", 4},
      {"trailing.kolt", 4}, {"short.kolt", 4},  {"missing.kolt", 3}, {"folder.kolt", 3},
  };
  // Eight archives and two commands give 16 rounds, each with a plain run and one with a
  // selection.
  for (const Case& c : cases) {
    for (std::string command : {"list", "test"}) {
      SCOPED_TRACE(command + " " + c.archive);
      test::RunResult r = test::Kolt({command, "--json", (dir / c.archive).string()});
      // A selection too: its member is valid, and the status no better.
      test::RunResult selected =
          test::Kolt({command, "--json", (dir / c.archive).string(), "--exclude", "empty", "*"});
      EXPECT_GE(selected.exit_code, r.exit_code) << selected.err;
      json selected_doc;
      // A document is due even when the run fails, as for missing.kolt. Without one there is
      // nothing more to check, so the test stops.
      ASSERT_NO_THROW(selected_doc = json::parse(selected.out)) << selected.out;
      EXPECT_TRUE(Errors(selected_doc).empty()) << ::testing::PrintToString(Errors(selected_doc));
      EXPECT_TRUE(selected_doc.contains("selection"));
      if (command == "list") {
        EXPECT_EQ(r.exit_code, c.expected_status) << r.err;
      } else {
        EXPECT_GE(r.exit_code, c.expected_status) << r.err;
      }
      json doc;
      ASSERT_NO_THROW(doc = json::parse(r.out)) << r.out;
      // Validate before the lookups below: operator[] on a json that is not const adds a null
      // member when the name is missing.
      std::vector<std::string> errors = Errors(doc);
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
      EXPECT_EQ(doc["format_version"], 1);
      // test of locked.kolt without the key stops at its first entry, as
      // the name after it holds control characters (no sound header).
      EXPECT_EQ(doc.contains("error"), r.exit_code != 0);
      // Holds for failed runs too: test gives a verdict in each document, list in none.
      EXPECT_EQ(doc.contains("ok"), command == "test");
      for (const json& e : doc["entries"]) {
        EXPECT_EQ(e.contains("result"), command == "test");
        EXPECT_EQ(e.contains("status"), command == "test");
      }
    }
  }
}

}  // namespace
}  // namespace kolt
