/*
 * Compares the text that JsonWriter and the serializers built on it produce, byte for byte, with
 * the JSON expected. A small helper gives a callback a writer over a fresh string and returns that
 * string. The tests for invalid UTF-8 and for slots hold the writer and its string themselves,
 * because they ask about the writer's state or the buffer's address afterwards.
 */
#include "src/lib/json_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "src/lib/app_error.hpp"
#include "src/lib/processing_result.hpp"
#include "src/lib/progress.hpp"

namespace brinewell {
namespace {

std::string write(const std::function<void(JsonWriter&)>& f) {
  std::string out;
  JsonWriter w(out);
  f(w);
  return out;
}

// The expected decimals are the shortest that read back to the same value, so a third of 100 needs
// 8 digits as a float and 17 as a double. JSON has no infinity or NaN, so these become null, like
// an empty optional. -9007199254740993 is -(2^53 + 1), which a double cannot hold: an integer sent
// through one would change its last digit.
TEST(JsonWriter, FloatsUseShortestRoundTripDecimals) {
  struct Case {
    std::function<void(JsonWriter&)> write;
    const char* expected;
  } cases[] = {
      {[](JsonWriter& w) { w.number_f32(100.0f / 3.0f); }, "33.333332"},
      {[](JsonWriter& w) { w.number(0.1); }, "0.1"},
      {[](JsonWriter& w) { w.number(100.0 / 3.0); }, "33.333333333333336"},
      {[](JsonWriter& w) { w.number(2.0); }, "2"},
      {[](JsonWriter& w) { w.number(std::numeric_limits<double>::infinity()); }, "null"},
      {[](JsonWriter& w) { w.number(-std::numeric_limits<double>::infinity()); }, "null"},
      {[](JsonWriter& w) { w.number(std::nan("")); }, "null"},
      {[](JsonWriter& w) { w.number_f32(std::numeric_limits<float>::quiet_NaN()); }, "null"},
      {[](JsonWriter& w) { w.integer(-9007199254740993); }, "-9007199254740993"},
      {[](JsonWriter& w) { w.unsigned_integer(18446744073709551615u); }, "18446744073709551615"},
      {[](JsonWriter& w) { w.value(std::optional<double>{}); }, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.write), c.expected);
}

TEST(JsonWriter, EscapesAndKeepsUtf8) {
  EXPECT_EQ(write([](JsonWriter& w) { w.string("say \"hi\"\nback\\slash\ttab\x01"); }),
            R"("say \"hi\"\nback\\slash\ttab\u0001")");
  EXPECT_EQ(write([](JsonWriter& w) { w.string("Größe µm €"); }), "\"Größe µm €\"");
  std::string out;
  JsonWriter w(out);
  // The byte 0xFF occurs nowhere in valid UTF-8. The failure is reported through ok(), so the
  // writer has to outlive the call.
  w.string("bad \xff byte");
  EXPECT_FALSE(w.ok());
}

TEST(JsonWriter, CompactWithKeysInWrittenOrder) {
  auto text = write([](JsonWriter& w) {
    w.begin_object().field("z", 1).field("a", "x").key("list").begin_array();
    w.integer(1).begin_object().end_object().begin_array().end_array().null();
    w.end_array().end_object();
  });
  EXPECT_EQ(text, R"({"z":1,"a":"x","list":[1,{},[],null]})");
}

// A slot filled in place, whole or in pieces, stands where it was opened; what closes the reply
// after it neither moves nor copies the buffer the slot's pointer points into.
TEST(JsonWriter, SlotIsFilledInPlaceAndClosingDoesNotMoveIt) {
  for (bool in_pieces : {false, true}) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("list").begin_array().integer(1);
    const std::string value = "[" + std::string(100000, '7') + "]";
    char* at = nullptr;
    if (in_pieces) {
      at = w.open_slot(value.size());
      for (std::size_t done = 0; done < value.size();) {
        // The value has 100002 bytes and 30001 does not divide it: the pieces are three of 30001
        // and a last one of 9999.
        const std::size_t n = std::min<std::size_t>(30001, value.size() - done);
        w.extend_slot(n);
        // The pointer from open_slot serves for every piece, so extend_slot must not move the
        // buffer either.
        std::memcpy(at + done, value.data() + done, n);
        done += n;
      }
    } else {
      at = w.slot(value.size());
      std::memcpy(at, value.data(), value.size());
    }
    // Taken once the slot is full: the two closing brackets written next have to fit in room the
    // string already has.
    const char* buffer = out.data();
    w.end_array().end_object();
    EXPECT_EQ(out.data(), buffer) << in_pieces;
    EXPECT_EQ(out, R"({"list":[1,)" + value + "]}") << in_pieces;
  }
}

TEST(AppErrorJson, UnitVariantsAreBareStringsOthersOneKeyObjects) {
  EXPECT_EQ(serialize_app_error(AppError::no_files()), "\"NoFiles\"");
  EXPECT_EQ(serialize_app_error(AppError::window_not_found()), "\"WindowNotFound\"");
  EXPECT_EQ(serialize_app_error(AppError::data("no such table: data")), R"({"DataError":"no such table: data"})");
  EXPECT_EQ(serialize_app_error(AppError::other("line \"1\"\nline 2")), R"({"Other":"line \"1\"\nline 2"})");
  EXPECT_EQ(serialize_app_error(AppError::path_resolution("x")), R"({"PathResolution":"x"})");
  EXPECT_EQ(serialize_app_error(AppError::io("x")), R"({"IoError":"x"})");
  EXPECT_EQ(serialize_app_error(AppError::progress("x")), R"({"ProgressError":"x"})");
  EXPECT_EQ(serialize_app_error(AppError::serialization("x")), R"({"SerializationError":"x"})");
}

TEST(ProgressPayload, KeysInSortedOrder) {
  ProgressPayload p;
  p.status_message = "Opening RSK file...";
  p.progress_percentage = 10;
  p.processing_state = "processing";
  EXPECT_EQ(progress_payload_json(p),
            R"({"processing_state":"processing","progress_percentage":10,"status_message":"Opening RSK file..."})");
}

struct TinyReport {
  int rows = 0;
};
// Supplies the report's part of the result's JSON. It stands in the namespace of TinyReport, so
// argument-dependent lookup can find it from a template declared earlier.
void write_json(JsonWriter& w, const TinyReport& r) { w.begin_object().field("rows", r.rows).end_object(); }

TEST(ProcessingResultJson, StatusThenReportCompact) {
  ProcessingResult<TinyReport> result{success_status(), {3}};
  EXPECT_EQ(write([&](JsonWriter& w) { write_json(w, result); }), R"({"status":"Success","report":{"rows":3}})");
}

}  // namespace
}  // namespace brinewell
