#pragma once
// The rows the cast command returns: raw rows (one per timed sample) and processed rows (the
// same samples without the upcast), each with eight quantities and their units.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "src/lib/json_writer.hpp"

namespace brinewell::ctd {

// The eight quantities in the order of lookups and of row fields.
enum class CtdQuantity : std::size_t {
  Depth,
  Pressure,
  SeaPressure,
  Temperature,
  ChlorophyllA,
  Salinity,
  SpeedOfSound,
  SpecificConductivity,
};
inline constexpr std::size_t ctd_quantity_count = 8;

struct CtdQuantityInfo {
  std::string_view row_key;
  std::string_view long_name;  // lower case, as matched against the channels' long names
  std::string_view unit_key;
};
inline constexpr std::array<CtdQuantityInfo, ctd_quantity_count> ctd_quantities{{
    {"depth", "depth", "depth_unit"},
    {"pressure", "pressure", "pressure_unit"},
    {"sea_pressure", "sea pressure", "sea_pressure_unit"},
    {"temperature", "temperature", "temperature_unit"},
    {"chlorophyll_a", "chlorophyll a", "chlorophyll_a_unit"},
    {"salinity", "salinity", "salinity_unit"},
    {"speed_of_sound", "speed of sound", "speed_of_sound_unit"},
    {"specific_conductivity", "specific conductivity", "specific_conductivity_unit"},
}};

using CtdValues = std::array<std::optional<double>, ctd_quantity_count>;
using CtdUnits = std::array<std::string, ctd_quantity_count>;

// The texts that are the same in every row of one list: the unit texts and the command's ids.
// Rows share one copy; a cast has a million rows and these texts never differ between them.
struct CtdRowTexts {
  CtdUnits units;
  std::string sample_id;
  std::string org_id;
  std::string user_id;
  std::string data_id;  // raw_data_id in raw rows, processed_data_id in processed rows
};
using SharedRowTexts = std::shared_ptr<const CtdRowTexts>;

// What a raw and a processed row hold alike.
struct CtdRowFields {
  std::optional<std::int64_t> tstamp;
  CtdValues values;
  UuidBytes id{};
  SharedRowTexts texts;

  std::optional<double> value(CtdQuantity q) const { return values[static_cast<std::size_t>(q)]; }
  const std::string& unit(CtdQuantity q) const { return texts->units[static_cast<std::size_t>(q)]; }
};

struct RawCtdRow : CtdRowFields {
  const std::string& raw_data_id() const { return texts->data_id; }
};

struct ProcessedCtdRow : CtdRowFields {
  const std::string& processed_data_id() const { return texts->data_id; }
};

struct CtdReport {
  std::vector<RawCtdRow> raw_data;
  std::vector<ProcessedCtdRow> processed_data;
};

// A processed row from a raw row: a new id, everything else copied, processed_data_id in the
// place of raw_data_id. `processed_texts` holds the raw row's units and the processed_data_id.
ProcessedCtdRow assign_processed_ids(const RawCtdRow& raw, const SharedRowTexts& processed_texts, UuidSource& ids);
// The same texts as `raw_texts` with `processed_data_id` as data_id.
SharedRowTexts processed_row_texts(const CtdRowTexts& raw_texts, std::string processed_data_id);

// Ascending tstamp, stable; an absent tstamp comes first.
void sort_raw_rows_by_tstamp(std::vector<RawCtdRow>& rows);

// JSON forms, keys in field order.
// An upper bound of the JSON text of the report, to make room for it at once.
std::size_t ctd_report_json_bound(const CtdReport& report);
void serialize_ctd_row_id(JsonWriter& w, const UuidBytes& id);
void serialize_raw_ctd_row(JsonWriter& w, const RawCtdRow& row);
void serialize_processed_ctd_row(JsonWriter& w, const ProcessedCtdRow& row);
void serialize_ctd_report(JsonWriter& w, const CtdReport& report);

// Writes the rows of one list one after another (the caller puts the commas between them). The
// texts the rows share are written as JSON once, for every row that shares them: escaping them
// row by row would be most of the writing time of a million rows.
class CtdRowListWriter {
 public:
  static constexpr std::string_view raw_data_key = "raw_data_id";
  static constexpr std::string_view processed_data_key = "processed_data_id";
  explicit CtdRowListWriter(std::string_view data_id_key) : data_id_key_(data_id_key) {}

  void write(JsonWriter& w, const CtdRowFields& row);
  // Whether rows with these texts can be written: every text valid UTF-8.
  bool texts_are_valid(const CtdRowTexts& texts);

  // The shared texts as JSON members, made for the texts they were last made for.
  struct Members {
    const CtdRowTexts* texts = nullptr;
    std::string units;  // "depth_unit":"m",...
    std::string ids;    // "sample_id":"...",...,"raw_data_id":"..."
    bool ok = false;
  };

 private:
  std::string_view data_id_key_;
  Members members_;
};
// Found by the ProcessingResult writer.
inline void write_json(JsonWriter& w, const CtdReport& report) { serialize_ctd_report(w, report); }

}  // namespace brinewell::ctd
